#include "model/json_reader.h"

#include <limits>
#include <set>

namespace kivo::model {

namespace {

// The JSON library's parse messages quote the input they stopped at; those bytes may be anything
// (invalid UTF-8 included) and must not travel on into error texts.
std::string clean_parse_message(const std::string& what) {
    std::string s = what;
    auto bracket = s.find("] ");
    if (s.rfind("[json.exception", 0) == 0 && bracket != std::string::npos) s.erase(0, bracket + 2);
    for (;;) {
        auto p = s.find("last read: '");
        if (p == std::string::npos) break;
        auto end = s.find("'", p + 12);
        // The quoted input may itself contain a quote; cut to the next "; " or the end.
        auto semi = s.find("; ", end == std::string::npos ? p : end);
        s.erase(p, (semi == std::string::npos ? s.size() : semi + 2) - p);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == ';')) s.pop_back();
    for (char& c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f) c = '?';
    }
    return s;
}

}  // namespace

namespace {

// Builds the value like the library's own DOM builder, and refuses a key repeated in one object and
// nesting deeper than kMaxJsonDepth.
// (A parser callback could see keys too, but with one the library re-walks every enclosing array
// at each object's end, which makes a long event log quadratic to read.)
class StrictDomBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    explicit StrictDomBuilder(Json& root) : Base(root, /*allow_exceptions=*/true) {}

    bool start_object(std::size_t n) {
        enter();
        keys_.emplace_back();
        return Base::start_object(n);
    }
    bool key(Json::string_t& k) {
        if (!keys_.back().insert(k).second) throw JsonError("duplicate key in object");
        return Base::key(k);
    }
    bool end_object() {
        keys_.pop_back();
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t n) {
        enter();
        return Base::start_array(n);
    }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }

private:
    // Counted before the builder makes the level's value, so a refused level costs nothing.
    void enter() {
        if (depth_ == kMaxJsonDepth) throw JsonError("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        ++depth_;
    }

    std::vector<std::set<std::string>> keys_;
    size_t depth_ = 0;
};

}  // namespace

Json parse_json(std::string_view text) {
    // The JSON library skips a UTF-8 byte-order mark in front of the value without a word; it is
    // neither whitespace nor part of a value, so a text that begins with one is not one JSON value.
    if (text.starts_with("\xEF\xBB\xBF")) throw JsonError("byte-order mark before the value");
    Json v;
    StrictDomBuilder builder(v);
    try {
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, /*strict=*/true,
                        /*ignore_comments=*/false);
    } catch (const Json::exception& e) {
        throw JsonError(clean_parse_message(e.what()));
    }
    return v;
}

std::string as_string(const Json& v, const std::string& ctx) {
    if (!v.is_string()) throw JsonError(ctx + ": expected a string");
    return v.get<std::string>();
}

int64_t as_i64(const Json& v, const std::string& ctx) {
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) throw JsonError(ctx + ": integer out of range");
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    throw JsonError(ctx + ": expected an integer");
}

uint64_t as_u64(const Json& v, const std::string& ctx) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer()) {
        if (v.get<int64_t>() < 0) throw JsonError(ctx + ": integer out of range");
        return static_cast<uint64_t>(v.get<int64_t>());
    }
    throw JsonError(ctx + ": expected an integer");
}

uint32_t as_u32(const Json& v, const std::string& ctx) {
    uint64_t u = as_u64(v, ctx);
    if (u > std::numeric_limits<uint32_t>::max()) throw JsonError(ctx + ": integer out of range");
    return static_cast<uint32_t>(u);
}

bool as_bool(const Json& v, const std::string& ctx) {
    if (!v.is_boolean()) throw JsonError(ctx + ": expected a boolean");
    return v.get<bool>();
}

ObjReader::ObjReader(const Json& v, const char* what) : v_(v), what_(what) {
    if (!v.is_object()) throw JsonError(std::string(what) + ": expected an object");
}

void ObjReader::fail(const char* key, const char* problem) const {
    throw JsonError(std::string(what_) + "." + key + ": " + problem);
}

const Json* ObjReader::find(const char* key) const {
    auto it = v_.find(key);
    return it == v_.end() ? nullptr : &*it;
}

const Json& ObjReader::required(const char* key) const {
    const Json* j = find(key);
    if (!j) fail(key, "missing");
    return *j;
}

namespace {
std::string ctx_of(const char* what, const char* key) { return std::string(what) + "." + key; }
}  // namespace

std::string ObjReader::req_string(const char* key) const { return as_string(required(key), ctx_of(what_, key)); }

std::optional<std::string> ObjReader::opt_string(const char* key) const {
    const Json* j = find(key);
    if (!j || j->is_null()) return std::nullopt;
    return as_string(*j, ctx_of(what_, key));
}

std::string ObjReader::string_or(const char* key, std::string fallback) const {
    const Json* j = find(key);
    return j ? as_string(*j, ctx_of(what_, key)) : fallback;
}

int64_t ObjReader::req_i64(const char* key) const { return as_i64(required(key), ctx_of(what_, key)); }

int64_t ObjReader::i64_or(const char* key, int64_t fallback) const {
    const Json* j = find(key);
    return j ? as_i64(*j, ctx_of(what_, key)) : fallback;
}

std::optional<int64_t> ObjReader::opt_i64(const char* key) const {
    const Json* j = find(key);
    if (!j || j->is_null()) return std::nullopt;
    return as_i64(*j, ctx_of(what_, key));
}

uint32_t ObjReader::u32_or(const char* key, uint32_t fallback) const {
    const Json* j = find(key);
    return j ? as_u32(*j, ctx_of(what_, key)) : fallback;
}

std::optional<uint32_t> ObjReader::opt_u32(const char* key) const {
    const Json* j = find(key);
    if (!j || j->is_null()) return std::nullopt;
    return as_u32(*j, ctx_of(what_, key));
}

uint64_t ObjReader::u64_or(const char* key, uint64_t fallback) const {
    const Json* j = find(key);
    return j ? as_u64(*j, ctx_of(what_, key)) : fallback;
}

bool ObjReader::req_bool(const char* key) const { return as_bool(required(key), ctx_of(what_, key)); }

bool ObjReader::bool_or(const char* key, bool fallback) const {
    const Json* j = find(key);
    return j ? as_bool(*j, ctx_of(what_, key)) : fallback;
}

std::vector<std::string> ObjReader::string_list(const char* key, bool is_required) const {
    const Json* j = is_required ? &required(key) : find(key);
    std::vector<std::string> out;
    if (!j) return out;
    if (!j->is_array()) fail(key, "expected a list");
    out.reserve(j->size());
    for (const auto& e : *j) out.push_back(as_string(e, ctx_of(what_, key)));
    return out;
}

}  // namespace kivo::model
