/*
 * Gives a test a working core on a temporary directory, with the clock, secrets, transport and
 * observer held by the fixture. SetUp builds the core, change() sends edits through the engine's
 * mutation pipeline, and read_doc() and events() read back what was stored. Because the parts
 * outlive a single core, calling make_core again opens the same storage a second time, as a
 * restart would.
 */
#pragma once
// A core on a private directory with a settable clock, a recording transport and a counting observer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "kivo_core.h"
#include "model/doc_json.h"
#include "test_support.h"

namespace kivo::test {

class RecordingTransport : public Transport {
public:
    std::string name() const override { return "recording"; }
    // Keeps a copy and reports success, so an empty list shows that nothing was sent.
    Result<void, TransportError> publish(const SealedBlob& blob) override {
        blobs.push_back(blob);
        return {};
    }
    std::vector<SealedBlob> blobs;
};

constexpr int64_t kT0 = 1'700'000'000;  // 2023-11-14, an ordinary day

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override { core = make_core("Test Device"); }

    std::shared_ptr<KivoCore> make_core(const std::string& name, Platform platform = Platform::Linux) {
        auto c = KivoCore::with_parts(dir.str(), name, platform, secrets, clock, transport);
        EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text());
        if (!c.ok()) return nullptr;
        // Attached after construction, so what the constructor writes is not counted.
        c.value()->set_observer(observer);
        return c.value();
    }

    Engine& engine() { return core->engine(); }
    std::string path(const char* name) const { return (dir.path() / "kivo-core" / name).string(); }

    template <typename T>
    T read_doc(const char* name) {
        // A document that does not exist yet reads as an empty T without failing the test; a read
        // error fails it.
        auto r = engine().store().read<T>(name);
        EXPECT_TRUE(r.ok());
        return r.ok() && r->has_value() ? **r : T{};
    }
    std::vector<model::Event> events() { return read_doc<model::EventsDoc>("events.json").events; }

    // Runs one mutation that changes the snapshot as `f` says.
    CoreResult<Mutated<Unit>> change(const std::function<void(Engine&, Snapshot&)>& f) {
        return engine().mutate([&](Engine& e, Snapshot& s) -> CoreResult<Unit> {
            // The edit itself cannot fail, so an error from change() comes from the pipeline
            // around it.
            f(e, s);
            return Unit{};
        });
    }

    // Adds a profile for this device and activates it now.
    void add_active_profile(const std::string& id, std::optional<uint32_t> max_min = std::nullopt) {
        auto r = change([&](Engine& e, Snapshot& s) {
            model::ProfileRec p;
            p.id = id;
            p.name = id;
            p.icon = "i";
            p.color = "c";
            p.device_ids = {e.device_id()};
            p.max_duration_min = max_min;
            s.config.profiles.push_back(p);
            e.activate(s, id, std::nullopt, s.at);
        });
        ASSERT_TRUE(r.ok());
    }

    TempDir dir;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(kT0, 3600);
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::shared_ptr<CountingObserver> observer = std::make_shared<CountingObserver>();
    // Declared last and so released first, while the directory still exists.
    std::shared_ptr<KivoCore> core;
};

}  // namespace kivo::test
