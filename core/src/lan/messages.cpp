/*
 * Converts messages to JSON text and back. For writing, std::visit selects one lambda per message
 * type, and object() supplies the braces and "t" around its fields. For reading, read() parses the
 * text and runs a lambda that builds the struct chosen by "t", with every exception turned into an
 * empty result. The two pairing payloads go through the same JsonWriter and read() but carry no
 * "t", because each is expected at one known point. Key names are spelled separately in writer and
 * reader, so a change has to be made in both.
 */
#include "lan/messages.h"

#include <exception>

#include "model/doc_json.h"
#include "model/json_reader.h"
#include "model/json_writer.h"

namespace kivo::lan {

using model::Json;
using model::JsonWriter;
using model::ObjReader;

namespace {

// Merges the call operators of several lambdas into one overload set, so std::visit picks the
// lambda by the type held. A message type added to a variant without a lambda here fails to
// compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas given.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

void field(JsonWriter& w, const char* key, std::string_view value) {
    w.key(key);
    w.string(value);
}

void field(JsonWriter& w, const char* key, uint64_t value) {
    w.key(key);
    w.u64(value);
}

// Writes {"t": kind, ...} with the fields that `body` adds.
template <typename F>
std::string object(const char* kind, F&& body) {
    std::string out;
    out.reserve(128);
    JsonWriter w(out, /*pretty=*/false);
    w.begin_object();
    field(w, "t", kind);
    body(w);
    w.end_object();
    return out;
}

// Runs a reader over the parsed text; every refusal (bad JSON, a repeated key, a wrong type or
// width, a missing field) is none. Peer input must never escape as an exception.
template <typename T, typename F>
std::optional<T> read(std::string_view text, F&& reader) {
    // Parsing and reading both belong inside the try, since either may throw on peer input.
    try {
        Json v = model::parse_json(text);
        // An empty result from the reader passes through unchanged, so callers cannot tell an
        // unknown kind from malformed text.
        return reader(v);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A number too wide for the field is refused, not cut down, so 4294967297 cannot pass for version
// 1.
uint32_t req_u32(const ObjReader& r, const char* key) { return model::as_u32(r.required(key), key); }
uint64_t req_u64(const ObjReader& r, const char* key) { return model::as_u64(r.required(key), key); }

}  // namespace

// Auth with s = "x" becomes {"t":"auth","s":"x"}. ErrorMsg belongs to both variants, so a caller
// has to pass a Plain or a Msg; a bare ErrorMsg would make the overloads ambiguous.
std::string to_json(const Plain& m) {
    return std::visit(
        Overloaded{
            [](const Hello& h) {
                return object("hello", [&](JsonWriter& w) {
                    field(w, "v", uint64_t{h.v});
                    field(w, "d", h.d);
                    field(w, "n", h.n);
                    field(w, "e", h.e);
                    // An unset optional leaves its key out entirely. The initiator's hello carries
                    // "a" without "s", the responder's "s" without "a".
                    if (h.a) field(w, "a", *h.a);
                    if (h.s) field(w, "s", *h.s);
                });
            },
            [](const Auth& a) { return object("auth", [&](JsonWriter& w) { field(w, "s", a.s); }); },
            [](const Pair& p) {
                return object("pair", [&](JsonWriter& w) {
                    field(w, "v", uint64_t{p.v});
                    field(w, "d", p.d);
                    field(w, "to", p.to);
                    field(w, "e", p.e);
                    field(w, "c", p.c);
                });
            },
            [](const PairOk& p) { return object("pair_ok", [&](JsonWriter& w) { field(w, "c", p.c); }); },
            [](const PairErr& p) { return object("pair_err", [&](JsonWriter& w) { field(w, "code", p.code); }); },
            [](const ErrorMsg& e) { return object("error", [&](JsonWriter& w) { field(w, "code", e.code); }); },
        },
        m);
}

std::string to_json(const Msg& m) {
    return std::visit(
        Overloaded{
            [](const Blob& b) {
                return object("blob", [&](JsonWriter& w) {
                    field(w, "kind", b.kind);
                    field(w, "version", b.version);
                    field(w, "data", b.data);
                    field(w, "sig", b.sig);
                });
            },
            [](const Ack& a) {
                return object("ack", [&](JsonWriter& w) {
                    field(w, "kind", a.kind);
                    field(w, "version", a.version);
                    field(w, "digest", a.digest);
                });
            },
            [](const Events& e) {
                return object("events", [&](JsonWriter& w) {
                    // Written even when there are no events, because parse_msg requires the key.
                    w.key("items");
                    w.begin_array();
                    for (const auto& ev : e.items) model::write_json(w, ev);
                    w.end_array();
                });
            },
            [](const Done&) { return object("done", [](JsonWriter&) {}); },
            [](const Bye&) { return object("bye", [](JsonWriter&) {}); },
            [](const ErrorMsg& e) { return object("error", [&](JsonWriter& w) { field(w, "code", e.code); }); },
        },
        m);
}

std::optional<Plain> parse_plain(std::string_view text) {
    return read<Plain>(text, [](const Json& v) -> std::optional<Plain> {
        ObjReader r(v, "message");
        // The kind is read first, since it decides which other keys are required: {"t":"auth"}
        // without "s" is refused.
        const std::string t = r.req_string("t");
        // The structs are filled by position, so the order of the reads has to follow the
        // declaration. Swapping "n" and "e" would still compile, as both are strings.
        if (t == "hello")
            return Hello{req_u32(r, "v"), r.req_string("d"), r.req_string("n"), r.req_string("e"),
                         r.opt_string("a"), r.opt_string("s")};
        if (t == "auth") return Auth{r.req_string("s")};
        if (t == "pair")
            return Pair{req_u32(r, "v"), r.req_string("d"), r.req_string("to"), r.req_string("e"), r.req_string("c")};
        if (t == "pair_ok") return PairOk{r.req_string("c")};
        if (t == "pair_err") return PairErr{r.req_string("code")};
        if (t == "error") return ErrorMsg{r.req_string("code")};
        // Kinds of the other family end here too, so a "blob" sent in the clear is refused like an
        // unknown kind.
        return std::nullopt;
    });
}

std::optional<Msg> parse_msg(std::string_view text) {
    return read<Msg>(text, [](const Json& v) -> std::optional<Msg> {
        ObjReader r(v, "message");
        const std::string t = r.req_string("t");
        if (t == "blob")
            return Blob{r.req_string("kind"), req_u64(r, "version"), r.req_string("data"), r.req_string("sig")};
        if (t == "ack") return Ack{r.req_string("kind"), req_u64(r, "version"), r.req_string("digest")};
        if (t == "events") {
            const Json& items = r.required("items");
            // Settles that "items" is a list before its size is used and its elements are walked.
            if (!items.is_array()) r.fail("items", "expected a list");
            Events e;
            // The size counts elements already parsed, not a number the peer merely claims.
            e.items.reserve(items.size());
            // An exception from one event discards the whole message, including the events read
            // before it.
            for (const auto& item : items) e.items.push_back(model::event_from_json(item));
            return e;
        }
        if (t == "done") return Done{};
        if (t == "bye") return Bye{};
        if (t == "error") return ErrorMsg{r.req_string("code")};
        return std::nullopt;
    });
}

// The returned text contains the account key, so the caller has to wipe it after use, as
// start_pairing does once it is sealed.
std::string to_json(const PairPayload& p) {
    std::string out;
    out.reserve(512);
    JsonWriter w(out, /*pretty=*/false);
    w.begin_object();
    field(w, "account_id", p.account_id);
    field(w, "account_key", p.account_key);
    field(w, "code", p.code);
    w.key("config");
    model::write_json(w, p.config);
    w.key("state");
    model::write_json(w, p.state);
    w.end_object();
    return out;
}

// The phone compares both fields with the desktop record it built from the QR target, and refuses
// the reply if either differs.
std::string to_json(const PairOkPayload& p) {
    std::string out;
    JsonWriter w(out, /*pretty=*/false);
    w.begin_object();
    field(w, "device_id", p.device_id);
    field(w, "sign_pub", p.sign_pub);
    w.end_object();
    return out;
}

// Checks the shape only. Whether the code matches, the key decodes to 32 bytes and the account id
// is a UUID is tested in on_pair.
std::optional<PairPayload> parse_pair_payload(std::string_view text) {
    return read<PairPayload>(text, [](const Json& v) -> std::optional<PairPayload> {
        ObjReader r(v, "pair_payload");
        PairPayload p;
        p.account_id = r.req_string("account_id");
        p.account_key = r.req_string("account_key");
        p.code = r.req_string("code");
        // Both documents are nested JSON values and go to their model readers directly, without a
        // second text parse.
        p.config = model::config_from_json(r.required("config"));
        p.state = model::state_from_json(r.required("state"));
        return p;
    });
}

std::optional<PairOkPayload> parse_pair_ok_payload(std::string_view text) {
    return read<PairOkPayload>(text, [](const Json& v) -> std::optional<PairOkPayload> {
        ObjReader r(v, "pair_ok_payload");
        // Neither string is checked for content here; on_pair_ok does that before it marks the
        // peer as proven.
        return PairOkPayload{r.req_string("device_id"), r.req_string("sign_pub")};
    });
}

}  // namespace kivo::lan
