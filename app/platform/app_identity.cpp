#include "platform/app_identity.h"

#include <algorithm>
#include <charconv>

namespace kivo::app {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// systemd writes every byte outside [A-Za-z0-9:_.] of a unit name part as \xNN.
std::string unescapeUnitPart(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '\\' && i + 3 < part.size() && part[i + 1] == 'x') {
            int hi = hexValue(part[i + 2]);
            int lo = hexValue(part[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(part[i]);
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

std::string join(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out.push_back('-');
        out += unescapeUnitPart(parts[i]);
    }
    return out;
}

void addUnique(std::vector<std::string>& ids, std::string id) {
    if (id.empty()) return;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
}

// The ids of "<middle>" in app-<middle>: `parts` holds the dash-separated pieces after "app".
// One piece is the id; two are launcher and id, unless a launcher left the dashes of an id
// unescaped, so with more than one piece both readings (with and without a launcher) are kept.
std::vector<std::string> idsOfMiddle(const std::vector<std::string_view>& parts) {
    std::vector<std::string> ids;
    if (parts.empty()) return ids;
    for (std::string_view p : parts)
        if (p.empty()) return ids;
    if (parts.size() == 1) {
        addUnique(ids, unescapeUnitPart(parts[0]));
    } else {
        addUnique(ids, join(parts, 1, parts.size()));
        addUnique(ids, join(parts, 0, parts.size()));
    }
    return ids;
}

}  // namespace

std::vector<std::string> appIdsFromUnitName(std::string_view unit) {
    constexpr std::string_view kScope = ".scope";
    constexpr std::string_view kService = ".service";

    // Snap: snap.<snap>.<app>.<uuid>.scope; the desktop id is <snap>_<app>.
    if (unit.starts_with("snap.") && unit.ends_with(kScope)) {
        auto parts = split(unit.substr(0, unit.size() - kScope.size()), '.');
        if (parts.size() >= 4 && !parts[1].empty() && !parts[2].empty())
            return {unescapeUnitPart(parts[1]) + "_" + unescapeUnitPart(parts[2])};
        return {};
    }
    if (!unit.starts_with("app-")) return {};

    if (unit.ends_with(kScope)) {
        // app[-<launcher>]-<id>-<random>.scope
        auto parts = split(unit.substr(4, unit.size() - 4 - kScope.size()), '-');
        if (parts.size() < 2 || parts.back().empty()) return {};
        parts.pop_back();
        return idsOfMiddle(parts);
    }
    if (unit.ends_with(kService)) {
        // app[-<launcher>]-<id>[@<random>].service
        std::string_view name = unit.substr(4, unit.size() - 4 - kService.size());
        std::size_t at = name.find('@');
        if (at != std::string_view::npos) name = name.substr(0, at);
        return idsOfMiddle(split(name, '-'));
    }
    return {};
}

namespace {

// The name of the deepest app unit on the cgroup path, if any.
std::string_view deepestAppUnit(std::string_view cgroupText) {
    // Prefer the unified hierarchy's line; a hybrid system names the systemd tree "name=systemd".
    std::string_view unified, named;
    for (std::string_view line : split(cgroupText, '\n')) {
        if (line.starts_with("0::")) {
            unified = line.substr(3);
        } else {
            std::size_t first = line.find(':');
            if (first == std::string_view::npos) continue;
            std::size_t second = line.find(':', first + 1);
            if (second == std::string_view::npos) continue;
            if (line.substr(first + 1, second - first - 1) == "name=systemd") named = line.substr(second + 1);
        }
    }
    std::string_view path = !unified.empty() && unified != "/" ? unified : named;
    // The deepest app unit: an app may make sub-groups of its own below its unit.
    auto components = split(path, '/');
    for (auto it = components.rbegin(); it != components.rend(); ++it)
        if (!appIdsFromUnitName(*it).empty()) return *it;
    return {};
}

}  // namespace

std::vector<std::string> appIdsFromCgroup(std::string_view cgroupText) {
    std::string_view unit = deepestAppUnit(cgroupText);
    if (unit.empty()) return {};
    return appIdsFromUnitName(unit);
}

std::optional<pid_t> launchPidFromCgroup(std::string_view cgroupText) {
    constexpr std::string_view kScope = ".scope";
    std::string_view unit = deepestAppUnit(cgroupText);
    if (!unit.starts_with("app-") || !unit.ends_with(kScope)) return std::nullopt;
    unit.remove_suffix(kScope.size());
    const std::size_t dash = unit.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view number = unit.substr(dash + 1);
    pid_t pid = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), pid);
    if (ec != std::errc() || ptr != number.data() + number.size() || pid <= 1) return std::nullopt;
    return pid;
}

std::vector<std::string> programAppIdsOf(const ProcessInfo& process, DesktopEntryIndex& index) {
    std::vector<std::string> ids;
    for (const ProgramFile& program : process.programs)
        for (std::string& id : index.idsForFile(program.identity, program.path)) addUnique(ids, std::move(id));
    return ids;
}

std::vector<std::string> hintAppIdsOf(const ProcessInfo& process, const DesktopEntryIndex& index) {
    std::vector<std::string> ids;
    for (const std::string& id : process.unitAppIds) addUnique(ids, id);
    if (process.launchedDesktopFile) {
        if (auto id = index.idForFile(*process.launchedDesktopFile)) {
            addUnique(ids, *id);
        } else {
            // A desktop file outside the index (removed since, or a folder we do not read): its name.
            std::string_view file = *process.launchedDesktopFile;
            std::size_t slash = file.rfind('/');
            std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
            if (base.ends_with(".desktop")) addUnique(ids, std::string(base.substr(0, base.size() - 8)));
        }
    }
    return ids;
}

std::vector<std::string> appIdsOf(const ProcessInfo& process, DesktopEntryIndex& index) {
    std::vector<std::string> ids = hintAppIdsOf(process, index);
    for (std::string& id : programAppIdsOf(process, index)) addUnique(ids, std::move(id));
    return ids;
}

}  // namespace kivo::app
