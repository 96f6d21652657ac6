// One request to the helper daemon, against a stand-in daemon on a socket of the test's own: what is
// sent, each outcome and its text, the first outcome winning over a late reply, no connection
// without an own team or to a daemon of the wrong user; and the hosts helper over the real transport
// converging on the last list while the daemon is slow.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "agent/helper_request.h"
#include "agent/hosts_helper.h"
#include "event_loop_wait.h"
#include "fake_helper_daemon.h"
#include "fake_service_registry.h"

using namespace kivo::app;
using namespace kivo::app::test;
using namespace std::chrono_literals;
using kivo::helper_wire::Call;
using kivo::helper_wire::Reply;

namespace {

using Script = FakeHelperDaemon::Script;

// A script with one change from a plain success.
Script script(const std::function<void(Script&)>& change) {
    Script s;
    change(s);
    return s;
}
Script replying(std::optional<std::string> text) {
    return script([&](Script& s) { s.reply = Reply{std::move(text)}; });
}

class Request : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        endpoint.socketPath = (dir.path() + "/helper.sock").toStdString();
        endpoint.daemonUid = ::getuid();  // the stand-in runs as the test's user
        endpoint.ownTeam = [] { return std::optional<std::string>("0"); };
        endpoint.timeout = 2000ms;
        daemon = std::make_unique<FakeHelperDaemon>(endpoint.socketPath);
    }

    struct Outcome {
        int calls = 0;
        std::optional<std::string> result;
    };

    // Sends one request and waits for its outcome.
    std::shared_ptr<Outcome> send(Call call, std::vector<std::string> hosts = {}) {
        auto outcome = std::make_shared<Outcome>();
        HelperRequest::start(endpoint, Scheduler::system(), call, std::move(hosts),
                             [outcome](std::optional<std::string> r) {
                                 ++outcome->calls;
                                 outcome->result = std::move(r);
                             });
        EXPECT_EQ(outcome->calls, 0) << "answered from inside the call";
        EXPECT_TRUE(waitUntil([&] { return outcome->calls > 0; }));
        return outcome;
    }

    QTemporaryDir dir;
    HelperEndpoint endpoint;
    std::unique_ptr<FakeHelperDaemon> daemon;
};

}  // namespace

TEST_F(Request, AppliesAListAndReadsTheVersion) {
    auto applied = send(Call::applyHosts, {"a.com", "b.com"});
    EXPECT_EQ(applied->result, std::nullopt);
    daemon->push(replying("1"));
    auto version = send(Call::version);
    EXPECT_EQ(version->result, std::optional<std::string>("1"));

    auto requests = daemon->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].call, Call::applyHosts);
    EXPECT_EQ(requests[0].hosts, (std::vector<std::string>{"a.com", "b.com"}));
    EXPECT_EQ(requests[1].call, Call::version);
    EXPECT_TRUE(daemon->noncesMatched());

    // An empty list clears: it is an applyHosts too, never clearHosts.
    EXPECT_EQ(send(Call::applyHosts, {})->result, std::nullopt);
    EXPECT_EQ(daemon->requests().back().call, Call::applyHosts);
    EXPECT_TRUE(daemon->requests().back().hosts.empty());
}

TEST_F(Request, OutcomesTable) {
    struct Case {
        const char* what;
        FakeHelperDaemon::Script script;
        std::optional<std::string> apply;  // applyHosts outcome
    };
    const std::vector<Case> cases = {
        {"error text", replying("Die Datei /etc/hosts ist nicht lesbar."),
         std::string("Die Datei /etc/hosts ist nicht lesbar.")},
        {"refusal after the request", replying("Zugriff verweigert: nicht in der Gruppe kivo"),
         std::string("Zugriff verweigert: nicht in der Gruppe kivo")},
        {"refusal instead of the greeting",
         script([](Script& s) { s.replyInsteadOfGreeting = "Zugriff verweigert: Fremder"; }),
         std::string("Zugriff verweigert: Fremder")},
        {"closed without a word", script([](Script& s) { s.closeAtOnce = true; }),
         std::string("Helfer nicht erreichbar: Connection reset by peer")},
        {"closed after the request", script([](Script& s) { s.reply.reset(); }),
         std::string("Helfer nicht erreichbar: Connection reset by peer")},
        {"oversized reply", script([](Script& s) { s.oversizedReply = true; }), std::string("Helfer nicht erreichbar")},
    };
    for (const Case& c : cases) {
        daemon->push(c.script);
        EXPECT_EQ(send(Call::applyHosts, {"a.com"})->result, c.apply) << c.what;
    }
    // A version request that fails answers nothing, whatever the failure (a text reply to it is the
    // version).
    for (const Case& c : cases) {
        if (c.script.reply && c.script.reply->text && !c.script.replyInsteadOfGreeting) continue;
        daemon->push(c.script);
        EXPECT_EQ(send(Call::version)->result, std::nullopt) << c.what;
    }
}

TEST_F(Request, SilenceTimesOutAndALateReplyIsIgnored) {
    endpoint.timeout = 300ms;
    daemon->push(script([](Script& s) { s.delay = 900ms; }));
    QElapsedTimer t;
    t.start();
    auto outcome = send(Call::applyHosts, {"a.com"});
    EXPECT_EQ(outcome->result, std::optional<std::string>("Helfer antwortet nicht."));
    EXPECT_LT(t.elapsed(), 900);
    // The daemon answers afterwards, to a connection that is closed: nothing changes.
    ASSERT_TRUE(waitUntil([&] { return daemon->finished() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->result, std::optional<std::string>("Helfer antwortet nicht."));
}

TEST_F(Request, NoConnectionWhereTheDaemonCannotBeTheHelper) {
    // Nobody listens.
    HelperEndpoint absent = endpoint;
    absent.socketPath = (dir.path() + "/nobody.sock").toStdString();
    std::swap(endpoint, absent);
    EXPECT_EQ(send(Call::applyHosts, {"a.com"})->result,
              std::optional<std::string>("Helfer nicht erreichbar: No such file or directory"));
    std::swap(endpoint, absent);

    // A socket served by another user than the one the helper runs as. The helper connects to learn
    // who serves it and hangs up; the daemon's thread takes that connection from its backlog in its
    // own time, so the count below starts once it has served it to its end.
    endpoint.daemonUid = ::getuid() + 1;
    EXPECT_EQ(send(Call::applyHosts, {"a.com"})->result, std::optional<std::string>("Helfer nicht erreichbar"));
    endpoint.daemonUid = ::getuid();
    ASSERT_TRUE(waitUntil([&] { return daemon->connections() == 1 && daemon->finished() == 1; }));

    // This copy has no team (not installed): no connection at all.
    const int before = daemon->connections();
    endpoint.ownTeam = [] { return std::optional<std::string>(); };
    EXPECT_EQ(send(Call::applyHosts, {"a.com"})->result, std::optional<std::string>("Helfer nicht erreichbar"));
    EXPECT_EQ(send(Call::version)->result, std::nullopt);
    // The daemon accepts in the order clients connected: once a request made afterwards has been
    // answered, a connection those two had made would have been counted.
    endpoint.ownTeam = [] { return std::optional<std::string>("0"); };
    daemon->push(replying("1"));
    EXPECT_EQ(send(Call::version)->result, std::optional<std::string>("1"));
    EXPECT_EQ(daemon->connections(), before + 1);
    ASSERT_EQ(daemon->requests().size(), 1u);
    EXPECT_EQ(daemon->requests()[0].call, Call::version);
}

TEST_F(Request, SeveralListsDuringASlowReplyEndInOneConvergedRequest) {
    FakeServiceRegistry registry;
    registry.currentStatus = ServiceStatus::enabled;
    SocketHelperTransport transport(Scheduler::system(), endpoint);
    HostsHelper helper(registry, transport);

    daemon->push(script([](Script& s) { s.waitForRelease = true; }));
    helper.setHosts({"a.com"});
    ASSERT_TRUE(waitUntil([&] { return daemon->requests().size() == 1; }));
    helper.setHosts({"b.com"});
    helper.setHosts({"c.com", "d.com"});

    // A second request sent meanwhile would wait in the daemon's backlog and show up below.
    daemon->push(Script{});
    daemon->push(replying("1"));  // the version question after the list
    daemon->release();
    ASSERT_TRUE(waitUntil([&] { return !helper.applying() && helper.helperVersion(); }));
    const auto requests = daemon->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].hosts, std::vector<std::string>{"a.com"});
    EXPECT_EQ(requests[1].hosts, (std::vector<std::string>{"c.com", "d.com"}));
    EXPECT_EQ(requests[2].call, Call::version);
    EXPECT_EQ(helper.applied(), std::optional<std::vector<std::string>>({"c.com", "d.com"}));
    EXPECT_EQ(helper.lastError(), std::nullopt);
}
