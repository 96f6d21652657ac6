// What travels on the wire: frames, the two message families, sealed frames, failure codes,
// digests, and the pairing QR text with its code and name encoding.

#include <gtest/gtest.h>

#include "crypto/aead.h"
#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "crypto/labels.h"
#include "lan/cipher.h"
#include "lan/digest.h"
#include "lan/frame.h"
#include "lan/messages.h"
#include "lan/pairing_qr.h"
#include "lan/session.h"

using namespace kivo;
using namespace kivo::lan;

namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Builds the four-byte big-endian length prefix with no payload behind it, so a test can announce
// any size without holding that many bytes: header(5) gives 0, 0, 0, 5.
Bytes header(uint32_t n) {
    return Bytes{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n)};
}

}  // namespace

TEST(LanFrames, FramesAreCutWhateverTheChunks) {
    const Bytes a = frame(bytes("first")), b = frame(bytes("")), c = frame(bytes("third frame"));
    Bytes stream = a;
    stream.insert(stream.end(), b.begin(), b.end());
    stream.insert(stream.end(), c.begin(), c.end());
    // The prefix counts the payload alone, not its own four bytes: "first" gives 5, in a frame of
    // nine bytes.
    EXPECT_EQ(a, (Bytes{0, 0, 0, 5, 'f', 'i', 'r', 's', 't'}));

    // The stream is 9 + 4 + 15 = 28 bytes. Chunks of 1 and 2 split the length prefixes themselves,
    // 5 and 7 end inside payloads, and the last size hands over all three frames in one push.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{5}, size_t{7}, stream.size()}) {
        Deframer d;
        std::vector<std::string> got;
        for (size_t i = 0; i < stream.size(); i += chunk) {
            // One push returns whatever frames that chunk completed, possibly none. The min keeps
            // the last view in range: with chunks of 5 it starts at 25 and takes 3 bytes.
            auto r = d.push(ByteView(stream).subspan(i, std::min(chunk, stream.size() - i)));
            ASSERT_TRUE(r.ok());
            for (auto& f : *r) got.push_back(text(f));
        }
        EXPECT_EQ(got, (std::vector<std::string>{"first", "", "third frame"})) << chunk;
        EXPECT_EQ(d.pending(), 0u);
    }
}

TEST(LanFrames, TheLengthIsCappedBeforeThePayloadArrives) {
    Deframer ok;
    auto r = ok.push(header(kMaxFrameBytes));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty()) << "4 MiB exactly: waits for the payload";

    Deframer big;
    // A complete frame stands ahead of the oversized length. push answers with an error in place
    // of the frame list, so the caller does not get "x" either.
    Bytes two = frame(bytes("x"));
    const Bytes h = header(kMaxFrameBytes + 1);
    two.insert(two.end(), h.begin(), h.end());
    auto refused = big.push(two);
    ASSERT_FALSE(refused.ok());
    EXPECT_STREQ(refused.error(), "frame too large");
    // Only 9 bytes were handed in, 5 for the frame and 4 for the length, so the bound of 100 is
    // loose on purpose and fails only if the announced size shows up in the buffer.
    EXPECT_LT(big.pending(), 100u) << "nothing of the announced size was reserved";
}

TEST(LanFrames, EachFrameIsCutWithTheLimitOfItsTurn) {
    // 13 bytes in all: a whole frame of 9, then a bare length one above the clear limit but still
    // within the general one.
    Bytes stream = frame(bytes("small"));
    const Bytes h = header(kMaxClearFrameBytes + 1);
    stream.insert(stream.end(), h.begin(), h.end());

    // The same bytes under a session that is still in the clear, and under one whose keys now
    // exist: the frame ahead is cut either way, the next length decides by its own limit.
    for (uint32_t limit : {kMaxClearFrameBytes, kMaxFrameBytes}) {
        SCOPED_TRACE(limit);
        Deframer d;
        // append stores the bytes and checks lengths against the general maximum only. The tighter
        // clear limit is applied by next, once the caller knows which limit holds for the frame it
        // is about to take.
        ASSERT_TRUE(d.append(stream).ok());
        auto first = d.next(kMaxClearFrameBytes);
        // next answers in two layers: the outer result fails on a refused length, the inner
        // optional is empty while a frame is still incomplete. Both have to be checked before the
        // double dereference below.
        ASSERT_TRUE(first.ok() && *first);
        EXPECT_EQ(text(**first), "small");
        auto second = d.next(limit);
        if (limit == kMaxClearFrameBytes) {
            ASSERT_FALSE(second.ok());
            EXPECT_STREQ(second.error(), "frame too large");
        } else {
            ASSERT_TRUE(second.ok());
            EXPECT_FALSE(*second) << "waits for the payload";
        }
        // 13 bytes minus the 9 already cut leave 4. The count is the same whether next refused the
        // length or is waiting, so a refusal does not consume the prefix.
        EXPECT_EQ(d.pending(), 4u) << "the length alone is held, nothing of the announced size";
    }

    Deframer exact;
    ASSERT_TRUE(exact.append(header(kMaxClearFrameBytes)).ok());
    auto waits = exact.next(kMaxClearFrameBytes);
    ASSERT_TRUE(waits.ok());
    EXPECT_FALSE(*waits);

    // Above 4 MiB the bytes are refused as they arrive, the complete frame ahead of them with them.
    Deframer big;
    Bytes over = frame(bytes("x"));
    const Bytes oh = header(kMaxFrameBytes + 1);
    over.insert(over.end(), oh.begin(), oh.end());
    auto refused = big.append(over);
    ASSERT_FALSE(refused.ok());
    EXPECT_STREQ(refused.error(), "frame too large");
}

TEST(LanMessages, WritersUseTheFixedOrderAndOmitAbsentOptionals) {
    EXPECT_EQ(to_json(Plain{Hello{1, "d1", "N", "E", std::nullopt, std::nullopt}}),
              R"({"t":"hello","v":1,"d":"d1","n":"N","e":"E"})");
    EXPECT_EQ(to_json(Plain{Hello{1, "d1", "N", "E", "tag", "sig"}}),
              R"({"t":"hello","v":1,"d":"d1","n":"N","e":"E","a":"tag","s":"sig"})");
    EXPECT_EQ(to_json(Plain{Pair{1, "a", "b", "E", "C"}}), R"({"t":"pair","v":1,"d":"a","to":"b","e":"E","c":"C"})");
    EXPECT_EQ(to_json(Msg{Done{}}), R"({"t":"done"})");
    EXPECT_EQ(to_json(Msg{Ack{"config", 7, "ab"}}), R"({"t":"ack","kind":"config","version":7,"digest":"ab"})");
    // The two absent optionals are written differently: the missing profile id appears as null,
    // while the last field is left out of the object altogether. A writer that treated them alike
    // would change the expected text.
    model::Event e{"id1", model::EventType::BlockEnd, std::nullopt, "dev", 5, "remote", std::nullopt};
    EXPECT_EQ(to_json(Msg{Events{{e}}}),
              R"({"t":"events","items":[{"id":"id1","type":"block_end","profile_id":null,"device_id":"dev","at":5,"reason":"remote"}]})");
}

TEST(LanMessages, ReadersAcceptAnyOrderAndRefuseWhatIsNotAMessage) {
    // The type key comes last here, so the reader cannot count on knowing the message type while
    // it goes through the other fields. The unknown key "x" with its nested value has to be
    // skipped whole.
    auto h = parse_plain(R"({"e":"E","n":"N","d":"d1","x":[1,{"y":2}],"v":1,"t":"hello"})");
    ASSERT_TRUE(h);
    const auto& hello = std::get<Hello>(*h);
    EXPECT_FALSE(hello.a);
    EXPECT_FALSE(hello.s);
    EXPECT_EQ(hello.d, "d1");
    // This is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly, so
    // the reader has to parse versions as unsigned integers. The field v of a hello is narrower:
    // 2^32 is refused below.
    auto m = parse_msg(R"({"t":"blob","sig":"S","data":"D","version":18446744073709551615,"kind":"state"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<Blob>(*m).version, UINT64_MAX);

    // Each entry departs from a valid message in a way a lenient JSON reader might let pass. Note
    // that 1.0 is refused although its value is whole, that the type name is case-sensitive, and
    // that text after the closing brace counts as an error.
    const char* refused_plain[] = {
        "",
        "[]",
        R"("hello")",
        R"({"t":"hello","v":1,"d":"d","n":"N","e":"E","t":"hello"})",  // repeated key
        R"({"t":"hello","v":1,"d":"d","n":"N"})",                       // missing field
        R"({"t":"hello","v":4294967296,"d":"d","n":"N","e":"E"})",      // wider than 32 bits
        R"({"t":"hello","v":-1,"d":"d","n":"N","e":"E"})",
        R"({"t":"hello","v":1.0,"d":"d","n":"N","e":"E"})",
        R"({"t":"hello","v":1,"d":7,"n":"N","e":"E"})",
        R"({"t":"blob","kind":"config","version":1,"data":"D","sig":"S"})",  // the other family
        R"({"t":"Hello","v":1,"d":"d","n":"N","e":"E"})",
        R"({"t":"auth","s":"S"} x)",
        "{\"t\":\"error\",\"code\":\"\xff\xfe\"",
    };
    for (const char* t : refused_plain) EXPECT_FALSE(parse_plain(t)) << t;
    // Parsing is all or nothing: one item with an unknown event type refuses the whole events
    // message. The hello at the end is well formed but belongs to the plain family, which
    // parse_msg does not take.
    const char* refused_msg[] = {
        R"({"t":"events","items":[{"id":"a","type":"unknown","device_id":"d","at":1}]})",
        R"({"t":"events","items":{}})",
        R"({"t":"events"})",
        R"({"t":"ack","kind":"state","version":-2,"digest":"d"})",
        R"({"t":"hello","v":1,"d":"d","n":"N","e":"E"})",
    };
    for (const char* t : refused_msg) EXPECT_FALSE(parse_msg(t)) << t;
}

TEST(LanCipher, FramesOpenOnlyInOrderAndTheFirstNonceIsZero) {
    // Both directions begin with the same key and counter 0. The copy has to be taken before
    // anything is sent, because sending moves the counter of send on.
    CipherState send{crypto::SecretKey::from(Bytes(32, 7)).value(), 0};
    CipherState recv = send;
    EXPECT_EQ(frame_nonce(send), (std::array<uint8_t, 24>{}));
    CipherState later{send.key, 0x0102030405060708ull};
    // The counter sits big-endian in the last eight of the 24 nonce bytes: index 16 holds its top
    // byte, 0x01, and index 23 its lowest, 0x08.
    EXPECT_EQ(frame_nonce(later)[16], 1);
    EXPECT_EQ(frame_nonce(later)[23], 8);

    LanStep step;
    // Both calls append to the same outgoing buffer, Done sealed under counter 0 and Bye under 1.
    // No nonce travels with a frame, so the receiver has to count along.
    ASSERT_TRUE(send_msg(step, send, Done{}).ok());
    ASSERT_TRUE(send_msg(step, send, Bye{}).ok());
    Deframer d;
    auto frames = d.push(step.outgoing);
    ASSERT_EQ(frames->size(), 2u);
    // The first frame is sealed under the all-zero nonce.
    auto manual = crypto::aead_open(send.key, std::array<uint8_t, 24>{}, bytes_of(crypto::labels::kFrame), (*frames)[0]);
    ASSERT_TRUE(manual.ok());
    EXPECT_EQ(text(*manual), R"({"t":"done"})");

    // The attempt runs on a copy, which leaves recv at counter 0 for the check that follows. The
    // second frame was sealed under 1, so opening it under 0 fails authentication.
    CipherState replay = recv;
    auto second_first = open_msg(replay, (*frames)[1]);
    ASSERT_FALSE(second_first.ok()) << "out of order";
    EXPECT_EQ(second_first.error(), (Fail{"frame authentication failed", LanFailure::BadSignature}));
    ASSERT_TRUE(open_msg(recv, (*frames)[0]).ok());
    // The successful open moved recv on to counter 1, so the same bytes, sealed under 0, no longer
    // authenticate.
    EXPECT_FALSE(open_msg(recv, (*frames)[0]).ok()) << "a replay";

    // Sending at the maximum is refused outright. If the counter wrapped to 0, the first nonce
    // would be used a second time under the same key, which breaks the guarantees of the cipher.
    CipherState at_end{send.key, UINT64_MAX};
    LanStep none;
    EXPECT_EQ(send_msg(none, at_end, Done{}).error(), Fail::unexpected());
    EXPECT_TRUE(none.outgoing.empty()) << "the last counter value is never used";
}

TEST(LanFail, CodesTravelBothWays) {
    // The mapping is not one to one: Closed is sent as "protocol", just like Protocol itself, so a
    // peer cannot tell the two apart from the code.
    struct Case {
        LanFailure reason;
        const char* sent;
    } cases[] = {{LanFailure::Protocol, "protocol"},     {LanFailure::NotPaired, "unknown_device"},
                 {LanFailure::OtherAccount, "account"},  {LanFailure::BadSignature, "bad_signature"},
                 {LanFailure::PairingCode, "code"},      {LanFailure::NoPairingOffer, "no_offer"},
                 {LanFailure::NoAccount, "no_account"},  {LanFailure::Closed, "protocol"}};
    for (const auto& c : cases) EXPECT_EQ(fail_code(c.reason), c.sent);
    // Reading accepts more codes than the table above sends: "decrypt" and "other_account" are
    // understood too. A code that is not known becomes Protocol, with its text kept in the detail
    // behind "peer: ".
    EXPECT_EQ(Fail::from_peer_code("decrypt"), (Fail{"peer: decrypt", LanFailure::BadSignature}));
    EXPECT_EQ(Fail::from_peer_code("other_account").reason, LanFailure::OtherAccount);
    EXPECT_EQ(Fail::from_peer_code("whatever"), (Fail{"peer: whatever", LanFailure::Protocol}));
    EXPECT_EQ(Fail::from_core(CoreError::no_account()), (Fail{"no account", LanFailure::NoAccount}));
    EXPECT_EQ(Fail::from_core(CoreError::storage("disk")), (Fail{"storage error: disk", LanFailure::Protocol}));
}

TEST(LanDigest, DigestIgnoresTheVersionAndTheHeaderIsLineSeparated) {
    // Applying a peer's config can store it under a higher version, so two devices may hold equal
    // content under different numbers. Leaving the version out lets their digests still agree.
    model::ConfigDoc a, b;
    a.version = 3;
    b.version = 9;
    EXPECT_EQ(config_digest(a), config_digest(b));
    EXPECT_EQ(config_digest(a).size(), 64u);
    b.profiles.push_back(model::ProfileRec{"p", "n", "i", "c", {}, {}, {}, "normal", 0, false});
    EXPECT_NE(config_digest(a), config_digest(b));
    model::StateDoc s;
    // The digest of an empty state is pinned to this exact compact JSON. A change in key order or
    // spacing would change the hash, and two devices with equal states would no longer agree.
    EXPECT_EQ(state_digest(s), crypto::hex(crypto::sha256({bytes_of(R"({"schema":1,"version":0,"profiles":{}})")})));
    EXPECT_EQ(blob_header("state", 12, "DATA"), std::string(crypto::labels::kBlob) + "\nstate\n12\nDATA");
}

TEST(LanHandshake, DeviceIdsAreKeptApartInTheTranscript) {
    const Bytes n(32, 1), e(32, 2);
    // Both id pairs join to "abc", so a transcript that merely strung the ids together would be
    // the same for two different pairs of devices.
    EXPECT_NE(LanSession::transcript(n, n, e, e, "ab", "c", "tag"), LanSession::transcript(n, n, e, e, "a", "bc", "tag"));
    EXPECT_NE(LanSession::transcript(n, n, e, e, "a", "b", "tag1"), LanSession::transcript(n, n, e, e, "a", "b", "tag2"));
}

TEST(PairingQr, CodeDrawsAreUniform) {
    // 4,294,000,000 is the largest multiple of a million below 2^32. Draws under it are reduced
    // modulo a million; those from there on give no code, since otherwise 000000 to 967295 would
    // come up slightly more often than the rest.
    EXPECT_EQ(pairing_code_from(4'293'999'999u), "999999");
    EXPECT_FALSE(pairing_code_from(4'294'000'000u));
    EXPECT_FALSE(pairing_code_from(UINT32_MAX));
    // The remainder is 42, padded with zeros to six digits, so the code has to be handled as text
    // and not as a number.
    EXPECT_EQ(pairing_code_from(1'000'042u), "000042");
    EXPECT_EQ(pairing_code_from(0), "000000");
}

TEST(PairingQr, NamesArePercentEncodedAndReadBack) {
    // The u-umlaut is two bytes in UTF-8, and each byte is escaped on its own.
    const std::string name = "B\xc3\xbcro & Mac";
    EXPECT_EQ(pct_encode(name), "B%C3%BCro%20%26%20Mac");
    EXPECT_EQ(pct_decode("B%C3%BCro%20%26%20Mac"), name);
    // The decoder also takes a plus as a space, though the encoder writes %20. A literal plus must
    // therefore arrive as %2b, and lower-case hex digits are accepted.
    EXPECT_EQ(pct_decode("a+b%2b"), "a b+");
    // The last two are well-formed escapes: %C3 is the first half of a two-byte character and %FF
    // occurs nowhere in UTF-8. They are refused because the decoded bytes must be valid UTF-8.
    for (const char* bad : {"%", "%4", "%zz", "%C3", "%FF"}) EXPECT_FALSE(pct_decode(bad)) << bad;
}

TEST(PairingQr, ParsingTakesWhatTheDesktopWritesAndRefusesTheRest) {
    const std::string key = crypto::b64(Bytes(32, 9));
    const std::string id = "3F2A9C1E-0000-4000-8000-000000000001";
    const std::string qr = build_qr(id, key, key, "012345", "B\xc3\xbcro & Mac", "linux");
    // Whitespace around the text is dropped, and the upper-case id comes back in lower case, so
    // the same device compares equal as a string however its id was written.
    auto t = parse_qr("  " + qr + "\n");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->device_id, "3f2a9c1e-0000-4000-8000-000000000001");
    EXPECT_EQ(t->sign_pub, key);
    EXPECT_EQ(t->code, "012345");
    EXPECT_EQ(t->name, "B\xc3\xbcro & Mac");
    EXPECT_EQ(t->platform, Platform::Linux);

    // The base holds the id and the two keys; the code has to be added for it to parse. Name and
    // platform are optional, and unknown keys such as zz are ignored.
    const std::string base = "kivo-join:1?d=" + id + "&p=" + key + "&x=" + key;
    auto ok = parse_qr(base + "&c=000001&zz=1&c=999999");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->code, "999999") << "a repeated key: the last value wins";
    EXPECT_EQ(ok->platform, Platform::Macos);
    EXPECT_EQ(ok->name, "");
    // The two fallbacks differ: without the key o the platform was Macos above, while a value that
    // is not recognised, like "toaster", gives Ios.
    EXPECT_EQ(parse_qr(base + "&c=000001&o=ios")->platform, Platform::Ios);
    EXPECT_EQ(parse_qr(base + "&c=000001&o=toaster")->platform, Platform::Ios);
    // Each plus becomes a space and the ends are then trimmed, so " a b " turns into "a b".
    EXPECT_EQ(parse_qr(base + "&c=000001&n=+a+b+")->name, "a b");
    // An overlong name is cut to 100, not refused. The cut follows decoding, so the escapes in the
    // next case, six characters for one letter, do not count towards the limit.
    EXPECT_EQ(parse_qr(base + "&c=000001&n=" + std::string(150, 'x'))->name.size(), 100u);
    EXPECT_EQ(parse_qr(base + "&c=000001&n=" + pct_encode(std::string(101, 'x') + "\xc3\xbc"))->name,
              std::string(100, 'x'));

    // Some of these differ from a valid text by very little: a trailing "&" leaves an empty pair,
    // one extra "=" spoils a key, and a key of 31 bytes is valid base64 but too short.
    const std::string refused[] = {
        "kivo-join:1?",
        base + "&c=12345",
        base + "&c=12a456",
        base + "&c=123456&",
        base + "&c=123456&n=%G1",
        "kivo-join:2?d=" + id + "&p=" + key + "&x=" + key + "&c=123456",
        "kivo-join:1?d=not-a-uuid&p=" + key + "&x=" + key + "&c=123456",
        "kivo-join:1?d=" + id + "&p=" + key + "=&x=" + key + "&c=123456",
        "kivo-join:1?d=" + id + "&p=" + crypto::b64(Bytes(31, 1)) + "&x=" + key + "&c=123456",
        "kivo-join:1?d=" + id + "&p=" + key + "&c=123456",
    };
    // One error stands for every refusal here, so a caller cannot learn from it which part was
    // wrong.
    for (const auto& r : refused) EXPECT_EQ(parse_qr(r).error(), CoreError::invalid_input("kein kivo-Kopplungscode")) << r;
}
