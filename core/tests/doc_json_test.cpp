// Byte-exact forms and strict reading of the stored documents.

#include <gtest/gtest.h>

#include "model/doc_json.h"
#include "test_support.h"

using namespace kivo::model;

namespace {

// T cannot be deduced from the text, so callers name it. On failure the test is marked failed and
// a default document is returned, which lets the remaining checks run.
template <typename T>
T parse_ok(const std::string& text) {
    auto r = parse_doc<T>(text);
    EXPECT_TRUE(r.ok()) << text << " -> " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : T{};
}

// The expectation sits in here, so a caller that ignores the returned text still checks the
// refusal. If the text parses after all, the result is empty.
template <typename T>
std::string parse_fails(const std::string& text) {
    auto r = parse_doc<T>(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? "" : r.error();
}

}  // namespace

TEST(DocJson, FreshLocalDocPrettyForm) {
    LocalDoc d = LocalDoc::make("dev-1");
    // Two spaces per level, a space after each colon and no newline at the end. Empty maps stay on
    // one line as {}, and absent optionals of this document are written as null.
    EXPECT_EQ(to_json_text(d, true),
              "{\n"
              "  \"schema\": 1,\n"
              "  \"device_id\": \"dev-1\",\n"
              "  \"account_id\": null,\n"
              "  \"emergency\": {},\n"
              "  \"clock\": null,\n"
              "  \"last_global_bypass_at\": null,\n"
              "  \"vop_drafts\": {}\n"
              "}");
    // The compact form has the same keys in the same order, without any whitespace.
    EXPECT_EQ(doc_bytes(d),
              R"({"schema":1,"device_id":"dev-1","account_id":null,"emergency":{},"clock":null,"last_global_bypass_at":null,"vop_drafts":{}})");
}

TEST(DocJson, NestedPrettyFormIndentsPerLevel) {
    ConfigDoc c;
    c.version = 3;
    ProfileRec p;
    p.id = "p1";
    p.name = "Work";
    p.icon = "briefcase";
    p.color = "blue";
    p.device_ids = {"d1"};
    // The third member is absent and leaves no trace in the output, unlike max_duration_min, which
    // is written as null. The two kinds of optional must not be mixed up, or the bytes change.
    p.per_device["d1"] = PerDevice{{"firefox"}, {}, std::nullopt};
    c.profiles.push_back(p);
    // Each object or list adds two spaces: profile fields stand at 6, the device entry at 8, its
    // lists at 10 and "firefox" at 12. The false deleted flag of the profile is not written.
    EXPECT_EQ(to_json_text(c, true),
              "{\n"
              "  \"schema\": 1,\n"
              "  \"version\": 3,\n"
              "  \"devices\": [],\n"
              "  \"profiles\": [\n"
              "    {\n"
              "      \"id\": \"p1\",\n"
              "      \"name\": \"Work\",\n"
              "      \"icon\": \"briefcase\",\n"
              "      \"color\": \"blue\",\n"
              "      \"device_ids\": [\n"
              "        \"d1\"\n"
              "      ],\n"
              "      \"per_device\": {\n"
              "        \"d1\": {\n"
              "          \"apps\": [\n"
              "            \"firefox\"\n"
              "          ],\n"
              "          \"domains\": []\n"
              "        }\n"
              "      },\n"
              "      \"max_duration_min\": null,\n"
              "      \"strictness\": \"normal\",\n"
              "      \"updated_at\": 0\n"
              "    }\n"
              "  ],\n"
              "  \"vops\": []\n"
              "}");
}

TEST(DocJson, OptionalKindsAreWrittenAsTheirKindSays) {
    struct Case {
        const char* what;
        std::string compact;
        std::string expected;
    };
    // This record has no sign_pub and is not deleted, so both keys are left out. The copy below
    // sets both, which shows where they go in the key order.
    DeviceRec dev{"d1", "Mac", "macos", std::nullopt, 5, false};
    DeviceRec deleted = dev;
    deleted.deleted = true;
    deleted.sign_pub = "AAAA";
    // An absent profile_id is written as null, but absent reason and until disappear. The second
    // event has all three set.
    Event ev{"e1", EventType::ClockTampered, std::nullopt, "d1", 9, std::nullopt, std::nullopt};
    Event ev_full{"e2", EventType::EmergencyPause, "p1", "d1", 9, "why", 99};
    EmergencyRec em;
    // Only the session and the ticket are set. The other emergency fields still appear, with their
    // default values, as does the null paused_until.
    em.session = 4;
    em.ticket = TicketRec{TicketKind::End, 1, 2, 3};
    VopRec vop{"V1", "tag", std::nullopt, "04AB", 7, 8, false, "MAC"};
    ConfigDoc c1;
    c1.devices = {dev, deleted};
    c1.vops = {vop};
    EventsDoc evs;
    evs.events = {ev, ev_full};
    PeersDoc peers;
    // In a peer record every absent optional is left out, so an empty one becomes {}.
    peers.peers["x"] = PeerRec{};
    peers.peers["y"] = PeerRec{"c", std::nullopt, 1, std::nullopt, "boom"};
    LocalDoc local = LocalDoc::make("d1");
    local.emergency["p1"] = em;
    // Inside the clock mark the absent mono is written as null, so here the key stays.
    local.clock = ClockMark{10, std::nullopt, 12};

    std::vector<Case> cases = {
        {"devices and vops", doc_bytes(c1),
         R"({"schema":1,"version":0,"devices":[{"id":"d1","name":"Mac","platform":"macos","updated_at":5},)"
         R"({"id":"d1","name":"Mac","platform":"macos","sign_pub":"AAAA","updated_at":5,"deleted":true}],"profiles":[],)"
         R"("vops":[{"id":"V1","label":"tag","profile_id":null,"uid":"04AB","created_at":7,"updated_at":8,"shared_mac":"MAC"}]})"},
        {"events", doc_bytes(evs),
         R"({"schema":1,"events":[{"id":"e1","type":"clock_tampered","profile_id":null,"device_id":"d1","at":9},)"
         R"({"id":"e2","type":"emergency_pause","profile_id":"p1","device_id":"d1","at":9,"reason":"why","until":99}]})"},
        {"peers", doc_bytes(peers), R"({"schema":1,"peers":{"x":{},"y":{"acked_config":"c","last_ok_at":1,"last_error":"boom"}}})"},
        {"local with emergency and clock", doc_bytes(local),
         R"({"schema":1,"device_id":"d1","account_id":null,"emergency":{"p1":{"session":4,"pauses_used":0,"paused_until":null,)"
         R"("ticket":{"kind":"end","requested_at":1,"ready_at":2,"expires_at":3},"tamper_voided":false,"ticket_expired":false,)"
         R"("bypass_reported":false}},"clock":{"wall":10,"mono":null,"trusted":12},"last_global_bypass_at":null,"vop_drafts":{}})"},
    };
    // EXPECT lets the loop go on, so one run names every form that differs.
    for (const auto& c : cases) EXPECT_EQ(c.compact, c.expected) << c.what;
}

TEST(DocJson, MapKeysInByteOrderAndTextEscapes) {
    StateDoc s;
    // The last key is one two-byte UTF-8 character. Its first byte, 0xC3, comes after every ASCII
    // letter when bytes are compared as unsigned; compared as signed values it would come first.
    for (const char* k : {"b", "B", "a", "\xc3\xa9"}) s.profiles[k] = ProfileState{true, 1, "d", std::nullopt};
    std::string bytes = doc_bytes(s);
    // The pattern includes the colon and the opening brace, so it finds a key with its object and
    // not the same letter in some other string.
    auto pos = [&](const std::string& k) { return bytes.find("\"" + k + "\":{"); };
    // Byte order puts capitals first: B is 0x42, a is 0x61 and b is 0x62, whatever order the keys
    // were inserted in.
    EXPECT_LT(pos("B"), pos("a"));
    EXPECT_LT(pos("a"), pos("b"));
    EXPECT_LT(pos("b"), pos("\xc3\xa9"));

    Event e{"id", EventType::BlockEnd, std::nullopt, "d", 0, std::string("line\nbreak \xc3\xa9 / \"q\" \\ \t\x01\x1f"), std::nullopt};
    std::string text = to_json_text(e, false);
    EXPECT_NE(text.find(R"("reason":"line\nbreak )" "\xc3\xa9" R"( / \"q\" \\ \t\u0001\u001f")"), std::string::npos) << text;
    // The event is wrapped in a document of its own to be read back, which proves that each escape
    // also decodes to the byte it came from.
    EXPECT_EQ(parse_ok<EventsDoc>("{\"events\":[" + text + "]}").events.at(0), e);
}

TEST(DocJson, LocalBytesWithoutClockIgnoreOnlyTheMark) {
    LocalDoc a = LocalDoc::make("d");
    // The copy is taken before either mark is set, so the clock is the one thing in which the two
    // documents differ.
    LocalDoc b = a;
    a.clock = ClockMark{1, 2, 3};
    b.clock = ClockMark{4, std::nullopt, std::nullopt};
    EXPECT_EQ(local_bytes_without_clock(a), local_bytes_without_clock(b));
    // The full bytes do differ, so the equality above comes from leaving out the mark and not from
    // two equal documents.
    EXPECT_NE(doc_bytes(a), doc_bytes(b));
    EXPECT_TRUE(a.clock.has_value()) << "the document itself keeps its mark";
}

TEST(DocJson, MissingKeysTakeDefaultsAndAreWrittenBack) {
    // The profile has just the keys it cannot do without; leaving out its icon, for one, makes the
    // document unreadable.
    auto c = parse_ok<ConfigDoc>(R"({"profiles":[{"id":"p","name":"n","icon":"i","color":"c","device_ids":[]}]})");
    ASSERT_EQ(c.profiles.size(), 1u);
    const ProfileRec& p = c.profiles[0];
    EXPECT_TRUE(p.per_device.empty());
    EXPECT_FALSE(p.max_duration_min);
    EXPECT_EQ(p.strictness, "normal");
    EXPECT_EQ(p.updated_at, 0);
    EXPECT_FALSE(p.deleted);
    EXPECT_EQ(c.schema, 1u);
    // Defaults become explicit once written, so reading and writing a short document makes it
    // longer. The false deleted flag is again left out.
    EXPECT_EQ(doc_bytes(c),
              R"({"schema":1,"version":0,"devices":[],"profiles":[{"id":"p","name":"n","icon":"i","color":"c","device_ids":[],)"
              R"("per_device":{},"max_duration_min":null,"strictness":"normal","updated_at":0}],"vops":[]})");

    // Another schema number is neither refused nor replaced by the default 1; it is read and
    // written back as 7.
    EXPECT_EQ(parse_ok<StateDoc>(R"({"schema":7})").schema, 7u);
    EXPECT_EQ(doc_bytes(parse_ok<StateDoc>(R"({"schema":7})")), R"({"schema":7,"version":0,"profiles":{}})");
    // Missing and null both give an absent optional.
    auto l = parse_ok<LocalDoc>(R"({"device_id":"d","account_id":null,"clock":null})");
    EXPECT_FALSE(l.account_id);
    EXPECT_FALSE(l.clock);
}

TEST(DocJson, UnknownKeysAreSkippedAndDropped) {
    auto s = parse_ok<StateDoc>(R"({"extra":{"deep":[1,2,{"x":null}]},"profiles":{"p":{"active":true,"changed_at":1,"changed_by":"d","new":1}}})");
    // Unknown keys are gone at both levels, so writing a document back loses what this reader does
    // not know. The absent vop_id, by contrast, is added as null.
    EXPECT_EQ(doc_bytes(s), R"({"schema":1,"version":0,"profiles":{"p":{"active":true,"changed_at":1,"changed_by":"d","vop_id":null}}})");
}

TEST(DocJson, UnreadableDocuments) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Cases about a single bad field carry a valid device_id, so that its absence cannot be the
    // reason for the refusal. The overflow numbers are the first that no longer fit: 4294967296 is
    // 2^32, and 9223372036854775808 is 2^63.
    const std::vector<Case> local_cases = {
        {"empty", ""},
        {"truncated", "{"},
        {"not an object", "[]"},
        {"a string", "\"x\""},
        {"null", "null"},
        {"two values", "{\"device_id\":\"d\"} {}"},
        {"byte-order mark before the value", "\xEF\xBB\xBF{\"device_id\":\"d\"}"},
        {"byte-order mark after whitespace", " \xEF\xBB\xBF{\"device_id\":\"d\"}"},
        {"missing device_id", "{}"},
        {"duplicate key", R"({"device_id":"d","device_id":"e"})"},
        {"duplicate nested key", R"({"device_id":"d","emergency":{"p":{"session":1,"session":2}}})"},
        {"emergency without session", R"({"device_id":"d","emergency":{"p":{}}})"},
        {"ticket without requested_at", R"({"device_id":"d","emergency":{"p":{"session":1,"ticket":{"kind":"end","ready_at":1}}}})"},
        {"unknown ticket kind", R"({"device_id":"d","emergency":{"p":{"session":1,"ticket":{"kind":"x","requested_at":1,"ready_at":1}}}})"},
        {"negative uint32", R"({"schema":-1,"device_id":"d"})"},
        {"uint32 overflow", R"({"schema":4294967296,"device_id":"d"})"},
        {"float in integer field", R"({"schema":1.0,"device_id":"d"})"},
        {"exponent in integer field", R"({"schema":1e0,"device_id":"d"})"},
        {"int64 overflow", R"({"device_id":"d","last_global_bypass_at":9223372036854775808})"},
        {"null for a non-optional field", R"({"device_id":"d","emergency":{"p":{"session":1,"pauses_used":null}}})"},
        {"wrong type", R"({"device_id":5})"},
        {"invalid utf-8", "{\"device_id\":\"\xff\"}"},
    };
    for (const auto& c : local_cases) {
        std::string e = parse_fails<LocalDoc>(c.text);
        EXPECT_FALSE(e.empty()) << c.what;
        // Some inputs contain bytes such as 0xFF, and the error text must not pass them on:
        // printable ASCII from 0x20 to 0x7E is all it may hold.
        for (unsigned char ch : e) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << c.what << ": error text must be clean ASCII: " << e;
    }
    const std::vector<Case> other_cases = {
        {"profile without icon", R"({"profiles":[{"id":"p","name":"n","color":"c","device_ids":[]}]})"},
        {"vop without created_at", R"({"vops":[{"id":"v","label":"l"}]})"},
        {"negative version", R"({"version":-1})"},
    };
    for (const auto& c : other_cases) parse_fails<ConfigDoc>(c.text);
    // Whitespace may surround the value, including after it, while a second value after it is
    // refused in the cases above.
    EXPECT_EQ(parse_ok<LocalDoc>(" \t\r\n{\"device_id\":\"d\"}\n ").device_id, "d") << "whitespace around is fine";
    // The profile state lacks changed_by. The same entry with that key is accepted in the test for
    // unknown keys.
    parse_fails<StateDoc>(R"({"profiles":{"p":{"active":true,"changed_at":1}}})");
    parse_fails<EventsDoc>(R"({"events":[{"id":"e","type":"block_begin","device_id":"d","at":1}]})");
}

namespace {

// `levels` nested values under an unknown key of a local document, which thus has one more level.
std::string local_with_nesting(size_t levels, bool objects) {
    std::string open, close;
    // Both strings grow in step, so what is opened is closed again. Two levels give [[]] as arrays
    // and {"a":{"a":1}} as objects.
    for (size_t i = 0; i < levels; ++i) {
        open += objects ? "{\"a\":" : "[";
        close += objects ? "}" : "]";
    }
    // The innermost object has a key waiting for its value, whereas the innermost array may stay
    // empty.
    if (objects) open += "1";
    return R"({"device_id":"d","x":)" + open + close + "}";
}

}  // namespace

TEST(DocJson, NestingIsCappedAtItsLimit) {
    for (bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        // The document itself is one level, so 63 nested values reach exactly 64 and are still
        // read. One more, on the next line, makes 65 and is refused.
        EXPECT_EQ(parse_ok<LocalDoc>(local_with_nesting(kMaxJsonDepth - 1, objects)).device_id, "d");
        EXPECT_EQ(parse_fails<LocalDoc>(local_with_nesting(kMaxJsonDepth, objects)), "nesting deeper than 64 levels");
        // Far past the limit the error is the same, so the reader stops at the cap however deep
        // the text goes on.
        EXPECT_EQ(parse_fails<LocalDoc>(local_with_nesting(100'000, objects)), "nesting deeper than 64 levels");
    }
    // Levels closed again do not count: depth, not the number of nested values.
    std::string wide = R"({"device_id":"d","x":[)";
    // Each element reaches exactly the limit: the outer document, its list, the element's own.
    for (size_t i = 0; i < 1000; ++i) wide += std::string(i ? "," : "") + local_with_nesting(kMaxJsonDepth - 3, i % 2);
    // Each element opens 62 levels, its own object and 61 inside it, below the document and the
    // list, which makes 64. A thousand elements open 62,000 levels in all, so a counter that did
    // not go down at each closing bracket would refuse this text.
    EXPECT_EQ(parse_ok<LocalDoc>(wide + "]}").device_id, "d");
}

TEST(DocJson, ANestingBombIsRefusedBeforeItIsBuilt) {
    // 4 << 20 is 4,194,304 opening brackets. The text is built before the measurement starts and
    // handed on by reference, so its own 4 MiB are not part of the growth.
    const std::string bomb(4 << 20, '[');
    std::string error;
    // The growth of the peak is measured, not the memory in use afterwards, so a tree that was
    // built and freed again would still show. The limit below, 8192 KiB, is 8 MiB.
    const long grown = kivo::test::peak_rss_growth_kib([&] { error = parse_fails<ConfigDoc>(bomb); });
    EXPECT_EQ(error, "nesting deeper than 64 levels");
    // Built level by level, four million arrays would take hundreds of megabytes.
    EXPECT_LT(grown, 8192) << "KiB";
}

TEST(DocJson, IntegerLimitsRoundTrip) {
    auto l = parse_ok<LocalDoc>(R"({"device_id":"d","last_global_bypass_at":-9223372036854775808,"clock":{"wall":9223372036854775807}})");
    // The lowest value has a magnitude one greater than INT64_MAX, so a reader that took the
    // digits as a positive int64 and then negated them would refuse it.
    EXPECT_EQ(*l.last_global_bypass_at, INT64_MIN);
    EXPECT_EQ(l.clock->wall, INT64_MAX);
    // The version is unsigned and 64 bits wide; its largest value fits neither an int64 nor,
    // exactly, a double.
    auto c = parse_ok<ConfigDoc>(R"({"version":18446744073709551615})");
    EXPECT_EQ(c.version, UINT64_MAX);
    EXPECT_EQ(parse_ok<ConfigDoc>(doc_bytes(c)).version, UINT64_MAX);
}

TEST(DocJson, LookupsSkipTombstones) {
    ConfigDoc c;
    ProfileRec dead;
    dead.id = "p";
    dead.name = "dead";
    dead.deleted = true;
    ProfileRec live = dead;
    live.name = "live";
    live.deleted = false;
    // The deleted record comes first under the same id, so the lookup has to go on past it and not
    // stop at the first match.
    c.profiles = {dead, live};
    ASSERT_NE(c.profile("p"), nullptr);
    EXPECT_EQ(c.profile("p")->name, "live");
    // Removing the last entry leaves just the deleted record. Both lookups must then find nothing,
    // the one for changing a profile included, or a change could land in a deleted record.
    c.profiles.pop_back();
    EXPECT_EQ(c.profile("p"), nullptr);
    EXPECT_EQ(c.profile_mut("p"), nullptr);
}
