// The hosts helper client over a fake registry and a fake transport whose replies the test gives:
// the host-list rules, one request in flight converging on the last list, failures and their texts,
// the version question, registration, re-registration, and removal that clears before it
// unregisters.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "agent/hosts_helper.h"
#include "fake_helper_transport.h"
#include "fake_service_registry.h"

using namespace kivo::app;
using namespace kivo::app::test;

namespace {

using Hosts = std::vector<std::string>;

// Runs queued calls until nothing is left to run.
void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class Helper : public ::testing::Test {
protected:
    FakeServiceRegistry registry;
    FakeHelperTransport transport;
    HostsHelper helper{registry, transport};

    void SetUp() override { registry.currentStatus = ServiceStatus::enabled; }
};

}  // namespace

TEST_F(Helper, HostListRules) {
    transport.autoAnswer = true;
    helper.setHosts({"b.com", "a.com", "a.com", "Upper.com", "bad_host.com", "localhost", ""});
    settle();
    EXPECT_EQ(transport.sent, (std::vector<Hosts>{{"a.com", "b.com"}}));  // valid, unique, sorted
    EXPECT_EQ(helper.desired(), (Hosts{"a.com", "b.com"}));
    EXPECT_EQ(helper.applied(), std::optional<Hosts>(Hosts{"a.com", "b.com"}));
    EXPECT_FALSE(helper.applying());
    EXPECT_EQ(helper.lastError(), std::nullopt);

    // Unchanged and confirmed: nothing is sent, in whatever order or form the names come.
    helper.setHosts({"b.com", "a.com", "A.COM"});
    settle();
    EXPECT_EQ(transport.sent.size(), 1u);

    // The same list while nothing is confirmed is sent again.
    transport.callResults.push_back(std::string("Die Datei ist kaputt."));
    helper.setHosts({"c.com"});
    settle();
    EXPECT_EQ(helper.lastError(), std::optional<std::string>("Die Datei ist kaputt."));
    EXPECT_EQ(helper.applied(), std::nullopt);
    helper.setHosts({"c.com"});
    settle();
    EXPECT_EQ(transport.sent, (std::vector<Hosts>{{"a.com", "b.com"}, {"c.com"}, {"c.com"}}));
    EXPECT_EQ(helper.applied(), std::optional<Hosts>(Hosts{"c.com"}));
    EXPECT_EQ(helper.lastError(), std::nullopt);
}

TEST_F(Helper, OneRequestInFlightConvergesOnTheLastList) {
    helper.setHosts({"a.com"});
    settle();
    ASSERT_EQ(transport.pendingCount(), 1u);
    EXPECT_TRUE(helper.applying());

    // While the daemon takes its time, the list changes twice: no second request is sent.
    helper.setHosts({"b.com"});
    helper.setHosts({"c.com"});
    settle();
    EXPECT_EQ(transport.pendingCount(), 1u);
    EXPECT_TRUE(helper.hasWriteError());

    transport.answer();  // a.com confirmed; the loop goes on with the last list
    settle();
    ASSERT_EQ(transport.pendingCount(), 1u);
    EXPECT_EQ(transport.front().hosts, Hosts{"c.com"});
    transport.answer();
    settle();
    // Then the version, once.
    ASSERT_EQ(transport.pendingCount(), 1u);
    EXPECT_TRUE(transport.front().isVersion);
    EXPECT_TRUE(helper.applying());
    transport.answer(std::string("1"));
    settle();
    EXPECT_FALSE(helper.applying());
    EXPECT_EQ(helper.helperVersion(), std::optional<std::string>("1"));
    EXPECT_EQ(transport.sent, (std::vector<Hosts>{{"a.com"}, {"c.com"}}));
    EXPECT_FALSE(helper.hasWriteError());

    // Known now: the next loop does not ask again.
    helper.setHosts({"d.com"});
    settle();
    transport.answer();
    settle();
    EXPECT_EQ(transport.pendingCount(), 0u);
    EXPECT_EQ(transport.versionCalls, 1);
}

TEST_F(Helper, FailuresAreShownAndRetriedByTheTickCheck) {
    helper.setHosts({"a.com"});
    settle();
    transport.answer(std::string("Helfer antwortet nicht."));
    settle();
    EXPECT_EQ(helper.lastError(), std::optional<std::string>("Helfer antwortet nicht."));
    EXPECT_EQ(helper.applied(), std::nullopt);
    EXPECT_FALSE(helper.applying());
    EXPECT_TRUE(helper.hasWriteError());
    EXPECT_EQ(transport.pendingCount(), 0u);  // no retry of its own

    helper.reapplyIfNeeded();
    settle();
    ASSERT_EQ(transport.pendingCount(), 1u);
    transport.answer();
    settle();
    transport.answer(std::nullopt);  // the version question fails: asked again next time
    settle();
    EXPECT_EQ(helper.lastError(), std::nullopt);
    EXPECT_EQ(helper.helperVersion(), std::nullopt);
    EXPECT_FALSE(helper.hasWriteError());

    // In step: the check sends nothing.
    helper.reapplyIfNeeded();
    settle();
    EXPECT_EQ(transport.pendingCount(), 0u);
}

TEST_F(Helper, ARegisteredDaemonThatRefusesThisUser) {
    // "Eingerichtet, Fehler beim Schreiben": enabled, hosts wanted, the daemon's refusal as the error.
    helper.setHosts({"a.com"});
    settle();
    transport.answer(std::string("Zugriff verweigert: nicht in der Gruppe kivo"));
    settle();
    EXPECT_EQ(helper.status(), ServiceStatus::enabled);
    EXPECT_TRUE(helper.hasWriteError());
    EXPECT_EQ(helper.lastError(), std::optional<std::string>("Zugriff verweigert: nicht in der Gruppe kivo"));
}

TEST_F(Helper, NotSetUp) {
    registry.currentStatus = ServiceStatus::notRegistered;
    helper.setHosts({"a.com"});
    settle();
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_EQ(helper.lastError(), std::optional<std::string>("Website-Helfer ist nicht eingerichtet."));
    EXPECT_TRUE(helper.hasWriteError());

    // With nothing wanted the error stays as it was.
    helper.setHosts({});
    settle();
    EXPECT_EQ(helper.lastError(), std::optional<std::string>("Website-Helfer ist nicht eingerichtet."));
    EXPECT_FALSE(helper.hasWriteError());
    EXPECT_TRUE(transport.sent.empty());

    helper.reapplyIfNeeded();
    settle();
    EXPECT_TRUE(transport.sent.empty());
}

TEST_F(Helper, HasWriteErrorTable) {
    EXPECT_FALSE(helper.hasWriteError());  // nothing wanted
    transport.autoAnswer = true;
    helper.setHosts({"a.com"});
    EXPECT_TRUE(helper.hasWriteError());  // wanted, not confirmed yet
    settle();
    EXPECT_FALSE(helper.hasWriteError());  // confirmed
    helper.setHosts({});
    EXPECT_FALSE(helper.hasWriteError());  // nothing wanted, whatever was applied
}

TEST_F(Helper, RegisterThenApply) {
    registry.currentStatus = ServiceStatus::notRegistered;
    transport.autoAnswer = true;
    helper.setHosts({"a.com"});
    settle();
    EXPECT_TRUE(transport.sent.empty());

    registry.registerResults.push_back(std::string("Anfrage abgelehnt"));
    helper.registerHelper();
    settle();
    EXPECT_EQ(helper.lastError(), std::optional<std::string>("Anfrage abgelehnt"));
    EXPECT_EQ(helper.status(), ServiceStatus::notRegistered);
    EXPECT_TRUE(transport.sent.empty());

    bool done = false;
    helper.registerHelper([&] { done = true; });
    settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(helper.status(), ServiceStatus::enabled);
    EXPECT_EQ(transport.sent, (std::vector<Hosts>{{"a.com"}}));
    EXPECT_EQ(helper.lastError(), std::nullopt);
}

TEST_F(Helper, ReregisterAppliesAgainWhenEnabled) {
    transport.autoAnswer = true;
    helper.setHosts({"a.com"});
    settle();
    bool done = false;
    helper.reregister([&] { done = true; });
    settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(transport.sent, (std::vector<Hosts>{{"a.com"}, {"a.com"}}));
    EXPECT_EQ(registry.registerCalls + registry.unregisterCalls, 0);  // no password prompt at an update

    registry.currentStatus = ServiceStatus::notRegistered;
    done = false;
    helper.reregister([&] { done = true; });
    settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(transport.sent.size(), 2u);
    EXPECT_EQ(helper.applied(), std::optional<Hosts>(Hosts{"a.com"}));
}

TEST_F(Helper, UninstallWaitsClearsAndOnlyThenUnregisters) {
    helper.setHosts({"a.com"});
    settle();
    ASSERT_EQ(transport.pendingCount(), 1u);
    bool done = false;
    helper.uninstall([&] { done = true; });
    settle();
    // The running loop ends first (its request and the version question).
    transport.answer();
    settle();
    EXPECT_EQ(registry.unregisterCalls, 0);
    ASSERT_EQ(transport.pendingCount(), 1u);
    ASSERT_TRUE(transport.front().isVersion);
    transport.answer(std::string("1"));
    settle();
    // Then the empty list, and only once the daemon confirmed it, the unregistration.
    ASSERT_EQ(transport.pendingCount(), 1u);
    EXPECT_EQ(transport.front().hosts, Hosts{});
    EXPECT_EQ(registry.unregisterCalls, 0);
    transport.answer();
    settle();
    EXPECT_EQ(registry.unregisterCalls, 1);
    EXPECT_TRUE(done);
    EXPECT_EQ(transport.sent, (std::vector<Hosts>{{"a.com"}, {}}));
    EXPECT_EQ(helper.applied(), std::nullopt);
    EXPECT_EQ(helper.status(), ServiceStatus::notRegistered);
    EXPECT_EQ(helper.lastError(), std::nullopt);
}

TEST_F(Helper, UninstallWhenTheEmptyListFailsOrNothingIsEnabled) {
    // The empty list is not confirmed: one more try, then unregistered all the same.
    helper.uninstall();
    settle();
    transport.answer(std::string("Helfer antwortet nicht."));
    settle();
    ASSERT_EQ(transport.pendingCount(), 1u);
    transport.answer(std::string("Helfer antwortet nicht."));
    settle();
    EXPECT_EQ(registry.unregisterCalls, 1);
    EXPECT_EQ(transport.sent, (std::vector<Hosts>{{}, {}}));
    EXPECT_EQ(helper.lastError(), std::optional<std::string>("Helfer antwortet nicht."));

    // Not enabled: only unregistered; a failure to do so is shown.
    FakeServiceRegistry off;
    FakeHelperTransport quiet;
    HostsHelper other(off, quiet);
    off.unregisterResults.push_back(std::string("Nicht erlaubt"));
    bool done = false;
    other.uninstall([&] { done = true; });
    settle();
    EXPECT_TRUE(done);
    EXPECT_TRUE(quiet.sent.empty());
    EXPECT_EQ(off.unregisterCalls, 1);
    EXPECT_EQ(other.lastError(), std::optional<std::string>("Nicht erlaubt"));
}
