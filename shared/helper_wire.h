#pragma once
// The bytes that cross the daemon's socket. One connection carries one exchange:
//
//   daemon -> client   greeting: magic "KVH1" and a fresh 16-byte nonce
//   client -> daemon   request:  the nonce, the call, and for applyHosts the host names
//   daemon -> client   reply:    no text (success) or a text
//
// Every message is a frame: a 4-byte big-endian length, then that many bytes. The client writes its
// request only after the greeting and repeats the nonce in it, so the daemon knows the request was
// written after it had checked who the client is.
//
// A client the daemon refuses goes through the same exchange: its request is not served, and the
// reply's text is the refusal ("Zugriff verweigert: ..."); a refused version request is closed
// without a reply, since a text there would read as the version. A client that breaks the exchange,
// or comes while the daemon's limits are reached, is closed without a word.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::helper_wire {

inline constexpr std::size_t kFrameHeaderBytes = 4;
inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::string_view kGreetingMagic = "KVH1";
inline constexpr std::uint32_t kGreetingBytes = kGreetingMagic.size() + kNonceBytes;
// Room for more than the 5,000 names a request may hold at their longest (253 bytes each), so that
// the daemon itself can count them and answer with its own error text.
inline constexpr std::uint32_t kMaxRequestBytes = 4 * 1024 * 1024;
inline constexpr std::uint32_t kMaxReplyBytes = 64 * 1024;

using Nonce = std::array<std::uint8_t, kNonceBytes>;

// The three calls of KivoHelperProtocol: versionWithReply:, applyHosts:reply:, clearHostsWithReply:.
enum class Call : std::uint8_t { version = 1, applyHosts = 2, clearHosts = 3 };

struct Request {
    Nonce nonce{};
    Call call = Call::version;
    std::vector<std::string> hosts;  // only for applyHosts

    bool operator==(const Request&) const = default;
};

// The reply of every call: no text means success, a text is the version or the daemon's error.
struct Reply {
    std::optional<std::string> text;

    bool operator==(const Reply&) const = default;
};

// The 4-byte header followed by the body.
std::string frame(std::string_view body);
// The body length announced by a frame header; the caller compares it with its cap before reading.
std::uint32_t frameLength(const std::uint8_t (&header)[kFrameHeaderBytes]);

std::string encodeGreeting(const Nonce& nonce);
std::optional<Nonce> decodeGreeting(std::string_view body);

std::string encodeRequest(const Request& request);
// Nothing for any malformed body: unknown call, truncated or trailing bytes, host names for a call
// that takes none.
std::optional<Request> decodeRequest(std::string_view body);

// Reads a request body piece by piece as it arrives, so that its reader holds neither the whole body
// nor every name at once: each host name is handed to the sink as soon as it is complete. A name
// longer than maxNameBytes is handed on as nothing, its bytes passed over and never kept. The body's
// length is known from its frame header, so a count or a name length that the rest of the body
// cannot hold is refused when it arrives, before anything is kept for it.
class RequestDecoder {
public:
    using NameSink = std::function<void(std::optional<std::string_view> name)>;
    struct Head {
        Nonce nonce{};
        Call call = Call::version;
    };

    RequestDecoder(std::uint32_t bodyBytes, std::size_t maxNameBytes, NameSink sink);

    // The next bytes of the body. False once the body is malformed (then for good), also for bytes
    // beyond the length it was announced with.
    bool feed(std::string_view bytes);
    // After the whole body: its nonce and call; nothing when it is malformed or incomplete.
    std::optional<Head> finish() const;

private:
    enum class Step { nonce, call, count, nameLength, name, done, broken };
    // Collects a fixed-size field across pieces; true once it is complete.
    bool gather(std::string_view& bytes, std::size_t size);
    std::uint32_t gatheredU32() const;
    void startName(std::uint32_t length);
    void endName();
    bool fail();

    std::uint32_t left_;  // bytes of the body not fed yet
    std::size_t maxNameBytes_;
    NameSink sink_;
    Step step_ = Step::nonce;
    Head head_;
    std::array<std::uint8_t, kNonceBytes> field_{};
    std::size_t fieldHave_ = 0;
    std::uint32_t namesLeft_ = 0;
    std::uint32_t nameLeft_ = 0;
    bool keepName_ = false;
    std::string name_;  // the part of a kept name that arrived in earlier pieces
};

std::string encodeReply(const Reply& reply);
std::optional<Reply> decodeReply(std::string_view body);

}  // namespace kivo::helper_wire
