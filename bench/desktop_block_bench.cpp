// What the app asks on every change: the desktop block, with 50 profiles of which 10 are active.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "clock/clock.h"
#include "kivo_core.h"

using namespace kivo;

namespace {

class NoSecrets : public SecretStore {
public:
    std::optional<std::vector<uint8_t>> load(const std::string&) override { return std::nullopt; }
    void save(const std::string&, const std::vector<uint8_t>&) override {}
};

void BM_DesktopBlock50Profiles(benchmark::State& state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kivo-bench-XXXXXX").string();
    std::string dir = mkdtemp(tmpl.data());
    auto clock = std::make_shared<FixedClock>(1'700'000'000, 0);
    auto core = KivoCore::with_parts(dir, "bench", Platform::Linux, std::make_shared<NoSecrets>(), clock,
                                     std::make_shared<NoopTransport>())
                    .value();
    for (int i = 0; i < 50; ++i) {
        Profile p;
        p.name = "Profile " + std::to_string(i);
        for (int a = 0; a < 5; ++a) p.apps.push_back("app-" + std::to_string(i) + "-" + std::to_string(a));
        for (int d = 0; d < 10; ++d) p.domains.push_back("site" + std::to_string(d) + ".example" + std::to_string(i) + ".com");
        auto r = core->upsert_profile(p);
        if (!r.ok()) abort();
        if (i % 5 == 0 && !core->set_profile_active(r->id, true).ok()) abort();
    }
    size_t hosts = 0;
    for (auto _ : state) {
        DesktopBlock b = core->desktop_block();
        hosts = b.hosts.size();
        benchmark::DoNotOptimize(b);
    }
    state.counters["hosts"] = static_cast<double>(hosts);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DesktopBlock50Profiles)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
