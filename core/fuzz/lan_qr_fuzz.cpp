// Scanned pairing QR texts: reading never crashes, and what it accepts is a well-formed target
// that the desktop's own writer turns into a text that reads again to the same target.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/encoding.h"
#include "lan/pairing_qr.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace kivo;
    if (auto decoded = lan::pct_decode(text)) {
        if (!is_valid_utf8(*decoded) || lan::pct_decode(lan::pct_encode(*decoded)) != decoded) __builtin_trap();
    }
    auto t = lan::parse_qr(text);
    if (!t.ok()) {
        if (!(t.error() == CoreError::invalid_input("kein kivo-Kopplungscode"))) __builtin_trap();
        return 0;
    }
    if (!lan::is_uuid_text(t->device_id) || t->code.size() != 6 || !is_valid_utf8(t->name) ||
        scalar_count(t->name) > lan::kQrNameMaxChars)
        __builtin_trap();
    for (char c : t->device_id)
        if (c >= 'A' && c <= 'Z') __builtin_trap();
    const std::string qr = lan::build_qr(t->device_id, t->sign_pub, crypto::b64(t->dh_public), t->code, t->name,
                                         platform_as_str(t->platform));
    auto again = lan::parse_qr(qr);
    if (!again.ok() || again->device_id != t->device_id || again->sign_pub != t->sign_pub ||
        again->dh_public != t->dh_public || again->code != t->code || again->platform != t->platform ||
        again->name != trim_white_space(t->name))
        __builtin_trap();
    return 0;
}
