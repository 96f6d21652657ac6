#pragma once
// A LanSync over the fake network and the scripted core, with a manual clock and scheduler.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "fake_lan_core.h"
#include "fake_lan_network.h"
#include "lan/lan_sync.h"
#include "manual_scheduler.h"

namespace kivo::app::test {

class LanSyncFixture : public ::testing::Test {
protected:
    void make(LanSync::Role role = LanSync::Role::desktop) {
        lan.reset();  // the old service unhooks itself from the network first
        lan = std::make_unique<LanSync>(core, role, "self", net, clock, scheduler);
        lan->onOutcome = [this](const LanOutcome& o) { outcomes.push_back(o); };
    }
    // Runs the queued main-thread tasks (the syncs a pass or the results started).
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    void advance(double seconds) {
        scheduler.advance(std::chrono::duration<double>(seconds));
        settle();
    }
    // Starts the service with browsing ready.
    void startBrowsingReady() {
        lan->start();
        net.browser(BrowserEvent::State::ready);
    }
    // Ends the last run with `outcome` and lets what follows run.
    void finishLast(const LanOutcome& outcome) {
        ASSERT_FALSE(net.runs.empty());
        net.finish(net.runs.size() - 1, outcome);
        settle();
    }
    // Every run is an outgoing one: incoming sessions stay on the network side.
    size_t outgoingRuns() const { return net.runs.size(); }

    ManualClock clock;
    ManualScheduler scheduler{clock};
    FakeLanNetwork net;
    std::shared_ptr<FakeLanCore> core = std::make_shared<FakeLanCore>();
    std::unique_ptr<LanSync> lan;
    std::vector<LanOutcome> outcomes;
};

}  // namespace kivo::app::test
