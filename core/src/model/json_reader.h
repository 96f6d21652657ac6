#pragma once
// Strict reading of stored and received JSON: one value, duplicate keys refused, integers range-checked
// for their declared width, fractions and exponents refused in integer fields, unknown keys skipped.
// Every failure is a JsonError whose text holds no raw input bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace kivo::model {

using Json = nlohmann::json;

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The deepest nesting of arrays and objects a reader accepts. The deepest text kivo writes is a
// pairing request's payload, seven levels down to a profile's app list; a text nested further is
// not one of ours, and refusing it as its levels open keeps a few kilobytes of "[" from costing
// a value per byte.
inline constexpr size_t kMaxJsonDepth = 64;

// Parses exactly one JSON value (whitespace around it allowed); nesting deeper than kMaxJsonDepth
// is refused before anything is built for the level beyond. Throws JsonError.
Json parse_json(std::string_view text);

// Field access on one JSON object; each accessor throws JsonError on a wrong type or width.
class ObjReader {
public:
    // `what` names the record in error texts. Throws when `v` is not an object.
    ObjReader(const Json& v, const char* what);

    // The member's value, or null when the key is missing.
    const Json* find(const char* key) const;
    const Json& required(const char* key) const;

    std::string req_string(const char* key) const;
    std::optional<std::string> opt_string(const char* key) const;
    std::string string_or(const char* key, std::string fallback) const;
    int64_t req_i64(const char* key) const;
    int64_t i64_or(const char* key, int64_t fallback) const;
    std::optional<int64_t> opt_i64(const char* key) const;
    uint32_t u32_or(const char* key, uint32_t fallback) const;
    std::optional<uint32_t> opt_u32(const char* key) const;
    uint64_t u64_or(const char* key, uint64_t fallback) const;
    bool req_bool(const char* key) const;
    bool bool_or(const char* key, bool fallback) const;
    std::vector<std::string> string_list(const char* key, bool required) const;

    [[noreturn]] void fail(const char* key, const char* problem) const;

private:
    const Json& v_;
    const char* what_;
};

// Conversions of single values; `ctx` names the field in error texts.
std::string as_string(const Json& v, const std::string& ctx);
int64_t as_i64(const Json& v, const std::string& ctx);
uint64_t as_u64(const Json& v, const std::string& ctx);
uint32_t as_u32(const Json& v, const std::string& ctx);
bool as_bool(const Json& v, const std::string& ctx);

}  // namespace kivo::model
