// What the call interface itself costs: one cheap call (has_account) and one record-heavy call
// (config with 50 profiles), each through the app's binding and directly on the core's C++ object.
// Prints both and their ratio.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "binding_bench_direct.h"
#include "binding_test_support.h"
#include "callbacks.h"
#include "core_adapter.h"

extern "C" uint32_t kivo_core_contract_version(void);

namespace {

namespace fs = std::filesystem;
using kivo::app::Bytes;
using kivo::app::testing::MemorySecretStore;
using kivo::app::testing::TempDir;

constexpr int kProfiles = 50;

// One core of each kind, each on its own directory, with an account and the same 50 profiles.
struct Cores {
    TempDir bindingDir, directDir;
    kivo::app::CoreAdapter binding{bindingDir.path(), "Bench", std::make_shared<MemorySecretStore>(),
                                   kivo::app::Platform::linux};
    kivo::bench_direct::DirectCore direct{directDir.path().string()};

    Cores() {
        binding.createAccount();
        for (int i = 0; i < kProfiles; ++i) {
            kivo::app::Profile p{.name = "Profile " + std::to_string(i), .icon = "moon", .color = "#336699"};
            for (int a = 0; a < 5; ++a) p.apps.push_back("app-" + std::to_string(i) + "-" + std::to_string(a));
            for (int d = 0; d < 10; ++d) {
                p.domains.push_back("site" + std::to_string(d) + ".example" + std::to_string(i) + ".com");
            }
            binding.upsertProfile(p);
        }
        direct.addProfiles(kProfiles);
        if (binding.config().profiles.size() != direct.configProfiles()) std::abort();
        // Both sides measured in the state of use: documents kept, files unchanged for a while.
        // Until then the core compares every file's bytes on each read, which would load whichever
        // side runs first with reads the other side does not pay.
        kivo::bench_direct::waitUntilDocumentsSettle({bindingDir.path().string(), directDir.path().string()});
        binding.hasAccount();
        binding.config();
        direct.hasAccount();
        direct.configProfiles();
    }
};

// Made on first use, so that a run that filters every benchmark out makes no core; destroyed at the
// end of main, which removes both directories.
std::unique_ptr<Cores> theCores;

Cores& cores() {
    if (!theCores) theCores = std::make_unique<Cores>();
    return *theCores;
}

void hasAccountBinding(benchmark::State& state) {
    auto& core = cores().binding;
    for (auto _ : state) benchmark::DoNotOptimize(core.hasAccount());
}

void hasAccountDirect(benchmark::State& state) {
    auto& core = cores().direct;
    for (auto _ : state) benchmark::DoNotOptimize(core.hasAccount());
}

void configBinding(benchmark::State& state) {
    auto& core = cores().binding;
    for (auto _ : state) {
        kivo::app::Config config = core.config();
        benchmark::DoNotOptimize(config);
    }
}

void configDirect(benchmark::State& state) {
    auto& core = cores().direct;
    for (auto _ : state) benchmark::DoNotOptimize(core.configProfiles());
}

// Keeps the mean of every benchmark for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean") {
                means[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> means;
};

// The binding must reach libkivo_core.so, not a copy of the exports linked in with the direct side.
void checkWhichCoreTheBindingCalls() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&kivo_core_contract_version), &info) != 0 && info.dli_fname != nullptr) {
        const std::string file = info.dli_fname;
        if (file.find("libkivo_core.so") == std::string::npos) {
            std::printf("warning: the binding's calls resolve to %s, not libkivo_core.so\n", file.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    checkWhichCoreTheBindingCalls();
    const auto ns = benchmark::kNanosecond;
    benchmark::RegisterBenchmark("has_account/binding", hasAccountBinding)
        ->Unit(ns)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("has_account/direct", hasAccountDirect)
        ->Unit(ns)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("config_50_profiles/binding", configBinding)
        ->Unit(ns)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("config_50_profiles/direct", configDirect)
        ->Unit(ns)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);

    // The repetitions of both sides are shuffled into one sequence, so that a change in the
    // machine's load during the run weighs on both alike instead of on whichever ran then.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::string_view(a).starts_with("--benchmark_enable_random_interleaving");
        })) {
        args.push_back(interleave.data());
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    theCores.reset();

    std::printf("\nthe call interface's cost (mean of 5 repetitions, interleaved, documents kept):\n");
    for (const char* op : {"has_account", "config_50_profiles"}) {
        const auto binding = reporter.means.find(std::string(op) + "/binding");
        const auto direct = reporter.means.find(std::string(op) + "/direct");
        if (binding == reporter.means.end() || direct == reporter.means.end()) continue;
        std::printf("  %-20s binding %10.1f ns   direct %10.1f ns   ratio %.2f\n", op, binding->second, direct->second,
                    direct->second > 0 ? binding->second / direct->second : 0.0);
    }
    return 0;
}
