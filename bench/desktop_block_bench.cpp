// What the app asks on every change: the desktop block, with 50 profiles of which 10 are active.

#include <benchmark/benchmark.h>
#include "bench_core.h"

using namespace kivo;

namespace {

// The profiles are built before the timed loop, so only desktop_block is measured.
void BM_DesktopBlock50Profiles(benchmark::State& state) {
    kivo::bench::BenchCore bench;
    auto& core = bench.core;
    for (int i = 0; i < 50; ++i) {
        Profile p;
        p.name = "Profile " + std::to_string(i);
        for (int a = 0; a < 5; ++a) p.apps.push_back("app-" + std::to_string(i) + "-" + std::to_string(a));
        // The profile number is part of each domain, as in "site3.example7.com", so no two
        // profiles share one and the active ones contribute 10 × 10 = 100 different domains.
        for (int d = 0; d < 10; ++d) p.domains.push_back("site" + std::to_string(d) + ".example" + std::to_string(i) + ".com");
        auto r = core->upsert_profile(p);
        if (!r.ok()) abort();
        // Picks i = 0, 5, … 45. A failed setup step aborts, since timing a smaller block would
        // mislead.
        if (i % 5 == 0 && !core->set_profile_active(r->id, true).ok()) abort();
    }
    size_t hosts = 0;
    for (auto _ : state) {
        DesktopBlock b = core->desktop_block();
        hosts = b.hosts.size();
        benchmark::DoNotOptimize(b);
    }
    state.counters["hosts"] = static_cast<double>(hosts);
}
BENCHMARK(BM_DesktopBlock50Profiles)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
