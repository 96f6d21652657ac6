/*
 * Converts platforms and strictness levels to their text forms and back. Parsing never fails:
 * unmatched text, including other letter case, gets the default.
 */
#include "model/records.h"

namespace kivo {

std::string_view platform_as_str(Platform p) {
    switch (p) {
        case Platform::Ios: return "ios";
        case Platform::Android: return "android";
        case Platform::Macos: return "macos";
        case Platform::Windows: return "windows";
        case Platform::Linux: return "linux";
        case Platform::Ipados: return "ipados";
    }
    // Reached only by a number outside the enumerators, which an enum class can still hold after a
    // cast. It gives the same default as platform_parse.
    return "ios";
}

Platform platform_parse(std::string_view t) {
    if (t == "android") return Platform::Android;
    if (t == "macos") return Platform::Macos;
    if (t == "windows") return Platform::Windows;
    if (t == "linux") return Platform::Linux;
    if (t == "ipados") return Platform::Ipados;
    return Platform::Ios;
}

// Tests the text itself, so an unknown platform does not listen.
bool platform_text_listens(std::string_view t) {
    return t == "macos" || t == "windows" || t == "linux" || t == "ipados";
}

std::string_view strictness_as_str(Strictness s) {
    switch (s) {
        case Strictness::Relaxed: return "relaxed";
        case Strictness::Normal: return "normal";
        case Strictness::Strict: return "strict";
    }
    return "normal";
}

Strictness strictness_parse(std::string_view t) {
    if (t == "relaxed") return Strictness::Relaxed;
    if (t == "strict") return Strictness::Strict;
    return Strictness::Normal;
}

}  // namespace kivo
