#include "byte_form.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "bridge_internal_error.h"
#include "fatal_stop.h"

namespace kivo::app {

namespace {

constexpr std::size_t kMaxCount = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());

// Length of the well-formed sequence at `p`, or 0 with `bad` set to the length of its maximal
// malformed subpart.
std::size_t sequenceLength(const uint8_t* p, std::size_t left, std::size_t& bad) {
    const uint8_t b0 = p[0];
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= left) return 0;
        const uint8_t b = p[i];
        const uint8_t l = i == 1 ? lo : 0x80;
        const uint8_t h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        bad = i + 1;
    }
    return need;
}

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Whether every byte is below 0x80: whole words are OR-ed together, the last one overlapping the
// one before, and tested once, without a branch per byte.
bool allAscii(const uint8_t* data, std::size_t size) {
    uint64_t seen = 0;
    if (size >= 8) {
        for (std::size_t i = 0; i + 8 <= size; i += 8) seen |= load64(data + i);
        seen |= load64(data + size - 8);
    } else if (size >= 4) {
        seen = load32(data) | load32(data + size - 4);
    } else {
        for (std::size_t i = 0; i < size; ++i) seen |= data[i];
    }
    return (seen & kHighBits) == 0;
}

// Length of the well-formed prefix of the bytes: all of them for valid UTF-8.
std::size_t validPrefix(const uint8_t* data, std::size_t size) {
    // Almost every text that crosses is ASCII.
    if (allAscii(data, size)) return size;
    std::size_t i = 0;
    while (i < size) {
        // Eight bytes at a time while no high bit is set, then byte by byte up to the next
        // multi-byte sequence.
        while (i + 8 <= size) {
            uint64_t chunk;
            std::memcpy(&chunk, data + i, 8);
            if ((chunk & kHighBits) != 0) break;
            i += 8;
        }
        while (i < size && data[i] < 0x80) ++i;
        if (i >= size) break;
        std::size_t bad = 0;
        const std::size_t n = sequenceLength(data + i, size - i, bad);
        if (n == 0) return i;
        i += n;
    }
    return size;
}

}  // namespace

bool isValidUtf8(const uint8_t* data, std::size_t size) { return data == nullptr || validPrefix(data, size) == size; }

std::string decodeUtf8Lossy(const uint8_t* data, std::size_t size) {
    if (data == nullptr) return std::string();
    std::size_t i = validPrefix(data, size);
    // Valid input, the rule: one copy, no pass byte by byte.
    if (i == size) return std::string(reinterpret_cast<const char*>(data), size);
    std::string out;
    out.reserve(size + 2);
    out.append(reinterpret_cast<const char*>(data), i);
    while (i < size) {
        std::size_t bad = 0;
        const std::size_t n = sequenceLength(data + i, size - i, bad);
        if (n > 0) {
            out.append(reinterpret_cast<const char*>(data + i), n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

// ---- ByteWriter ----

void ByteWriter::u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
}

void ByteWriter::u64(uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
}

void ByteWriter::count(std::size_t n) {
    // The interface has no way to carry more; this is a programming error of the caller.
    if (n > kMaxCount) fatalStop("a value is too large for the core's call interface (more than 2147483647)");
    i32(static_cast<int32_t>(n));
}

void ByteWriter::text(std::string_view v) {
    const std::string clean = decodeUtf8Lossy(v);
    count(clean.size());
    bytes_.insert(bytes_.end(), clean.begin(), clean.end());
}

void ByteWriter::bytes(const Bytes& v) {
    count(v.size());
    bytes_.insert(bytes_.end(), v.begin(), v.end());
}

void ByteWriter::optionalText(const std::optional<std::string>& v) {
    optional(v, [](ByteWriter& w, const std::string& s) { w.text(s); });
}

void ByteWriter::textList(const std::vector<std::string>& v) {
    list(v, [](ByteWriter& w, const std::string& s) { w.text(s); });
}

// ---- ByteReader ----

void ByteReader::overflow() { throw BridgeInternalError::bufferOverflow(); }

uint64_t ByteReader::u64() {
    const uint8_t* p = take(8);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

Bytes ByteReader::bytes() {
    const std::size_t n = count();
    const uint8_t* p = take(n);
    return Bytes(p, p + n);
}

bool ByteReader::present() {
    switch (u8()) {
        case 0: return false;
        case 1: return true;
        default: throw BridgeInternalError::unexpectedOptionalTag();
    }
}

int32_t ByteReader::caseNumber(int32_t caseCount) {
    const int32_t n = i32();
    if (n < 1 || n > caseCount) throw BridgeInternalError::unexpectedEnumCase();
    return n;
}

std::optional<std::string> ByteReader::optionalText() {
    return optional([](ByteReader& r) { return r.text(); });
}

std::vector<std::string> ByteReader::textList() {
    const std::size_t n = count();
    std::vector<std::string> out;
    // Capped like any list (see list()).
    out.reserve(std::min(n, remaining() / 4));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t length = count();
        const uint8_t* p = take(length);
        // A valid text, the rule, is built in its place in the list, without a temporary.
        if (isValidUtf8(p, length)) {
            out.emplace_back(reinterpret_cast<const char*>(p), length);
        } else {
            out.push_back(decodeUtf8Lossy(p, length));
        }
    }
    return out;
}

std::map<std::string, std::string> ByteReader::textMap() {
    const std::size_t n = count();
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string key = text();
        std::string value = text();
        out.insert_or_assign(std::move(key), std::move(value));
    }
    return out;
}

void ByteReader::finish() const {
    if (remaining() != 0) throw BridgeInternalError::incompleteData();
}

}  // namespace kivo::app
