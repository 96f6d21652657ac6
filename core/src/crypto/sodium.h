#pragma once
// The one place that prepares libsodium; every helper that calls into it goes through here.

namespace kivo::crypto {

// Initialises libsodium once per process (thread-safe); later calls cost one load.
void ensure_sodium();

}  // namespace kivo::crypto
