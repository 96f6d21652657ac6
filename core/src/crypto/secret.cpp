/*
 * Wipes and compares memory through libsodium; a zero length returns early, because an empty
 * buffer may have a null pointer.
 */
#include "crypto/secret.h"

#include <sodium.h>

#include "crypto/sodium.h"

namespace kivo::crypto {

void wipe(void* p, size_t n) {
    if (p != nullptr && n != 0) sodium_memzero(p, n);
}

bool equal_ct(const void* a, const void* b, size_t n) {
    if (n == 0) return true;
    ensure_sodium();
    return sodium_memcmp(a, b, n) == 0;
}

}  // namespace kivo::crypto
