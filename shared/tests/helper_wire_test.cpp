#include "helper_wire.h"

#include <gtest/gtest.h>

namespace kivo::helper_wire {
namespace {

Nonce sampleNonce() {
    Nonce n;
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(0xA0 + i);
    return n;
}

std::string u32(std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

std::string nonceBytes() {
    Nonce n = sampleNonce();
    return std::string(reinterpret_cast<const char*>(n.data()), n.size());
}

TEST(HelperWire, FrameHeaderIsBigEndianLength) {
    std::string framed = frame(std::string(0x0102, 'x'));
    ASSERT_EQ(framed.size(), 4u + 0x0102);
    EXPECT_EQ(framed.substr(0, 4), u32(0x0102));
    const std::uint8_t header[4] = {0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(frameLength(header), 0xFFFFFFFEu);
}

TEST(HelperWire, MessagesSurviveTheRoundTrip) {
    EXPECT_EQ(decodeGreeting(encodeGreeting(sampleNonce())), sampleNonce());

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

TEST(HelperWire, MalformedGreetingsAndRepliesAreRefused) {
    EXPECT_FALSE(decodeGreeting(""));
    EXPECT_FALSE(decodeGreeting("KVH1" + nonceBytes().substr(1)));
    EXPECT_FALSE(decodeGreeting("KVH2" + nonceBytes()));
    EXPECT_FALSE(decodeGreeting("KVH1" + nonceBytes() + "x"));

    EXPECT_FALSE(decodeReply(""));
    EXPECT_FALSE(decodeReply(std::string("\x00x", 2)));
    EXPECT_FALSE(decodeReply("\x02text"));
}

}  // namespace
}  // namespace kivo::helper_wire
