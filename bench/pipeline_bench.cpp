// Cost of the mutation pipeline on a store with 10 profiles and 5,000 events:
//   expire_due with nothing due (what the app runs every 2 s) and a profile change that appends one event.
// And the app's idle tick with a core of 200 profiles, none running (goal: about 1 ms of CPU per
// 2 s tick, 0.05 % of one core): expire_due and desktop_block timed apart, then both together, and
// the floor under expire_due: the write of "local.json" with its renewed clock mark alone
// (temporary file, write, full sync, rename, directory sync), which every mutation must do.
// Counters: files written (renamed into place) and synced per call, event-log reads per call.

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <thread>

#include "bench_core.h"
#include "crypto/random.h"
#include "storage/doc_cache.h"
#include "storage/store.h"

using namespace kivo;

namespace {

struct Fixture : kivo::bench::BenchCore {
    std::map<std::string, int> steps;  // "<step> <file>" -> count

    Fixture() {
        auto r = core->engine().mutate([](Engine& e, Snapshot& s) -> CoreResult<Unit> {
            for (int i = 0; i < 10; ++i) {
                model::ProfileRec p;
                p.id = "profile-" + std::to_string(i);
                p.name = "Profile " + std::to_string(i);
                p.icon = "moon";
                p.color = "blue";
                p.device_ids = {e.device_id()};
                p.per_device[e.device_id()].domains = {"example.com", "news.example.org"};
                s.config.profiles.push_back(p);
            }
            for (int i = 0; i < 5000; ++i)
                e.push_event(s, i % 2 ? model::EventType::BlockEnd : model::EventType::BlockStart,
                             "profile-" + std::to_string(i % 10), s.at - 5000 + i, i % 2 ? std::optional<std::string>("scan") : std::nullopt);
            return Unit{};
        });
        if (!r.ok()) abort();
        core->engine().store().set_fault_hook([this](std::string_view name, std::string_view step) {
            ++steps[std::string(step) + " " + std::string(name)];
            return 0;
        });
    }

    void report(benchmark::State& state) {
        int written = 0, synced = 0, event_reads = 0, local_writes = 0;
        for (const auto& [k, n] : steps) {
            if (k.rfind("rename ", 0) == 0) written += n;
            if (k.rfind("sync ", 0) == 0) synced += n;
            if (k == "read events.json") event_reads += n;
            if (k == "rename local.json") local_writes += n;
        }
        double iters = static_cast<double>(state.iterations());
        state.counters["files_written"] = written / iters;
        state.counters["files_synced"] = synced / iters;
        state.counters["local_json_written"] = local_writes / iters;
        state.counters["events_json_read"] = event_reads / iters;
    }
};

void BM_ExpireDueNothingDue(benchmark::State& state) {
    Fixture f;
    f.steps.clear();
    for (auto _ : state) {
        f.clock->advance(2);
        benchmark::DoNotOptimize(f.core->expire_due());
    }
    f.report(state);
}
BENCHMARK(BM_ExpireDueNothingDue)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ProfileChangeAppendingOneEvent(benchmark::State& state) {
    Fixture f;
    f.steps.clear();
    uint64_t n = 0;
    for (auto _ : state) {
        f.clock->advance(2);
        auto r = f.core->engine().mutate([&n](Engine& e, Snapshot& s) -> CoreResult<Unit> {
            s.config.profiles[0].name = "Renamed " + std::to_string(++n);
            s.config.profiles[0].updated_at = s.at;
            e.push_event(s, model::EventType::BypassDetected, std::nullopt, s.at);
            return Unit{};
        });
        if (!r.ok()) state.SkipWithError("mutation failed");
    }
    f.report(state);
}
BENCHMARK(BM_ProfileChangeAppendingOneEvent)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// 200 profiles for this device, each with one app and one website, none running (what the idle
// program benchmark of the app prepares).
struct IdleFixture : kivo::bench::BenchCore {
    IdleFixture() {
        auto r = core->engine().mutate([](Engine& e, Snapshot& s) -> CoreResult<Unit> {
            for (int i = 0; i < 200; ++i) {
                model::ProfileRec p;
                p.id = uuid_v4();
                p.name = "Profil " + std::to_string(i + 1);
                p.icon = "moon";
                p.color = "#4F46E5";
                p.device_ids = {e.device_id()};
                p.per_device[e.device_id()].apps = {"org.example.app" + std::to_string(i)};
                p.per_device[e.device_id()].domains = {"example" + std::to_string(i) + ".org"};
                p.updated_at = s.at;
                s.config.profiles.push_back(p);
            }
            return Unit{};
        });
        if (!r.ok()) abort();
        // A running program's configuration was written long ago; the store trusts a file's
        // identity alone only once its times are that old (before, it compares the bytes too).
        std::this_thread::sleep_for(std::chrono::nanoseconds(storage::DocCache::kSettleMarginNs) +
                                    std::chrono::milliseconds(100));
        clock->advance(2);
        (void)core->expire_due();
        (void)core->desktop_block();
    }
};

// One fixture for the three idle benchmarks: it takes a few seconds to settle.
IdleFixture& idle_fixture() {
    static IdleFixture f;
    return f;
}

void BM_IdleTick200Profiles_ExpireDue(benchmark::State& state) {
    IdleFixture& f = idle_fixture();
    for (auto _ : state) {
        f.clock->advance(2);
        benchmark::DoNotOptimize(f.core->expire_due());
    }
}
BENCHMARK(BM_IdleTick200Profiles_ExpireDue)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_IdleTick200Profiles_DesktopBlock(benchmark::State& state) {
    IdleFixture& f = idle_fixture();
    for (auto _ : state) {
        f.clock->advance(2);
        benchmark::DoNotOptimize(f.core->desktop_block());
    }
}
BENCHMARK(BM_IdleTick200Profiles_DesktopBlock)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_IdleTick200Profiles(benchmark::State& state) {
    IdleFixture& f = idle_fixture();
    for (auto _ : state) {
        f.clock->advance(2);
        benchmark::DoNotOptimize(f.core->expire_due());
        benchmark::DoNotOptimize(f.core->desktop_block());
    }
}
BENCHMARK(BM_IdleTick200Profiles)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_IdleTickFloor_MarkWrite(benchmark::State& state) {
    kivo::bench::BenchCore f;  // only for its temporary directory
    auto store = storage::Store::open(f.dir + "/floor");
    if (!store) {
        state.SkipWithError("cannot open a store");
        return;
    }
    model::LocalDoc local = model::LocalDoc::make(uuid_v4());
    local.account_id = uuid_v4();
    int64_t wall = 1'700'000'000;
    for (auto _ : state) {
        wall += 2;
        local.clock = model::ClockMark{wall, wall - 1'699'000'000, wall};
        if (!store->write("local.json", local)) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_IdleTickFloor_MarkWrite)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
