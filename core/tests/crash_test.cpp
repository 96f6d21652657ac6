// A writer killed at random moments never leaves a half-written or unreadable document behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "kivo_core.h"
#include "model/doc_json.h"
#include "test_support.h"

using namespace kivo;
namespace fs = std::filesystem;

namespace {

// Runs in the forked child and mutates without end, so that the parent's kill can land in a write.
// It leaves by itself only on failure, with status 3 when the core cannot be created and 4 when a
// mutation fails. _exit skips the exit handlers and stdio buffers inherited from the parent.
[[noreturn]] void mutate_forever(const std::string& dir) {
    auto core = KivoCore::create(dir, "crash", Platform::Linux, std::make_shared<test::MemorySecretStore>());
    if (!core.ok()) _exit(3);
    Engine& e = core.value()->engine();
    for (uint64_t i = 0;; ++i) {
        auto r = e.mutate([i](Engine& eng, Snapshot& s) -> CoreResult<Unit> {
            // The ids p0 to p6 recur, so i = 0 and i = 7 both work on p0. A profile is created
            // once and afterwards ended or activated according to its stored state.
            std::string id = std::string("p").append(std::to_string(i % 7));
            if (!s.config.profile(id)) {
                model::ProfileRec p;
                p.id = id;
                p.name = std::string(200 + i % 300, 'x');  // documents of some size, so writes take a moment
                p.device_ids = {eng.device_id()};
                s.config.profiles.push_back(p);
            }
            auto st = s.state.profiles.find(id);
            if (st != s.state.profiles.end() && st->second.active) {
                eng.end_profile(s, id, s.at, "scan");
            } else {
                eng.activate(s, id, std::nullopt, s.at);
            }
            return Unit{};
        });
        if (!r.ok()) _exit(4);
    }
}

// T cannot be deduced, so each call names the document type that belongs to the file. The check is
// non-fatal, so one unreadable document does not hide the result for the others.
template <typename T>
void expect_readable(const storage::Store& store, const char* name) {
    auto r = store.read<T>(name);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().text());
}

}  // namespace

TEST(Crash, KilledWriterLeavesEveryDocumentReadable) {
    test::TempDir tmp;
    // The fixed seed repeats the same delays on each run; where in a write the kill lands still
    // depends on scheduling.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(2'000, 40'000);
    constexpr int kRounds = 25;
    const std::regex kTempName(R"(\.(local|config|state|events)\.json\.[0-9a-f]{32}\.tmp)");
    int leftovers = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The directory is shared by all rounds, so each writer starts from what the previous kill
        // left behind.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) mutate_forever(tmp.str());
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // False when the child left through _exit; the printed status 3 or 4 then tells which step
        // failed.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);

        // What a kill in the middle of a write leaves behind has the store's own temporary names.
        const fs::path dir = tmp.path() / "kivo-core";
        // This scan has to run before Store::open below, which clears the files it counts.
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (name.ends_with(".tmp")) {
                EXPECT_TRUE(std::regex_match(name, kTempName)) << name;
                ++leftovers;
            }
        }

        auto store = storage::Store::open(tmp.str());
        ASSERT_TRUE(store.ok());
        {
            // The kill released the lock with the process.
            auto guard = store->lock();
            // The inner block ends the guard's life before the documents are read and the next
            // writer starts.
            ASSERT_TRUE(guard.ok());
        }
        expect_readable<model::LocalDoc>(*store, "local.json");
        expect_readable<model::ConfigDoc>(*store, "config.json");
        expect_readable<model::StateDoc>(*store, "state.json");
        expect_readable<model::EventsDoc>(*store, "events.json");
        // Opening the store removed them: a crash costs no disk space for good.
        for (const auto& entry : fs::directory_iterator(dir)) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
        }
    }
    // Reported but not asserted: whether a kill leaves a temporary file is a matter of timing, so
    // zero is a valid count.
    std::printf("temporary files left by %d kills: %d\n", kRounds, leftovers);
    // A fresh core opens the survivors and keeps working.
    auto core = KivoCore::create(tmp.str(), "crash", Platform::Linux, std::make_shared<test::MemorySecretStore>());
    ASSERT_TRUE(core.ok());
    core.value()->expire_due();
    auto snap = core.value()->engine().load_snapshot();
    ASSERT_TRUE(snap.ok());
}
