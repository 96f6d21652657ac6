#pragma once
// This computer's name as its user knows it, for the core's device record and the devices tab:
// the "pretty" host name from /etc/machine-info (what desktop settings call the device name), else
// the host name, else "Linux".

#include <optional>
#include <string>
#include <string_view>

namespace kivo::app {

// Reads /etc/machine-info and the host name now.
std::string deviceName();

// The rule itself: the pretty name in `machineInfo` (the text of a machine-info file), else
// `hostName`, else "Linux". Names made only of white space count as none.
std::string deviceNameFrom(std::string_view machineInfo, std::string_view hostName);

// The value of PRETTY_HOSTNAME in a machine-info text (shell-style KEY=VALUE lines, values quoted
// with '...' or "..." or backslash-escaped), trimmed; none when absent or blank.
std::optional<std::string> prettyHostName(std::string_view machineInfo);

}  // namespace kivo::app
