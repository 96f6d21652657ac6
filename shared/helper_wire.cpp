/*
 * Turns greetings, requests and replies into message bodies and back; frame() puts the length in
 * front as a separate step. Requests have a single parser, RequestDecoder: a caller can feed it
 * pieces as they arrive, and decodeRequest() feeds it a whole body at once. It is a state machine
 * in which step_ names the field that the next byte belongs to, while field_ and name_ carry
 * unfinished data from one feed() to the next. finish() is asked last. Malformed input gives false
 * or an empty optional.
 */
#include "helper_wire.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kivo::helper_wire {
namespace {

// The first byte of a reply body, which keeps an empty text distinct from no text.
constexpr std::uint8_t kReplyNoText = 0;
constexpr std::uint8_t kReplyText = 1;
constexpr std::size_t kCountBytes = 4;

// Most significant byte first: 258 becomes 00 00 01 02.
void putU32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// Reads big-endian integers and byte runs from a body, refusing to run past its end.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    bool u32(std::uint32_t& v) {
        if (data_.size() < 4) return false;
        auto b = [this](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(data_[i])); };
        v = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
        data_.remove_prefix(4);
        return true;
    }
    bool u8(std::uint8_t& v) {
        if (data_.empty()) return false;
        v = static_cast<std::uint8_t>(data_.front());
        data_.remove_prefix(1);
        return true;
    }
    bool bytes(std::size_t n, std::string_view& out) {
        if (data_.size() < n) return false;
        out = data_.substr(0, n);
        data_.remove_prefix(n);
        return true;
    }
    std::size_t remaining() const { return data_.size(); }

private:
    std::string_view data_;
};

}  // namespace

std::string frame(std::string_view body) {
    std::string out;
    out.reserve(kFrameHeaderBytes + body.size());
    putU32(out, static_cast<std::uint32_t>(body.size()));
    out.append(body);
    return out;
}

// Each byte is widened before the shift; as a plain int, a first byte of 128 or more would
// overflow when shifted by 24.
std::uint32_t frameLength(const std::uint8_t (&header)[kFrameHeaderBytes]) {
    return std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 | std::uint32_t{header[2]} << 8 |
           std::uint32_t{header[3]};
}

std::string encodeGreeting(const Nonce& nonce) {
    std::string out(kGreetingMagic);
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    return out;
}

std::optional<Nonce> decodeGreeting(std::string_view body) {
    if (body.size() != kGreetingBytes || !body.starts_with(kGreetingMagic)) return std::nullopt;
    Nonce nonce;
    std::memcpy(nonce.data(), body.data() + kGreetingMagic.size(), nonce.size());
    return nonce;
}

std::string encodeRequest(const Request& request) {
    std::string out(reinterpret_cast<const char*>(request.nonce.data()), request.nonce.size());
    out.push_back(static_cast<char>(request.call));
    if (request.call == Call::applyHosts) {
        putU32(out, static_cast<std::uint32_t>(request.hosts.size()));
        for (const std::string& host : request.hosts) {
            putU32(out, static_cast<std::uint32_t>(host.size()));
            out.append(host);
        }
    }
    return out;
}

std::optional<Request> decodeRequest(std::string_view body) {
    if (body.size() > UINT32_MAX) return std::nullopt;
    Request request;
    // The name limit is the body's own size, and feed() refuses a name longer than the rest of the
    // body. No name is therefore handed on as nothing, which is why the sink may dereference it.
    RequestDecoder decoder(static_cast<std::uint32_t>(body.size()), body.size(),
                           [&](std::optional<std::string_view> host) { request.hosts.emplace_back(*host); });
    if (!decoder.feed(body)) return std::nullopt;
    std::optional<RequestDecoder::Head> head = decoder.finish();
    if (!head) return std::nullopt;
    request.nonce = head->nonce;
    request.call = head->call;
    return request;
}

// The sink runs inside feed(), and its view is valid only during that call, so it must copy what
// it keeps. Names are handed over before the rest of the body is checked: if feed() or finish()
// fails later, the caller has to discard them.
RequestDecoder::RequestDecoder(std::uint32_t bodyBytes, std::size_t maxNameBytes, NameSink sink)
    : left_(bodyBytes), maxNameBytes_(maxNameBytes), sink_(std::move(sink)) {}

bool RequestDecoder::fail() {
    step_ = Step::broken;
    name_.clear();
    name_.shrink_to_fit();
    return false;
}

// `size` may not exceed field_. A count that arrives as one byte and then three leaves fieldHave_
// at 1, then completes at 4 and resets it to 0 for the next field.
bool RequestDecoder::gather(std::string_view& bytes, std::size_t size) {
    const std::size_t n = std::min(size - fieldHave_, bytes.size());
    std::memcpy(field_.data() + fieldHave_, bytes.data(), n);
    fieldHave_ += n;
    bytes.remove_prefix(n);
    if (fieldHave_ < size) return false;
    fieldHave_ = 0;
    return true;
}

std::uint32_t RequestDecoder::gatheredU32() const {
    return std::uint32_t{field_[0]} << 24 | std::uint32_t{field_[1]} << 16 | std::uint32_t{field_[2]} << 8 |
           std::uint32_t{field_[3]};
}

void RequestDecoder::startName(std::uint32_t length) {
    nameLeft_ = length;
    keepName_ = length <= maxNameBytes_;
    name_.clear();
    step_ = Step::name;
    // An empty name must end here, because feed() loops only while bytes remain and an empty last
    // name has none to follow it.
    if (length == 0) endName();
}

void RequestDecoder::endName() {
    if (keepName_) {
        sink_(std::string_view(name_));
    } else {
        sink_(std::nullopt);
    }
    name_.clear();
    step_ = --namesLeft_ == 0 ? Step::done : Step::nameLength;
}

bool RequestDecoder::feed(std::string_view bytes) {
    if (step_ == Step::broken) return false;
    if (bytes.size() > left_) return fail();
    // The whole piece is deducted at once; rest() adds back the part that the loop has not taken
    // yet.
    left_ -= static_cast<std::uint32_t>(bytes.size());
    // `rest` is what the body holds after the bytes taken so far.
    auto rest = [&] { return left_ + bytes.size(); };
    while (!bytes.empty()) {
        switch (step_) {
            case Step::nonce:
                if (gather(bytes, kNonceBytes)) {
                    std::memcpy(head_.nonce.data(), field_.data(), kNonceBytes);
                    step_ = Step::call;
                }
                break;
            case Step::call: {
                const auto call = static_cast<std::uint8_t>(bytes.front());
                bytes.remove_prefix(1);
                switch (call) {
                    case static_cast<std::uint8_t>(Call::version):
                    case static_cast<std::uint8_t>(Call::clearHosts):
                        head_.call = static_cast<Call>(call);
                        step_ = Step::done;
                        break;
                    case static_cast<std::uint8_t>(Call::applyHosts):
                        head_.call = Call::applyHosts;
                        step_ = Step::count;
                        break;
                    default:
                        return fail();
                }
                break;
            }
            case Step::count:
                if (gather(bytes, kCountBytes)) {
                    // With 9 bytes left after the count, at most 9 / 4 = 2 names fit, so a count
                    // of 3 is refused.
                    namesLeft_ = gatheredU32();
                    // Each name takes at least its length field: a larger count cannot be honest.
                    if (namesLeft_ > rest() / kCountBytes) return fail();
                    step_ = namesLeft_ == 0 ? Step::done : Step::nameLength;
                }
                break;
            case Step::nameLength:
                if (gather(bytes, kCountBytes)) {
                    const std::uint32_t length = gatheredU32();
                    if (length > rest()) return fail();
                    startName(length);
                }
                break;
            case Step::name: {
                // nameLeft_ is above zero in this step, so each pass takes at least one byte and
                // the loop moves on.
                const std::size_t n = std::min<std::size_t>(nameLeft_, bytes.size());
                const std::string_view piece = bytes.substr(0, n);
                bytes.remove_prefix(n);
                nameLeft_ -= static_cast<std::uint32_t>(n);
                if (!keepName_) {
                    if (nameLeft_ == 0) endName();
                } else if (nameLeft_ == 0 && name_.empty()) {
                    // The whole name in this piece: handed on without a copy.
                    sink_(piece);
                    // endName() would hand on name_, which is empty here, so the count is stepped
                    // directly.
                    step_ = --namesLeft_ == 0 ? Step::done : Step::nameLength;
                } else {
                    // "a.example" arriving as "a.e" and "xample" is joined here: nameLeft_ drops
                    // from 9 to 6, then to 0.
                    name_.append(piece);
                    if (nameLeft_ == 0) endName();
                }
                break;
            }
            case Step::done:  // trailing bytes
            case Step::broken:
                return fail();
        }
    }
    return true;
}

std::optional<RequestDecoder::Head> RequestDecoder::finish() const {
    // Both conditions are needed: a body cut off inside a name never reaches done, and one that
    // reaches done early may still have announced bytes outstanding. The nonce is returned as
    // received, for the caller to compare.
    if (step_ != Step::done || left_ != 0) return std::nullopt;
    return head_;
}

std::string encodeReply(const Reply& reply) {
    std::string out;
    if (!reply.text) {
        out.push_back(static_cast<char>(kReplyNoText));
    } else {
        out.push_back(static_cast<char>(kReplyText));
        out.append(*reply.text);
    }
    return out;
}

std::optional<Reply> decodeReply(std::string_view body) {
    Reader in(body);
    std::uint8_t kind = 0;
    if (!in.u8(kind)) return std::nullopt;
    if (kind == kReplyNoText) {
        if (in.remaining() != 0) return std::nullopt;
        return Reply{};
    }
    if (kind != kReplyText) return std::nullopt;
    // A body of the kind byte alone gives a present but empty text.
    return Reply{std::string(body.substr(1))};
}

}  // namespace kivo::helper_wire
