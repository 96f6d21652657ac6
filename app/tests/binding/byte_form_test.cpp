// The app's writers and readers of the byte form: the exact bytes of the cases that are easy to get
// wrong, and every way a reader refuses what the core sent.

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

#include "bridge_internal_error.h"
#include "byte_form.h"
#include "record_codec.h"
#include "record_hash.h"

namespace kivo::app {
namespace {

using Case = BridgeInternalError::Case;

// The cast lets the shifts work on the two's complement bits, so -1 becomes FF FF FF FF. The
// expected bytes come from these helpers and not from ByteWriter, the code under test.
Bytes be32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
            static_cast<uint8_t>(u)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The length counts bytes, not characters: "p1" becomes 0, 0, 0, 2, 'p', '1'.
Bytes text(const std::string& s) { return cat({be32(static_cast<int32_t>(s.size())), Bytes(s.begin(), s.end())}); }

// Decodes bytes that must be refused and returns the kind of the refusal. Only BridgeInternalError
// is caught; another exception leaves the function and fails the calling test.
template <typename T>
Case failureOf(const Bytes& bytes) {
    try {
        (void)decode<T>(bytes);
    } catch (const BridgeInternalError& e) {
        return e.kind();
    }
    // ADD_FAILURE records the failure without returning, which a function with a result needs. The
    // corePanic after it only fills the return value; no row below expects it.
    ADD_FAILURE() << "the bytes were accepted";
    return Case::corePanic;
}

TEST(ByteForm, ProfileWithoutMaximumPutsStrictnessRightAfterTheAbsentMarker) {
    Profile p{.id = "p1",
              .name = "N",
              .icon = "i",
              .color = "#000000",
              .deviceIds = {"d"},
              .strictness = Strictness::strict,
              .apps = {},
              .domains = {"x.org"}};
    // The single 0 byte is the absent maximum, and the 3 for strict follows with no padding or
    // default in between. The empty apps list still takes four bytes, its count of 0.
    const Bytes expected = cat({text("p1"),
                                text("N"),
                                text("i"),
                                text("#000000"),
                                be32(1),
                                text("d"),
                                {0},
                                be32(3),
                                be32(0),
                                be32(1),
                                text("x.org")});
    EXPECT_EQ(encode(p), expected);
    EXPECT_EQ(decode<Profile>(expected), p);
}

TEST(ByteForm, EnumerationsCrossAsCaseNumbersWithTheirFields) {
    // A case is a four-byte number followed by its fields, so a case without fields is those four
    // bytes alone.
    EXPECT_EQ(encode(ChipOwnership::empty()), be32(1));
    EXPECT_EQ(encode(ChipOwnership::foreign()), be32(4));
    EXPECT_EQ(encode(ChipOwnership::ownKnown("v", "L")), cat({be32(2), text("v"), text("L")}));
    // Enumerations nest: case 3, a 0 byte for the absent optional, then the failure with its own
    // case number 8, then the text.
    EXPECT_EQ(encode(LanOutcome::failed(std::nullopt, LanFailure::closed, "gone")),
              cat({be32(3), {0}, be32(8), text("gone")}));
    // Eight different bytes, so a wrong byte order in the 64-bit field would show.
    EXPECT_EQ(encode(CoreError::UnlockNotReady(0x0102030405060708)), cat({be32(4), {1, 2, 3, 4, 5, 6, 7, 8}}));
    EXPECT_EQ(encode(Platform::linux), be32(5));
}

TEST(ByteForm, TicketsAndActiveProfilesReadTheirOptionalFields) {
    // Seven zero bytes and the 9 together form one big-endian 64-bit integer, which is read as
    // readyAt = 9. The last 0 is the absent marker of expiresAt.
    const Bytes pause = cat({text("p"), be32(1), Bytes(8, 0), Bytes(7, 0), {9}, {0}});
    const UnlockTicket t = decode<UnlockTicket>(pause);
    EXPECT_EQ(t.kind, EmergencyKind::pause);
    EXPECT_EQ(t.readyAt, 9);
    EXPECT_FALSE(t.expiresAt.has_value());

    // pauses_left 0 is "no pause left", distinct from absent (unlimited).
    const Bytes active = cat({text("p"), Bytes(8, 0), {0}, {0}, {0}, {1}, be32(0)});
    // Marker 1 followed by a zero count gives an optional holding 0; an absent optional would
    // compare unequal to it.
    EXPECT_EQ(decode<ActiveProfile>(active).pausesLeft, std::optional<uint32_t>(0));
}

TEST(ByteForm, MapsAreReadWhateverTheirEntryOrder) {
    // Both buffers hold a=1 and d=2, in opposite order. The count of 2 is the number of pairs, not
    // of the four texts.
    const Bytes ab = cat({text("_kivo._tcp"), text("n"), be32(2), text("a"), text("1"), text("d"), text("2")});
    const Bytes ba = cat({text("_kivo._tcp"), text("n"), be32(2), text("d"), text("2"), text("a"), text("1")});
    EXPECT_EQ(decode<LanAdvertisement>(ab), decode<LanAdvertisement>(ba));
    EXPECT_TRUE(decode<LanAdvertisement>(cat({text("s"), text("n"), be32(0)})).txt.empty());
}

TEST(ByteForm, AnyNonZeroBooleanByteIsTrue) {
    // The 7 stands where finished is read; a reader that compared the byte with 1 would answer
    // false.
    const Bytes step = cat({be32(0), {7}, {0}});
    EXPECT_TRUE(decode<LanStep>(step).finished);
}

TEST(ByteForm, ReadersRefuseMalformedBytes) {
    struct Row {
        const char* what;
        std::function<Case()> read;
        Case expected;
    };
    // Each row keeps its decode in a function, so nothing is read until the loop below runs it and
    // can name the row that failed.
    const std::vector<Row> rows = {
        {"optional marker 2", [] { return failureOf<std::optional<std::string>>({2}); }, Case::unexpectedOptionalTag},
        {"marker 2 inside a record",
         [] {
             // Two good texts come first, so the refusal has to come out of a field in the middle
             // of a record.
             return failureOf<Vop>(cat({text("v"), text("l"), {2}}));
         },
         Case::unexpectedOptionalTag},
        {"CoreError case 0", [] { return failureOf<CoreError>(be32(0)); }, Case::unexpectedEnumCase},
        {"CoreError case 11", [] { return failureOf<CoreError>(be32(11)); }, Case::unexpectedEnumCase},
        {"Platform case 7",
         [] {
             return failureOf<Device>(cat({text("d"), text("n"), be32(7)}));
         },
         Case::unexpectedEnumCase},
        {"negative case", [] { return failureOf<ScanOutcome>(be32(-1)); }, Case::unexpectedEnumCase},
        {"empty buffer", [] { return failureOf<Config>({}); }, Case::bufferOverflow},
        {"text longer than the buffer",
         [] {
             // The length announces five bytes but two follow.
             return failureOf<std::string>(cat({be32(5), {'a', 'b'}}));
         },
         Case::bufferOverflow},
        {"truncated integer",
         [] {
             return failureOf<EmergencyPolicy>({0, 0, 0, 0});
         },
         Case::bufferOverflow},
        {"negative length", [] { return failureOf<Bytes>(be32(-1)); }, Case::bufferOverflow},
        {"huge list count", [] { return failureOf<std::vector<std::string>>(be32(0x7fffffff)); }, Case::bufferOverflow},
        {"one byte left over",
         [] {
             // The case number alone would be a valid value. The byte after it is what gets
             // refused: decode must use up its whole input.
             return failureOf<EmergencyKind>(cat({be32(1), {0}}));
         },
         Case::incompleteData},
        {"a second value",
         [] {
             return failureOf<std::string>(cat({text("a"), text("b")}));
         },
         Case::incompleteData},
    };
    for (const auto& row : rows) EXPECT_EQ(row.read(), row.expected) << row.what;
}

TEST(ByteForm, TextsAreDecodedLossily) {
    // A lone continuation byte, a truncated three-byte sequence, an encoded surrogate, an overlong
    // form: each maximal malformed part becomes one U+FFFD.
    const Bytes bad = {'a', 0x80, 'b', 0xE2, 0x82, 'c', 0xED, 0xA0, 0x80, 0xC0, 0xAF, 'd'};
    // The length prefix counts the 12 malformed bytes, not the longer repaired text. After 'c'
    // come five replacements: three for the surrogate's bytes, two for the overlong form. E2 82 is
    // the start of a valid sequence and so gives just one. The literal is split because a hex
    // escape takes in every hex digit after it, and "\xBDb" would swallow the 'b'.
    EXPECT_EQ(decode<std::string>(cat({be32(static_cast<int32_t>(bad.size())), bad})),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
              "d");
    const std::string good = "Grüße \xF0\x9F\x94\x92";
    EXPECT_EQ(decodeUtf8Lossy(good), good);
}

TEST(ByteForm, MalformedBytesAreFoundWhereverTheyStandInLongAsciiRuns) {
    // ASCII is recognised a word at a time: a malformed or multi-byte sequence in a short text, at
    // either edge of a word, inside it and in the last, overlapping word must still be seen.
    const std::string r = "\xEF\xBF\xBD";
    // The position of the bad byte is what varies: in "abcdefg\x80hijklmnop" it is at index 7, the
    // last of the first eight bytes, and in "abcdefgh\x80" at index 8, the first one after them.
    // Inputs without malformed bytes must come back unchanged.
    const struct {
        std::string in, out;
    } rows[] = {
        {"", ""},
        {"a\x80", "a" + r},
        {"abc", "abc"},
        {"abcd\xC3\xA9", "abcd\xC3\xA9"},
        {"abcde\x80", "abcde" + r},
        {"\x80" "bcdef", r + "bcdef"},
        {"abcdefgh", "abcdefgh"},
        {"abcdefghi\xFF", "abcdefghi" + r},
        {"abcdefghijklmnopq", "abcdefghijklmnopq"},
        {"abcdefgh\x80", "abcdefgh" + r},
        {"abcdefg\x80hijklmnop", "abcdefg" + r + "hijklmnop"},
        {"\xFF" "bcdefghijklmnop", r + "bcdefghijklmnop"},
        {"abcdefghijklmnop\xE2\x82", "abcdefghijklmnop" + r},
        {"abcdefgh\xC3\xA9ijklmnop\xC0", "abcdefgh\xC3\xA9ijklmnop" + r},
        {"abcdefg\xF0\x9F\x94\x92hijklmnopqrstuvw", "abcdefg\xF0\x9F\x94\x92hijklmnopqrstuvw"},
        {"abcdefghijklmno\xED\xA0\x80xyz", "abcdefghijklmno" + r + r + r + "xyz"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(decodeUtf8Lossy(row.in), row.out) << row.in;
        const Bytes bytes(row.in.begin(), row.in.end());
        // The same text once more through the reader, where it starts behind a four-byte length
        // instead of at the start of its own string.
        EXPECT_EQ(decode<std::string>(cat({be32(static_cast<int32_t>(bytes.size())), bytes})), row.out) << row.in;
    }
}

TEST(ByteForm, ListsOfEveryLengthAreReadWhole) {
    // Lists are read into room made up front from the count, capped by the bytes there are.
    for (int n : {0, 1, 2, 3, 50}) {
        std::vector<std::string> texts;
        Bytes bytes = be32(n);
        for (int i = 0; i < n; ++i) {
            // Numbered texts differ from each other, so an entry read twice, skipped or out of
            // order would show.
            texts.push_back("t" + std::to_string(i));
            const Bytes t = text(texts.back());
            bytes.insert(bytes.end(), t.begin(), t.end());
        }
        EXPECT_EQ(decode<std::vector<std::string>>(bytes), texts) << n;
        // Replaces the leading count by n + 1 over the same entries. All n entries can be read
        // before the bytes run out, and the reader must then refuse instead of returning a shorter
        // list. For n = 0 that is a count of 1 with nothing behind it.
        EXPECT_EQ(failureOf<std::vector<std::string>>(cat({be32(n + 1), Bytes(bytes.begin() + 4, bytes.end())})),
                  Case::bufferOverflow)
            << n;
    }
}

TEST(ByteForm, TextsTheAppSendsAreWellFormed) {
    ByteWriter w;
    w.text(std::string("x\xFFy"));
    // The replacement has to happen before the length is written: three bytes go in, and five are
    // sent with a length of 5.
    EXPECT_EQ(w.data(), text("x\xEF\xBF\xBDy"));
}

TEST(Records, EqualityAndHashingCoverEveryField) {
    PeerStatus a{.deviceId = "d", .name = "n", .platform = Platform::macos, .listens = true, .inSync = true};
    PeerStatus b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<PeerStatus>{}(a), std::hash<PeerStatus>{}(b));
    // Only lastError changes, so the two checks below fail if either the comparison or the hash
    // leaves that field out.
    b.lastError = "late";
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<PeerStatus>{}(a), std::hash<PeerStatus>{}(b));

    // Four values go in and three stay, since the two UnlockNotReady(1) are equal. The
    // InvalidInput pair differs only in its text, so the case number alone must not decide
    // equality.
    std::unordered_set<CoreError> errors{CoreError::InvalidInput("a"), CoreError::InvalidInput("b"),
                                         CoreError::UnlockNotReady(1), CoreError::UnlockNotReady(1)};
    EXPECT_EQ(errors.size(), 3u);
    // The two synced outcomes differ only in their flag, which must keep them apart.
    std::unordered_set<LanOutcome> outcomes{LanOutcome::synced("p", true), LanOutcome::synced("p", false),
                                            LanOutcome::paired("p")};
    EXPECT_EQ(outcomes.size(), 3u);
}

}  // namespace
}  // namespace kivo::app
