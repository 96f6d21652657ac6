/*
 * Produces the texts that stand for a document when it is compared or signed. Both digests share
 * one template, so configuration and state are hashed by the same steps.
 */
#include "lan/digest.h"

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "crypto/labels.h"
#include "model/doc_json.h"

namespace kivo::lan {

namespace {
// Taken by value so that clearing the version leaves the caller's document untouched.
template <typename Doc>
std::string digest_of(Doc copy) {
    copy.version = 0;
    const std::string json = model::doc_bytes(copy);
    const auto d = crypto::sha256({bytes_of(json)});
    return crypto::hex(d);
}
}  // namespace

std::string config_digest(const model::ConfigDoc& d) { return digest_of(d); }
std::string state_digest(const model::StateDoc& d) { return digest_of(d); }

std::string blob_header(std::string_view kind, uint64_t version, std::string_view data) {
    std::string h;
    // The 24 covers three line feeds and up to 20 digits of a 64-bit version.
    h.reserve(crypto::labels::kBlob.size() + kind.size() + data.size() + 24);
    h.append(crypto::labels::kBlob);
    h.push_back('\n');
    h.append(kind);
    h.push_back('\n');
    h.append(std::to_string(version));
    h.push_back('\n');
    h.append(data);
    return h;
}

}  // namespace kivo::lan
