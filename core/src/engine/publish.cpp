/*
 * Encrypts one document and hands it to the transport, returning nothing: without keys it quietly
 * does nothing, and a failed encryption or transport call is only reported through diag.
 */
#include "crypto/aead.h"
#include "engine/engine.h"

namespace kivo {

void Engine::publish(const std::string& account_id, BlobKind kind, uint64_t version, const std::string& compact_bytes) {
    auto k = keys();
    if (!k) return;
    auto sealed = crypto::encrypt_blob(k->enc_key, account_id, blob_kind_text(kind), version, bytes_of(compact_bytes));
    if (!sealed) {
        diag(std::string("encrypt failed: ") + sealed.error().text());
        return;
    }
    auto r = transport_->publish(SealedBlob{kind, version, std::move(sealed).value()});
    if (!r.ok()) diag("transport " + transport_->name() + " publish failed: " + r.error().text());
}

}  // namespace kivo
