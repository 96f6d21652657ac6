#pragma once
// The protocol state of one connection between two devices of an account. The core owns no
// socket: the app feeds every received chunk to `receive` and writes back the bytes each step
// returns. A session runs the handshake and the sync exchange, or one side of a pairing, and ends
// with exactly one outcome. Everything the peer sends is hostile until proven otherwise: no input
// ends a step other than with a Failed outcome.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "crypto/dh_key.h"
#include "crypto/hash.h"
#include "crypto/secret.h"
#include "engine/engine.h"
#include "lan/cipher.h"
#include "lan/fail.h"
#include "lan/frame.h"
#include "lan/messages.h"
#include "lan/pairing_qr.h"
#include "model/records.h"

namespace kivo::lan {

// Events older than this do not travel, and at most the last kMaxSyncEvents of the rest.
inline constexpr int64_t kSyncEventsMaxAgeSeconds = 5'184'000;  // 60 days
inline constexpr size_t kMaxSyncEvents = 2000;

class LanSession {
public:
    // A responder for a connection the app accepted; nothing is checked before the peer speaks.
    static std::shared_ptr<LanSession> accept(std::shared_ptr<Engine> engine);
    // An initiator that syncs with a live device of the account that has a signing key. NoAccount,
    // the snapshot's storage error, or NotFound (unknown, removed, keyless or this device). Throws
    // std::runtime_error ("rng: ...") when the random source fails: the interface's internal error.
    static CoreResult<std::shared_ptr<LanSession>> connect(std::shared_ptr<Engine> engine,
                                                           const std::string& peer_device_id);
    // The phone's pairing session for a scanned QR text: NoAccount, "kein kivo-Kopplungscode", or
    // InvalidInput "cannot pair with itself".
    static CoreResult<std::shared_ptr<LanSession>> pairing_connect(std::shared_ptr<Engine> engine,
                                                                   const std::string& qr);

    // Call once, first: the initiator's opening message (responder: nothing). A second call is an
    // unexpected message.
    LanStep start();
    // Feeds one received chunk of any size.
    LanStep receive(ByteView bytes);
    // The connection ended before the session finished: the Closed outcome (none when finished).
    std::optional<LanOutcome> connection_closed(const std::string& detail);
    std::optional<std::string> peer_device_id();
    // Whether the peer got past the checks that any host on the network passes: a verified handshake
    // signature, or a pairing request checked against the open offer's code (a wrong code, too: it
    // spends one of the offer's tries). Until then the session has changed nothing this device keeps
    // and its outcome concerns nobody; the app may close it to make room for another connection.
    bool admitted();

    // The handshake transcript hash: the transcript label, both nonces and ephemeral keys, both
    // device ids each closed by a zero byte (so that id pairs with equal concatenations differ),
    // and the account tag.
    static crypto::Digest transcript(ByteView initiator_nonce, ByteView responder_nonce, ByteView initiator_eph,
                                     ByteView responder_eph, std::string_view initiator_id,
                                     std::string_view responder_id, std::string_view account_tag);

private:
    enum class Role { Initiator, Responder };

    struct Idle {};
    struct AwaitingReply {};
    struct AwaitingPairReply {
        crypto::SecretKey key;  // the pairing key
        model::DeviceRec desktop;
    };
    struct Authenticating {
        std::string peer_sign;
        CipherState send, recv;
        crypto::Digest transcript{};
    };
    struct Established {
        std::string peer_sign;
        CipherState send, recv;
    };
    struct Finished {};
    using State = std::variant<Idle, AwaitingReply, AwaitingPairReply, Authenticating, Established, Finished>;

    LanSession(std::shared_ptr<Engine> engine, Role role, State initial);

    bool finished() const { return std::holds_alternative<Finished>(state_); }
    // The largest payload the next frame may have in the current state.
    uint32_t frame_limit();
    Result<void, Fail> on_frame(LanStep& step, const Bytes& payload);

    // Handshake.
    Result<void, Fail> start_sync(LanStep& step);
    Result<void, Fail> on_hello(LanStep& step, const Hello& h);
    Result<void, Fail> on_reply(LanStep& step, const Hello& h);
    Result<void, Fail> on_auth(const Auth& a);
    Result<std::string, Fail> own_account_tag();
    Result<std::pair<CipherState, CipherState>, Fail> session_keys(const crypto::Digest& transcript,
                                                                   const crypto::SecretKey& shared);
    Result<std::string, Fail> peer_sign_key(const std::string& device_id);

    // Sync exchange.
    Result<void, Fail> opening_sends(LanStep& step, CipherState& send);
    Result<void, Fail> on_live(LanStep& step, const Msg& m);
    Result<void, Fail> receive_blob(LanStep& step, Established& est, const Blob& b);
    Result<Blob, Fail> make_blob(std::string_view kind, const std::string& json, uint64_t version, const Snapshot& s);
    std::vector<model::Event> recent_events() const;

    // Pairing.
    Result<void, Fail> start_pairing(LanStep& step);
    Result<void, Fail> on_pair(LanStep& step, const Pair& p);
    Result<void, Fail> on_pair_ok(LanStep& step, const PairOk& p);

    // The two ways a session ends.
    // Ends the session and books the peer's record in "peers.json" with `book` (none: nothing booked).
    void finish(LanStep& step, const std::function<void(model::PeerRec&, int64_t now)>& book);
    void fail(LanStep& step, const Fail& f, bool tell_peer);
    void succeed(LanStep& step, LanOutcome outcome);

    const std::shared_ptr<Engine> engine_;
    const Role role_;
    std::optional<QrTarget> target_;  // pairing initiator only

    std::mutex mu_;  // serialises every call; taken before the pairing-offer mutex and the store lock
    Deframer deframer_;
    std::optional<std::string> peer_id_;
    std::optional<std::array<uint8_t, 32>> own_nonce_;  // initiator
    std::optional<crypto::DhKey> own_eph_;              // initiator; wiped once used
    bool changed_ = false;                              // a received document changed local data
    // The peer has shown that it holds its device's key (a verified handshake signature, or a
    // pairing message sealed with the offer's code). Until then its device id is only a claim.
    bool peer_proven_ = false;
    bool admitted_ = false;  // see admitted()
    bool started_ = false;
    State state_;
};

}  // namespace kivo::lan
