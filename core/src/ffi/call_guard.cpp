#include "ffi/call_guard.h"

#include <cstring>

#include "ffi/record_codec.h"
#include "util/text.h"

namespace kivo::ffi {

void set_core_error(CoreCallStatus* status, const CoreError& error) noexcept {
    try {
        CoreBuffer buf = to_buffer(error);
        status->code = KIVO_CORE_CALL_ERROR;
        status->error_buf = buf;
    } catch (...) {
        status->code = KIVO_CORE_CALL_INTERNAL_ERROR;
        status->error_buf = empty_buffer();
    }
}

void set_internal_error(CoreCallStatus* status, const char* message) noexcept {
    if (message == nullptr || *message == '\0') message = "Unknown panic!";
    CoreBuffer buf = empty_buffer();
    try {
        buf = buffer_from(reinterpret_cast<const uint8_t*>(message), std::strlen(message));
    } catch (...) {
        buf = empty_buffer();
    }
    status->code = KIVO_CORE_CALL_INTERNAL_ERROR;
    status->error_buf = buf;
}

std::string arg_text(const OwnedBuffer& buf, const char* name) {
    const CoreBuffer& b = buf.get();
    if (auto broken = buffer_invariant_violation(b)) throw ArgumentFailure(name, *broken);
    std::string text(reinterpret_cast<const char*>(b.data), b.data ? static_cast<size_t>(b.len) : 0);
    // Stored documents and every text the core returns are UTF-8; a text that is not would make a
    // document unwritable later, so it is refused here, at the edge.
    if (!is_valid_utf8(text)) throw ArgumentFailure(name, "text is not valid UTF-8");
    return text;
}

bool arg_bool(int8_t value, const char* name) {
    if (value != 0 && value != 1) throw ArgumentFailure(name, "unexpected byte for Boolean");
    return value == 1;
}

}  // namespace kivo::ffi
