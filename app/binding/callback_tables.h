#pragma once
// The app's entry functions for the core's callbacks, one table per interface. Internal to the
// binding: the one-time interface check registers them.

#include "kivo_core.h"

namespace kivo::app::detail {

// Built once, in memory that lives for the rest of the process.
const CoreObserverCallbackTable& observerCallbackTable();
const SecretStoreCallbackTable& secretStoreCallbackTable();

}  // namespace kivo::app::detail
