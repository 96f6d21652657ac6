/*
 * Builds outgoing frames onto a LanStep and opens incoming ones. Sealing and opening each derive
 * the nonce from their direction's counter and advance it once per frame, so frames must be opened
 * in exactly the order they were sealed.
 */
#include "lan/cipher.h"

#include <limits>

#include "crypto/aead.h"
#include "crypto/labels.h"
#include "lan/frame.h"

namespace kivo::lan {

std::array<uint8_t, 24> frame_nonce(const CipherState& c) {
    std::array<uint8_t, 24> n{};
    // The highest byte goes first: a counter of 258 sets n[22] to 1 and n[23] to 2.
    for (int i = 0; i < 8; ++i) n[16 + i] = static_cast<uint8_t>(c.counter >> (56 - 8 * i));
    return n;
}

namespace {
void append(LanStep& step, const Bytes& framed) { step.outgoing.insert(step.outgoing.end(), framed.begin(), framed.end()); }
}  // namespace

void send_plain(LanStep& step, const Plain& m) { append(step, frame(bytes_of(to_json(m)))); }

Result<void, Fail> send_msg(LanStep& step, CipherState& send, const Msg& m) {
    // Stepping past the maximum would wrap to 0 and reuse nonces under the same key.
    if (send.counter == std::numeric_limits<uint64_t>::max()) return err(Fail::unexpected());
    const std::string json = to_json(m);
    const auto nonce = frame_nonce(send);
    auto sealed = crypto::aead_seal(send.key, nonce, bytes_of(crypto::labels::kFrame), bytes_of(json));
    if (!sealed) return err(Fail::crypto());
    // Only a successful seal uses up a number.
    ++send.counter;
    append(step, frame(*sealed));
    return {};
}

Result<Msg, Fail> open_msg(CipherState& recv, ByteView payload) {
    const auto nonce = frame_nonce(recv);
    auto plain = crypto::aead_open(recv.key, nonce, bytes_of(crypto::labels::kFrame), payload);
    if (!plain) return err(Fail{"frame authentication failed", LanFailure::BadSignature});
    if (recv.counter == std::numeric_limits<uint64_t>::max()) return err(Fail::unexpected());
    // Advances before parsing, so an authentic frame with unreadable content still counts, whereas
    // one that fails to open leaves the counter alone.
    ++recv.counter;
    auto msg = parse_msg(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    if (!msg) return err(Fail::unexpected());
    return std::move(*msg);
}

}  // namespace kivo::lan
