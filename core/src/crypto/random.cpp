/*
 * Draws random bytes from the kernel with getrandom and formats version-4 UUIDs from them. The
 * byte source reports failure to its caller, while the UUID functions return plain strings and
 * abort instead.
 */
#include "crypto/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kivo::crypto {

bool random_bytes(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        // getrandom may deliver fewer bytes than asked for, so each call continues at done until
        // all n are filled.
        ssize_t r = getrandom(out + done, n - done, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace kivo::crypto

namespace kivo {

namespace {

std::string uuid_text(bool hyphens) {
    uint8_t b[16];
    // Ids have no error channel; a kernel that cannot hand out 16 random bytes leaves nothing sane to do.
    if (!crypto::random_bytes(b, sizeof b)) {
        std::fputs("kivo-core: random source unavailable\n", stderr);
        std::abort();
    }
    // Byte 6 gets version 4 in its high nibble and byte 8 the variant bits 10 at its top: 0xff
    // becomes 0x4f and 0xbf.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) s.push_back('-');
        s.push_back(hex[b[i] >> 4]);
        s.push_back(hex[b[i] & 15]);
    }
    return s;
}

}  // namespace

std::string uuid_v4() { return uuid_text(true); }
std::string uuid_v4_simple() { return uuid_text(false); }

}  // namespace kivo
