// LAN sessions between two cores over the in-memory pipe (documents on disk, as in the app):
//   pairing a fresh desktop plus the first full sync, with a phone that holds 10 profiles;
//   a sync of a 200-profile config after one profile changed on the phone;
//   a sync of two devices that are already in sync (what every debounced pass costs).
// Counters: bytes on the wire per session (both directions, length prefixes included) and frames.

#include <benchmark/benchmark.h>

#include "../core/tests/lan_pipe.h"

using namespace kivo;
using namespace kivo::test;

namespace {

void add_profiles(LanDevice& phone, const std::vector<std::string>& devices, int n) {
    auto r = phone.engine().mutate([&](Engine&, Snapshot& s) -> CoreResult<Unit> {
        for (int i = 0; i < n; ++i) {
            auto p = make_profile("profile-" + std::to_string(i), devices, s.at, 60);
            p.per_device[devices[0]].domains = {"news.example.com", "video.example.org", "social.example.net"};
            p.per_device[devices[0]].apps = {"com.example.reader", "com.example.player"};
            s.config.profiles.push_back(std::move(p));
        }
        return Unit{};
    });
    if (!r.ok()) abort();
}

void require(bool ok, benchmark::State& state, const char* what) {
    if (!ok) state.SkipWithError(what);
}

void BM_PairAndFirstSync(benchmark::State& state) {
    auto clock = std::make_shared<FixedClock>(kLanT0, 0);
    double wire = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto phone = std::make_unique<LanDevice>("Phone", Platform::Ios, clock);
        auto desktop = std::make_unique<LanDevice>("Desk", Platform::Macos, clock);
        require(phone->engine().create_account().ok(), state, "account");
        add_profiles(*phone, {phone->id()}, 10);
        state.ResumeTiming();

        Exchange p = pair(*phone, *desktop);
        Exchange s = sync(*phone, *desktop);

        state.PauseTiming();
        require(p.both(LanOutcome::Kind::Paired) && s.both(LanOutcome::Kind::Synced), state, "session failed");
        wire += static_cast<double>(p.wire_bytes + s.wire_bytes);
        frames += static_cast<double>(p.frames.size() + s.frames.size());
        phone.reset();
        desktop.reset();
        state.ResumeTiming();
    }
    state.counters["wire_bytes"] = benchmark::Counter(wire, benchmark::Counter::kAvgIterations);
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
}

// A phone with 200 profiles and a desktop paired to it and in sync.
struct Synced200 {
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(kLanT0, 0);
    LanDevice phone{"Phone", Platform::Ios, clock};
    LanDevice desktop{"Desk", Platform::Macos, clock};
    bool ok = false;

    Synced200() {
        if (!phone.engine().create_account().ok()) return;
        if (!pair(phone, desktop).both(LanOutcome::Kind::Paired)) return;
        add_profiles(phone, {phone.id(), desktop.id()}, 200);
        ok = sync(phone, desktop).both(LanOutcome::Kind::Synced) && sync(phone, desktop).both(LanOutcome::Kind::Synced);
    }

    void change_one(int i) {
        clock->advance(1);
        auto r = phone.engine().mutate([&](Engine&, Snapshot& s) -> CoreResult<Unit> {
            model::ProfileRec& p = s.config.profiles[static_cast<size_t>(i) % s.config.profiles.size()];
            p.name = "Renamed " + std::to_string(i);
            p.updated_at = s.at;
            return Unit{};
        });
        if (!r.ok()) abort();
    }
};

void BM_Sync200Profiles(benchmark::State& state) {
    const bool with_change = state.range(0) != 0;
    Synced200 f;
    require(f.ok, state, "setup");
    double wire = 0, frames = 0;
    int i = 0;
    for (auto _ : state) {
        if (with_change) {
            state.PauseTiming();
            f.change_one(i++);
            state.ResumeTiming();
        }
        Exchange s = sync(f.phone, f.desktop);
        state.PauseTiming();
        require(s.both(LanOutcome::Kind::Synced), state, "sync failed");
        wire += static_cast<double>(s.wire_bytes);
        frames += static_cast<double>(s.frames.size());
        state.ResumeTiming();
    }
    state.counters["wire_bytes"] = benchmark::Counter(wire, benchmark::Counter::kAvgIterations);
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.SetLabel(with_change ? "one profile changed" : "already in sync");
}

}  // namespace

BENCHMARK(BM_PairAndFirstSync)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Sync200Profiles)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
