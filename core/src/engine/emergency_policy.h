#pragma once
// The emergency rules of each strictness.

#include "model/records.h"

namespace kivo {

EmergencyPolicy emergency_policy_for(Strictness strictness);

// An end ticket can be completed for this long after it is ready.
inline constexpr int64_t kEndTicketWindowSeconds = 300;

}  // namespace kivo
