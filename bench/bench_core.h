/*
 * Gives a benchmark a KivoCore in a fresh directory of its own, which the destructor deletes with
 * everything in it. The clock is shared with the core, so advancing it through the member moves
 * the core's time too.
 */
#pragma once
// A core on a temporary directory for benchmarks, with a settable clock and no secrets.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "clock/clock.h"
#include "kivo_core.h"

namespace kivo::bench {

class NoSecrets : public SecretStore {
public:
    // Every lookup reports an absent secret, even after a save, because save discards its input.
    std::optional<std::vector<uint8_t>> load(const std::string&) override { return std::nullopt; }
    void save(const std::string&, const std::vector<uint8_t>&) override {}
};

struct BenchCore {
    std::string dir;
    std::shared_ptr<FixedClock> clock;
    std::shared_ptr<KivoCore> core;

    explicit BenchCore(std::shared_ptr<FixedClock> c = std::make_shared<FixedClock>(1'700'000'000, 0)) : clock(std::move(c)) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kivo-bench-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // `tmpl` then holds the real path.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        auto made = KivoCore::with_parts(dir, "bench", Platform::Linux, std::make_shared<NoSecrets>(), clock,
                                         std::make_shared<NoopTransport>());
        if (!made.ok()) throw std::runtime_error(made.error().text());
        core = made.value();
    }
    ~BenchCore() { std::filesystem::remove_all(dir); }
    // A copy would share the directory, and the first destructor to run would delete it under the
    // other.
    BenchCore(const BenchCore&) = delete;
    BenchCore& operator=(const BenchCore&) = delete;
};

}  // namespace kivo::bench
