#pragma once
// A package database with fixed answers: which package installed a path, and a package's programs.
// Counts its questions (they must come from a worker thread, never per poll).

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/package_database.h"

namespace kivo::app::test {

class FakePackageDatabase final : public PackageDatabase {
public:
    std::map<std::string, std::string> owners;
    std::map<std::string, std::vector<std::string>> programs;
    mutable std::atomic<int> questions{0};

    // `package` installed every path of `files`; its programs are `elfPrograms`.
    void install(const std::string& package, const std::vector<std::string>& files,
                 const std::vector<std::string>& elfPrograms = {}) {
        for (const std::string& f : files) owners[f] = package;
        for (const std::string& f : elfPrograms) owners[f] = package;
        programs[package] = elfPrograms;
    }

    std::string ownerOf(const std::string& path) const override {
        ++questions;
        auto it = owners.find(path);
        return it == owners.end() ? std::string() : it->second;
    }
    std::vector<std::string> programsOf(const std::string& package) const override {
        ++questions;
        auto it = programs.find(package);
        return it == programs.end() ? std::vector<std::string>{} : it->second;
    }
};

}  // namespace kivo::app::test
