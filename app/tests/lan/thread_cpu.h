#pragma once
// The CPU time of a thread, as Linux shows it in /proc/<pid>/task/<tid>/stat. No test framework in
// here: the LAN benchmarks use it too.

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace kivo::app::test {

// User and system time in milliseconds, from the text of a stat file; -1 when it cannot be read.
inline double cpuMsFromStat(const std::string& stat) {
    // The fields after the command name, which is in parentheses and may hold blanks.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) {
            stime = std::atol(field.c_str());
            return double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
        }
    }
    return -1;
}

}  // namespace kivo::app::test
