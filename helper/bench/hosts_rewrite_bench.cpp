// One rewrite of 5,000 names against a hosts file of about 1 MB: normalising the names, reading,
// stripping, composing, writing and syncing the file (no cache flush). Two lists alternate so that
// every iteration really writes. The same as one user's request when four users' lists make up
// the 5,000 names: also loading the lists, saving the caller's and forming the union. Run with
// --benchmark_min_time=0.01 for a short pass; the median of the repetitions is the figure to read.

#include "host_list_store.h"
#include "hosts_rewrite.h"
#include "member_block.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

class NoFlush : public kivo::CacheFlusher {
public:
    void flush() override {}
};

class EveryoneAdmitted : public kivo::UserGate {
public:
    kivo::GateVerdict admit(uid_t) const override { return kivo::GateVerdict{true, {}, {}}; }
};

std::vector<std::string> names(const std::string& prefix, int count = 5000) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) list.push_back(prefix + std::to_string(i) + ".Example.com");
    return list;
}

void writeLargeHostsFile(const std::filesystem::path& hosts) {
    std::ofstream out(hosts);
    std::size_t written = 0;
    for (int i = 0; written < 1024 * 1024; ++i) {
        std::string line = "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
                           std::to_string(i % 256) + " machine" + std::to_string(i) + ".lan\n";
        out << line;
        written += line.size();
    }
}

void BM_RewriteFiveThousandNames(benchmark::State& state) {
    char pattern[] = "/tmp/kivo-helper-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    const std::filesystem::path hosts = dir / "hosts";
    writeLargeHostsFile(hosts);
    const kivo::HostsTarget target{hosts, ::geteuid(), ::getegid()};
    const std::vector<std::string> lists[2] = {names("a"), names("b")};
    NoFlush flusher;
    std::size_t turn = 0;
    for (auto _ : state) {
        if (kivo::HelperOutcome failed = kivo::applyHostList(lists[turn++ % 2], target, flusher)) {
            state.SkipWithError(failed->description.c_str());
            break;
        }
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RewriteFiveThousandNames)->Unit(benchmark::kMillisecond)->Repetitions(7)->DisplayAggregatesOnly(true);

void BM_OneUsersRequestAmongFourLists(benchmark::State& state) {
    char pattern[] = "/tmp/kivo-helper-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    const std::filesystem::path hosts = dir / "hosts";
    writeLargeHostsFile(hosts);
    const kivo::HostsTarget target{hosts, ::geteuid(), ::getegid()};
    std::string why;
    std::optional<kivo::HostListStore> store = kivo::HostListStore::open(dir / "lists", why);
    EveryoneAdmitted everyone;
    NoFlush flusher;
    std::vector<std::string> problems;
    for (uid_t uid = 1001; uid <= 1003; ++uid) {
        kivo::applyMemberList(*store, everyone, uid, names("u" + std::to_string(uid) + "-", 1250), target, flusher,
                              problems);
    }
    const std::vector<std::string> lists[2] = {names("a", 1250), names("b", 1250)};
    std::size_t turn = 0;
    for (auto _ : state) {
        if (kivo::HelperOutcome failed =
                kivo::applyMemberList(*store, everyone, 1000, lists[turn++ % 2], target, flusher, problems)) {
            state.SkipWithError(failed->description.c_str());
            break;
        }
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OneUsersRequestAmongFourLists)->Unit(benchmark::kMillisecond)->Repetitions(7)->DisplayAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
