// Cost of the usage statistics over the longest allowed range (1,100 days, from_day + 1,099) with a
// log of 50,000 events:
//   Engine::stats end to end (reading the four documents, 50,000 events parsed from events.json),
//   stats::compute alone on the log in memory with a settable clock that changes offset twice a
//   year, and stats::compute alone with the system clock in Europe/Berlin (one zone lookup per
//   event and per midnight probe).
// Counters: days returned, events in the log, blocked hours in the range.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "clock/clock.h"
#include "clock/days.h"
#include "bench_core.h"
#include "stats/stats.h"

using namespace kivo;

namespace {

constexpr int kEvents = 50'000;
constexpr int kProfiles = 8;
constexpr clock::Date kFirstDay{2023, 1, 1};
constexpr int64_t kSpanDays = 1099;

clock::Date last_day() { return clock::civil_from_days(clock::days_from_civil(kFirstDay) + kSpanDays); }

// Unix time of local midnight of the first day in CET.
int64_t range_start() { return clock::days_from_civil(kFirstDay) * 86400 - 3600; }

// A clock in CET/CEST that switches once: enough to give the range a day of 23 hours and make
// every offset lookup go through the switch test.
std::shared_ptr<FixedClock> bench_clock() {
    const int64_t end = range_start() + (kSpanDays + 1) * 86400;
    const int64_t switch_at = clock::days_from_civil({2024, 3, 31}) * 86400 + 3600;
    return std::make_shared<FixedClock>(FixedClock::with_dst(end, 3600, switch_at, 7200));
}

// Roughly 45 events a day spread over the range: blocks of each profile with their ends, emergency
// pauses with and without an end inside them, emergency ends, auto ends, bypasses, and one event
// in ten from another device. Event ids are made here, so the log is the same on every run.
std::vector<model::Event> make_log(const std::string& self) {
    std::vector<model::Event> log;
    log.reserve(kEvents);
    const int64_t step = (kSpanDays + 1) * 86400 / kEvents;  // about 30 minutes
    int64_t t = range_start();
    uint64_t n = 0;
    auto add = [&](model::EventType type, std::optional<std::string> profile, int64_t at, std::optional<int64_t> until,
                   const std::string& device) {
        model::Event e;
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012llx", static_cast<unsigned long long>(n++));
        e.id = id;
        e.type = type;
        e.profile_id = std::move(profile);
        e.device_id = device;
        e.at = at;
        e.until = until;
        log.push_back(std::move(e));
    };
    for (int i = 0; static_cast<int>(log.size()) < kEvents; ++i) {
        const std::string profile = "profile-" + std::to_string(i % kProfiles);
        const std::string& device = i % 10 == 9 ? std::string("other-device") : self;
        switch (i % 6) {
            case 0: add(model::EventType::BlockStart, profile, t, std::nullopt, device); break;
            case 1: add(model::EventType::EmergencyPause, "profile-" + std::to_string((i - 1) % kProfiles), t, t + 600, device); break;
            case 2: add(model::EventType::BlockEnd, "profile-" + std::to_string((i - 2) % kProfiles), t, std::nullopt, device); break;
            case 3: add(model::EventType::BlockStart, profile, t, std::nullopt, device); break;
            case 4:
                add(i % 4 == 0 ? model::EventType::EmergencyEnd : model::EventType::AutoEnd,
                    "profile-" + std::to_string((i - 1) % kProfiles), t, std::nullopt, device);
                break;
            default: add(model::EventType::BlockEnd, "profile-" + std::to_string((i - 2) % kProfiles), t, std::nullopt, device);
                if (static_cast<int>(log.size()) < kEvents) add(model::EventType::BypassDetected, std::nullopt, t, std::nullopt, device);
                break;
        }
        t += step;
    }
    return log;
}

void report(benchmark::State& state, const Stats& s, size_t events) {
    state.counters["days"] = static_cast<double>(s.days.size());
    state.counters["events"] = static_cast<double>(events);
    state.counters["blocked_h"] = static_cast<double>(s.total_blocked_seconds) / 3600.0;
    if (s.days.size() != static_cast<size_t>(kSpanDays + 1)) state.SkipWithError("wrong number of days");
}

// One store for all repetitions: writing 50,000 events once is enough.
struct EngineSetup : kivo::bench::BenchCore {
    size_t events = 0;
    bool ok = false;

    EngineSetup() : BenchCore(bench_clock()) {
        model::EventsDoc doc;
        doc.events = make_log(core->engine().device_id());
        events = doc.events.size();
        ok = core->engine().store().write("events.json", doc).ok();
    }
};

void BM_EngineStats(benchmark::State& state) {
    static EngineSetup setup;
    if (!setup.ok) {
        state.SkipWithError("cannot write events.json");
        return;
    }
    const std::string from = clock::format_day(kFirstDay);
    const std::string to = clock::format_day(last_day());
    Stats s;
    for (auto _ : state) {
        s = setup.core->engine().stats(from, to);
        benchmark::DoNotOptimize(s);
    }
    report(state, s, setup.events);
}
BENCHMARK(BM_EngineStats)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ComputeFixedClock(benchmark::State& state) {
    auto clk = bench_clock();
    static const auto log = make_log("self-device");
    const model::StateDoc st;
    const model::ConfigDoc cfg;
    const auto open_end = stats::bind_open_block_end(st, cfg, clk->now());
    Stats s;
    for (auto _ : state) {
        s = stats::compute(*clk, log, "self-device", open_end, kFirstDay, last_day());
        benchmark::DoNotOptimize(s);
    }
    report(state, s, log.size());
}
BENCHMARK(BM_ComputeFixedClock)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ComputeSystemClockBerlin(benchmark::State& state) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const SystemClock clk;
    static const auto log = make_log("self-device");
    const model::StateDoc st;
    const model::ConfigDoc cfg;
    const auto open_end = stats::bind_open_block_end(st, cfg, range_start() + (kSpanDays + 1) * 86400);
    Stats s;
    for (auto _ : state) {
        s = stats::compute(clk, log, "self-device", open_end, kFirstDay, last_day());
        benchmark::DoNotOptimize(s);
    }
    report(state, s, log.size());
}
BENCHMARK(BM_ComputeSystemClockBerlin)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
