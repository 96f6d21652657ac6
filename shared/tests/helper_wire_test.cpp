/*
 * Checks the byte format of frames, greetings, requests and replies, both by round trips through
 * the encoders and with bodies put together by hand. Requests are decoded in two ways:
 * decodeRequest takes a whole body, while RequestDecoder is fed pieces, hands names to a callback
 * and gives the nonce and call at finish(). The hand-made bodies start from nonceBytes() and
 * u32(), which lets them hold counts and lengths that do not match what follows.
 */
#include "helper_wire.h"

#include <gtest/gtest.h>

namespace kivo::helper_wire {
namespace {

// Each byte differs from the others (0xA0, 0xA1 and so on), so a shifted or reordered copy does
// not compare equal.
Nonce sampleNonce() {
    Nonce n;
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(0xA0 + i);
    return n;
}

// Most significant byte first, as on the wire: 0x0102 becomes 00 00 01 02.
std::string u32(std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

std::string nonceBytes() {
    Nonce n = sampleNonce();
    return std::string(reinterpret_cast<const char*>(n.data()), n.size());
}

TEST(HelperWire, FrameHeaderIsBigEndianLength) {
    // The length 0x0102 (258) has two different non-zero bytes, so a swapped byte order would
    // show.
    std::string framed = frame(std::string(0x0102, 'x'));
    ASSERT_EQ(framed.size(), 4u + 0x0102);
    EXPECT_EQ(framed.substr(0, 4), u32(0x0102));
    // High bits are set in each byte, which would expose sign extension while the length is
    // assembled.
    const std::uint8_t header[4] = {0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(frameLength(header), 0xFFFFFFFEu);
}

TEST(HelperWire, MessagesSurviveTheRoundTrip) {
    EXPECT_EQ(decodeGreeting(encodeGreeting(sampleNonce())), sampleNonce());

    // Names travel as raw bytes: an empty one, one with a NUL inside and a non-ASCII one must all
    // come back. The explicit length 3 keeps the text after the NUL, which a plain literal would
    // lose.
    const Request requests[] = {
        {sampleNonce(), Call::version, {}},
        {sampleNonce(), Call::clearHosts, {}},
        {sampleNonce(), Call::applyHosts, {}},
        {sampleNonce(), Call::applyHosts, {"a.com", "", std::string("b\0c", 3), "Ünicode.de"}},
    };
    for (const Request& r : requests) EXPECT_EQ(decodeRequest(encodeRequest(r)), r);

    const Reply replies[] = {Reply{}, Reply{"1"}, Reply{""}, Reply{"zu viele Einträge (5001)"}};
    for (const Reply& r : replies) EXPECT_EQ(decodeReply(encodeReply(r)), r);
}

TEST(HelperWire, MalformedRequestsAreRefused) {
    const std::string n = nonceBytes();
    // The nonce takes 16 bytes and the call byte follows, so 15 bytes already fail. The call is
    // appended as a char because '\x00' must add a real byte; as a string literal it would add
    // nothing.
    const std::string bodies[] = {
        "",
        n.substr(0, 15),
        n,                                      // no call
        n + '\x00',                             // unknown call
        n + '\x04',                             // unknown call
        n + '\x01' + 'x',                       // version takes nothing
        n + '\x03' + u32(0),                    // clear takes nothing
        n + '\x02',                             // no count
        n + '\x02' + u32(1),                    // count without names
        n + '\x02' + u32(1) + u32(5) + "a.co",  // name shorter than its length
        n + '\x02' + u32(1) + u32(1) + "ab",    // trailing byte
        n + '\x02' + u32(0xFFFFFFFF) + u32(0),  // a count no body of this size can hold
    };
    for (const std::string& body : bodies) EXPECT_FALSE(decodeRequest(body)) << body.size();
}

// Feeds a body to a decoder in pieces of `step` bytes; the names it handed on, with "-" for a skipped
// one, or nothing when it refused the body.
struct Decoded {
    std::vector<std::string> names;
    std::optional<RequestDecoder::Head> head;
    bool refused = false;
    // Counted to the end of the refused piece, so it names the exact byte only when step is 1.
    std::size_t fedWhenRefused = 0;
};
// The announced size is separate from the body, so a test can promise more or fewer bytes than it
// feeds. After a refusal finish() is not called and head stays empty.
Decoded decodeInPieces(std::string_view body, std::size_t announced, std::size_t maxNameBytes, std::size_t step) {
    Decoded out;
    // The view is copied into a string within the callback, so the result does not depend on how
    // long the decoder keeps those bytes.
    RequestDecoder decoder(static_cast<std::uint32_t>(announced), maxNameBytes,
                           [&](std::optional<std::string_view> name) { out.names.emplace_back(name ? *name : "-"); });
    for (std::size_t at = 0; at < body.size(); at += step) {
        if (!decoder.feed(body.substr(at, step))) {
            out.refused = true;
            out.fedWhenRefused = std::min(at + step, body.size());
            return out;
        }
    }
    out.head = decoder.finish();
    return out;
}

TEST(RequestDecoder, GivesTheSameRequestWhateverPiecesTheBodyArrivesIn) {
    // The 300-byte name needs two non-zero length bytes (0x012C) and stays below the limit of
    // 1024, so no name is skipped.
    const Request request{sampleNonce(), Call::applyHosts, {"a.com", "", std::string(300, 'x'), "Ünicode.de", "b.co"}};
    const std::string body = encodeRequest(request);
    // Step 1 cuts every multi-byte field apart; the last step delivers the body whole.
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, body.size()}) {
        Decoded decoded = decodeInPieces(body, body.size(), 1024, step);
        ASSERT_TRUE(decoded.head) << step;
        EXPECT_EQ(decoded.head->nonce, request.nonce) << step;
        EXPECT_EQ(decoded.head->call, Call::applyHosts) << step;
        EXPECT_EQ(decoded.names, request.hosts) << step;
    }
    for (Call call : {Call::version, Call::clearHosts}) {
        // 17 is the 16-byte nonce plus the call byte, with nothing after it.
        Decoded decoded = decodeInPieces(encodeRequest(Request{sampleNonce(), call, {}}), 17, 1024, 1);
        ASSERT_TRUE(decoded.head);
        EXPECT_EQ(decoded.head->call, call);
        EXPECT_TRUE(decoded.names.empty());
    }
}

TEST(RequestDecoder, PassesOverLongNamesWithoutKeepingThem) {
    // With a limit of 4, "a.co" just fits and "abcde" is one byte too long. The names after the
    // skipped one show that the decoder finds its place again.
    const std::string body = encodeRequest(Request{sampleNonce(), Call::applyHosts, {"a.co", "abcde", "", "b.co"}});
    for (std::size_t step : {std::size_t{1}, std::size_t{5}, body.size()}) {
        Decoded decoded = decodeInPieces(body, body.size(), 4, step);
        ASSERT_TRUE(decoded.head) << step;
        EXPECT_EQ(decoded.names, (std::vector<std::string>{"a.co", "-", "", "b.co"})) << step;
    }
}

TEST(RequestDecoder, RefusesAMalformedBodyAsSoonAsItShows) {
    const std::string n = nonceBytes();
    const std::string head = n + '\x02';
    struct Case {
        const char* what;
        std::string body;
        std::size_t announced;
        std::size_t refusedAfter;  // bytes fed when it is refused; 0: only finish() tells
    };
    // The count ends at byte 21 (16 + 1 + 4), and each name needs at least its 4-byte length. So
    // 1000 names cannot fit in the 979 bytes left of 1000, nor 3 names in the 8 left of 29. A
    // first name's length ends at byte 25, where 1000 is refused if only 3 bytes remain.
    const Case cases[] = {
        {"a count the announced body cannot hold", head + u32(1000), 1000, 21},
        {"a count the rest cannot hold", head + u32(3) + u32(0) + u32(0), 29, 21},
        {"a plausible count, then the body ends", head + u32(1000), kMaxRequestBytes, 0},
        {"a name longer than the rest", head + u32(1) + u32(1000) + "abc", 4 * 1024, 0},
        {"a name longer than the body", head + u32(1) + u32(1000) + "abc", 28, 25},
        {"an unknown call", n + '\x07', 100, 17},
        {"bytes after a version request", n + '\x01' + 'x', 18, 18},
        {"more bytes than announced", head + u32(0) + "x", 21, 22},
        {"a body cut short", head + u32(1) + u32(4) + "a.c", 29, 0},
    };
    for (const Case& c : cases) {
        // One byte at a time, so the refusal point can be compared exactly.
        Decoded decoded = decodeInPieces(c.body, c.announced, 1024, 1);
        if (c.refusedAfter == 0) {
            // Every byte fed was still plausible; only the missing rest makes finish() give
            // nothing.
            EXPECT_FALSE(decoded.refused) << c.what;
            EXPECT_FALSE(decoded.head) << c.what;
        } else {
            EXPECT_TRUE(decoded.refused) << c.what;
            EXPECT_EQ(decoded.fedWhenRefused, c.refusedAfter) << c.what;
        }
    }
}

TEST(HelperWire, MalformedGreetingsAndRepliesAreRefused) {
    EXPECT_FALSE(decodeGreeting(""));
    // A greeting is "KVH1" and 16 nonce bytes. These cases are one byte short, differently tagged
    // and one byte too long.
    EXPECT_FALSE(decodeGreeting("KVH1" + nonceBytes().substr(1)));
    EXPECT_FALSE(decodeGreeting("KVH2" + nonceBytes()));
    EXPECT_FALSE(decodeGreeting("KVH1" + nonceBytes() + "x"));

    EXPECT_FALSE(decodeReply(""));
    // The length is explicit because the literal starts with a NUL, which would otherwise give an
    // empty string and repeat the case above.
    EXPECT_FALSE(decodeReply(std::string("\x00x", 2)));
    EXPECT_FALSE(decodeReply("\x02text"));
}

}  // namespace
}  // namespace kivo::helper_wire
