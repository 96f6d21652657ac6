#pragma once
// Programs that run other programs: shells, interpreters, sandboxes, openers. A process running one of
// them may be any app, so they never identify one by themselves; what they run may (an interpreter's
// script argument, the program an entry's Exec hands them).

#include <string_view>

namespace kivo::app {

// The file name of a path (no folder): what the questions below take.
inline std::string_view baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether a program of this file name (no folder) runs other programs.
bool isGenericLauncher(std::string_view baseName);

// Whether it is one that runs a script file named in its arguments (sh, bash, python3, perl, …).
bool isScriptInterpreter(std::string_view baseName);

// Whether this file name is the dynamic loader's (ld-linux-x86-64.so.2, ld-linux-aarch64.so.1,
// ld-musl-x86_64.so.1, ld.so) or a shared library's (libc.so.6, libfoo.so): code every dynamically
// linked process maps, never an app's program.
bool isLoaderName(std::string_view baseName);
bool isSharedLibraryName(std::string_view baseName);

}  // namespace kivo::app
