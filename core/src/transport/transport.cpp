/*
 * Turns blob kinds and transport errors into English text; a version conflict spells out the
 * peer's blob and a failure appends its detail.
 */
#include "transport/transport.h"

namespace kivo {

const char* blob_kind_text(BlobKind k) { return k == BlobKind::Config ? "config" : "state"; }

std::string TransportError::text() const {
    switch (kind) {
        case Kind::Unreachable: return "peer unreachable";
        case Kind::VersionConflict:
            return std::string("version conflict, current is ") + "SealedBlob { kind: " + blob_kind_text(current.kind) +
                   ", version: " + std::to_string(current.version) + ", data: \"" + current.data + "\" }";
        case Kind::Failure: return "transport failure: " + detail;
    }
    // Reached only when kind holds none of the three enumerators, since each case above returns.
    return "transport failure";
}

}  // namespace kivo
