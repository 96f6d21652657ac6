#pragma once
// Putting messages into frames: clear messages as plain JSON, session messages sealed with
// XChaCha20-Poly1305 under one key and one frame counter per direction.

#include <array>
#include <cstdint>

#include "crypto/secret.h"
#include "lan/fail.h"
#include "lan/messages.h"
#include "model/records.h"
#include "util/result.h"

namespace kivo::lan {

// One direction of an established session. The counter is never sent: both sides count, so a
// frame that is lost, repeated, reordered or replayed no longer opens.
struct CipherState {
    crypto::SecretKey key;
    uint64_t counter = 0;
};

// 16 zero bytes, then the counter as a big-endian 64-bit number.
std::array<uint8_t, 24> frame_nonce(const CipherState& c);

// Appends the framed compact JSON of `m` to the step's outgoing bytes.
void send_plain(LanStep& step, const Plain& m);
// Seals and frames one session message. The largest counter value is never used on the wire:
// reaching it is the unexpected-message failure and nothing is sent.
Result<void, Fail> send_msg(LanStep& step, CipherState& send, const Msg& m);
// Opens one received frame payload: "frame authentication failed" when it does not open,
// unexpected message when the plaintext is not a readable message.
Result<Msg, Fail> open_msg(CipherState& recv, ByteView payload);

}  // namespace kivo::lan
