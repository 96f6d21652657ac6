// The quit rule against a logind of our own (scripts/with-logind.sh: python-dbusmock's logind on a
// stand-in system bus) and a real core in a private keyring: refused during a block, allowed once
// logind announced the power-off, and only logind itself can announce it.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "lifecycle_harness.h"

namespace kivo::app::test {
namespace {

const std::string kRefusedNotice = "notice Während eine Sperre läuft, bleibt kivo an.";

// Has the logind mock send one of logind's signals (PrepareForShutdown, PrepareForSleep).
void announce(const QString& member, bool start) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    call << QStringLiteral("org.freedesktop.login1.Manager") << member << QStringLiteral("b")
         << QVariantList{QVariant::fromValue(QDBusVariant(start))};
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 10000);
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
}

void announceShutdown(bool start) { announce(QStringLiteral("PrepareForShutdown"), start); }

// A probe with a block running, ready for commands.
void startBlocked(Probe& probe) {
    probe.start();
    ASSERT_FALSE(probe.waitFor("ready ").empty()) << probe.output();
    ASSERT_FALSE(probe.waitFor("block active=1").empty()) << probe.output();
}

TEST(LifecycleLogind, QuitIsRefusedDuringABlockAndAllowedAfterPrepareForShutdown) {
    KIVO_REQUIRE_WRAPPERS("KIVO_LOGIND", "KIVO_KEYRING");
    ProbeHome home;
    home.prepareCore(1, true);
    Probe probe(home.env);
    startBlocked(probe);

    probe.send("quit");
    EXPECT_FALSE(probe.waitFor("quit refused").empty()) << probe.output();
    EXPECT_FALSE(probe.waitFor(kRefusedNotice).empty()) << probe.output();
    EXPECT_TRUE(probe.running());
    EXPECT_TRUE(std::filesystem::exists(home.runningFile()));

    announceShutdown(true);
    EXPECT_FALSE(probe.waitFor("shutting-down").empty()) << probe.output();
    probe.send("quit");
    EXPECT_FALSE(probe.waitFor("quit accepted").empty()) << probe.output();
    EXPECT_EQ(probe.waitForExit(), 0) << probe.output();
    EXPECT_FALSE(std::filesystem::exists(home.runningFile())) << "a normal end removes the running file";
}

TEST(LifecycleLogind, ATerminationSignalDuringAShutdownIsANormalEnd) {
    KIVO_REQUIRE_WRAPPERS("KIVO_LOGIND", "KIVO_KEYRING");
    ProbeHome home;
    home.prepareCore(1, true);
    Probe probe(home.env);
    startBlocked(probe);
    announceShutdown(true);
    ASSERT_FALSE(probe.waitFor("shutting-down").empty()) << probe.output();
    ::kill(probe.pid(), SIGTERM);
    EXPECT_EQ(probe.waitForExit(), 0) << probe.output();
    EXPECT_FALSE(std::filesystem::exists(home.runningFile()));
}

TEST(LifecycleLogind, OnlyLogindCanAnnounceThePowerOff) {
    KIVO_REQUIRE_WRAPPERS("KIVO_LOGIND", "KIVO_KEYRING");
    ProbeHome home;
    home.prepareCore(1, true);
    Probe probe(home.env);
    startBlocked(probe);

    // Any client of the bus may send a signal that looks like logind's; it is not logind's.
    QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForShutdown"));
    forged << true;
    ASSERT_TRUE(QDBusConnection::systemBus().send(forged));
    // The end of a shutdown that logind calls off does not count either.
    announceShutdown(false);
    // A wake-up from logind, sent after both, arrives after them: once it is there, so are they.
    announce(QStringLiteral("PrepareForSleep"), false);
    ASSERT_FALSE(probe.waitFor("woke").empty()) << probe.output();

    probe.send("quit");
    EXPECT_FALSE(probe.waitFor("quit refused").empty()) << probe.output();
    EXPECT_FALSE(probe.saw("shutting-down")) << probe.output();
    EXPECT_TRUE(probe.running());
}

}  // namespace
}  // namespace kivo::app::test

int main(int argc, char** argv) {
    kivo::app::test::reexecUnder(argc, argv, "KIVO_KEYRING", {KIVO_WITH_LOGIND, KIVO_WITH_KEYRING});
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
