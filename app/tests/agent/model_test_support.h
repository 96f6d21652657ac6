#pragma once
// Small helpers shared by the model's tests.

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "records.h"

namespace kivo::app::test {

using namespace std::chrono_literals;

// Runs the queued work of the event loop (posted calls, deferred deletes), several rounds, since
// one queued call may queue the next.
inline void drainEvents() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

inline std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline Profile profileOf(std::string id, std::string name, std::vector<std::string> devices,
                         std::vector<std::string> apps = {}, std::vector<std::string> domains = {}) {
    Profile p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.icon = "moon";
    p.color = "#4F46E5";
    p.deviceIds = std::move(devices);
    p.apps = std::move(apps);
    p.domains = std::move(domains);
    return p;
}

inline DesktopBlock blockOf(bool fullScreen, std::vector<std::string> profileIds, std::vector<std::string> apps = {},
                            std::vector<std::string> hosts = {}) {
    DesktopBlock b;
    b.active = true;
    b.fullScreen = fullScreen;
    b.profileIds = std::move(profileIds);
    b.apps = std::move(apps);
    b.domains = hosts;
    b.hosts = std::move(hosts);
    return b;
}

// Position of the first entry equal to `entry` at or after `from`; -1 when there is none.
inline long indexOf(const std::vector<std::string>& log, const std::string& entry, long from = 0) {
    auto it = std::find(log.begin() + std::min<long>(from, long(log.size())), log.end(), entry);
    return it == log.end() ? -1 : long(it - log.begin());
}

inline long countOf(const std::vector<std::string>& log, const std::string& entry) {
    return long(std::count(log.begin(), log.end(), entry));
}

}  // namespace kivo::app::test
