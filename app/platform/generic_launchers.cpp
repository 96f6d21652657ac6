/*
 * Sorts bare file names into kinds by fixed lists and simple patterns, without looking at the file
 * itself. Interpreters count as launchers too, since isGenericLauncher ends by asking
 * isScriptInterpreter; the loader and library tests stand apart and can both accept one name, such
 * as ld-linux-x86-64.so.2.
 */
#include "platform/generic_launchers.h"

#include <algorithm>
#include <array>

namespace kivo::app {

bool isScriptInterpreter(std::string_view base) {
    // The size must equal the number of names: a larger one adds empty entries, which an empty
    // base would match.
    static constexpr std::array<std::string_view, 14> kNames = {
        "sh", "bash", "dash", "zsh", "fish", "ksh", "mksh", "csh", "tcsh", "busybox", "perl", "ruby", "node", "nodejs"};
    if (std::find(kNames.begin(), kNames.end(), base) != kNames.end()) return true;
    // python, python3, python3.11, lua5.4, …
    for (std::string_view prefix : {"python", "lua"})
        if (base.starts_with(prefix)) return true;
    return false;
}

bool isGenericLauncher(std::string_view base) {
    static constexpr std::array<std::string_view, 22> kNames = {
        "env",          "flatpak",    "snap",       "bwrap",     "java",        "mono",
        "wine",         "wine64",     "gjs",        "gjs-console", "gapplication", "gtk-launch",
        "gio",          "xdg-open",   "sudo",       "pkexec",    "systemd-run", "exo-open",
        "kioclient5",   "kde-open5",  "dbus-launch", "sensible-browser"};
    if (std::find(kNames.begin(), kNames.end(), base) != kNames.end()) return true;
    return isScriptInterpreter(base);
}

bool isLoaderName(std::string_view base) {
    // The .so part keeps out other programs whose names begin with "ld-".
    return base == "ld.so" || (base.starts_with("ld-") && base.find(".so") != std::string_view::npos);
}

bool isSharedLibraryName(std::string_view base) {
    // "<name>.so" or "<name>.so.<version>": a library, as the linker names it.
    const std::size_t at = base.find(".so");
    // A bare ".so" has no name before it and is refused.
    if (at == std::string_view::npos || at == 0) return false;
    // libc.so.6 leaves ".6" and passes; app.sock leaves "ck" and fails, as does "libfoo.so." with
    // its lone dot.
    std::string_view rest = base.substr(at + 3);
    return rest.empty() || (rest.front() == '.' && rest.size() > 1 &&
                            std::all_of(rest.begin() + 1, rest.end(),
                                        [](char c) { return (c >= '0' && c <= '9') || c == '.'; }));
}

}  // namespace kivo::app
