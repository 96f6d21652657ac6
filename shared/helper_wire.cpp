#include "helper_wire.h"

#include <cstring>

namespace kivo::helper_wire {
namespace {

constexpr std::uint8_t kReplyNoText = 0;
constexpr std::uint8_t kReplyText = 1;
constexpr std::size_t kCountBytes = 4;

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
    Reader in(body);
    Request request;
    std::string_view nonce;
    std::uint8_t call = 0;
    if (!in.bytes(kNonceBytes, nonce) || !in.u8(call)) return std::nullopt;
    std::memcpy(request.nonce.data(), nonce.data(), kNonceBytes);
    switch (call) {
        case static_cast<std::uint8_t>(Call::version):
        case static_cast<std::uint8_t>(Call::clearHosts):
            request.call = static_cast<Call>(call);
            break;
        case static_cast<std::uint8_t>(Call::applyHosts): {
            request.call = Call::applyHosts;
            std::uint32_t count = 0;
            if (!in.u32(count)) return std::nullopt;
            // Each name takes at least its length field: a larger count cannot be honest, and checking
            // it first keeps a forged count from reserving memory.
            if (count > in.remaining() / kCountBytes) return std::nullopt;
            request.hosts.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint32_t size = 0;
                std::string_view host;
                if (!in.u32(size) || !in.bytes(size, host)) return std::nullopt;
                request.hosts.emplace_back(host);
            }
            break;
        }
        default:
            return std::nullopt;
    }
    if (in.remaining() != 0) return std::nullopt;
    return request;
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
    return Reply{std::string(body.substr(1))};
}

}  // namespace kivo::helper_wire
