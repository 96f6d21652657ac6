#include "crypto/sodium.h"

#include <sodium.h>

namespace kivo::crypto {

void ensure_sodium() {
    // sodium_init only selects the fastest implementations for this CPU; the primitives work
    // without it too, and it fails only when it cannot take its own mutex. The core never uses
    // libsodium's random generator (random bytes come from getrandom, where a failure can be
    // reported), so nothing here depends on its result.
    static const int ready = sodium_init();
    (void)ready;
}

}  // namespace kivo::crypto
