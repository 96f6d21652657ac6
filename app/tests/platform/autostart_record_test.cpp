// kivo's autostart file: its exact content in both forms, the Exec quoting of awkward paths (checked
// against GLib, which is how desktops read the file), and what a reading says about a file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/autostart_record.h"

using namespace kivo::app;

namespace {

// Returns void because ASSERT_TRUE needs that; when opening fails, only this helper ends and the
// calling test goes on. WriteOnly truncates, so writing to the same path again replaces the old
// content completely.
void writeFile(const QString& path, const QByteArray& content, QFile::Permissions perms = {}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
    f.close();
    // Empty permissions leave the file as it was created. The file is closed by now, which matters
    // for a script: Linux refuses to execute a file that is still open for writing.
    if (perms) f.setPermissions(perms);
}

// A missing file and an empty one both read as empty, which the wait for the launched program's
// output relies on.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(AutostartRecord, ContentInBothForms) {
    // The two forms differ only in the Exec line. Here env sets the agent flag and then starts the
    // program directly.
    EXPECT_EQ(AutostartRecord::content("/usr/bin/kivo", false),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=kivo\n"
              "Exec=env KIVO_AGENT=1 \"/usr/bin/kivo\"\n"
              "X-GNOME-Autostart-enabled=true\n"
              "X-Kivo-Agent=1\n");
    // With systemd-run the program becomes a transient user unit that is restarted after a
    // failure. An -E with a name but no value passes on the caller's variable, so the unit still
    // gets the session's display and bus settings.
    EXPECT_EQ(AutostartRecord::content("/usr/bin/kivo", true),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=kivo\n"
              "Exec=systemd-run --user --collect -p Restart=on-failure -p RestartSec=2 -E KIVO_AGENT=1 -E DISPLAY "
              "-E WAYLAND_DISPLAY -E XAUTHORITY -E XDG_CURRENT_DESKTOP -E XDG_SESSION_TYPE "
              "-E DBUS_SESSION_BUS_ADDRESS -E SESSION_MANAGER \"/usr/bin/kivo\"\n"
              "X-GNOME-Autostart-enabled=true\n"
              "X-Kivo-Agent=1\n");
}

// The C++ literals add one more level of escaping to what the file holds. In /opt/a$b/kivo the $
// first becomes \$ and then \\$ in the file, written as four backslashes here. A single backslash
// in a path ends up as four in the file.
TEST(AutostartRecord, ExecQuotingTable) {
    // What the file holds: the argument in double quotes with " ` $ \ escaped and % doubled, then
    // every backslash doubled for the key file.
    const std::vector<std::pair<QString, QString>> cases = {
        {"/usr/bin/kivo", "\"/usr/bin/kivo\""},     {"/opt/my apps/kivo", "\"/opt/my apps/kivo\""},
        {"/opt/a$b/kivo", "\"/opt/a\\\\$b/kivo\""}, {"/opt/\"q\"/kivo", "\"/opt/\\\\\"q\\\\\"/kivo\""},
        {"/opt/`x`", "\"/opt/\\\\`x\\\\`\""},       {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%/kivo", "\"/opt/100%%/kivo\""},  {"/opt/Grüße/kivo", "\"/opt/Grüße/kivo\""},
    };
    for (const auto& [path, quoted] : cases)
        EXPECT_EQ(AutostartRecord::quoteExecArgument(path), quoted) << path.toStdString();
}

// The table above fixes the text of the quoting; this test proves that GLib undoes it and arrives
// at the same path.
TEST(AutostartRecord, GlibStartsExactlyTheProgramWithTheAgentFlag) {
    const QString gio = QStandardPaths::findExecutable("gio");
    if (gio.isEmpty()) {
        // On CI a missing tool fails the test, so the check can't silently drop out there;
        // elsewhere it is only skipped.
        if (qgetenv("CI") == "true") FAIL() << "gio (libglib2.0-bin) is missing";
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Every character the quoting must protect, in a folder and a program name.
    const QString folder = dir.path() + "/my apps/a$b`c";
    // The folder must exist first, since opening a file for writing doesn't create its parents.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + "/ki\"vo\\x 100%";
    const QString out = dir.path() + "/out";
    // The script writes the agent flag and its own path, $0, to the out file, so one line shows
    // both what was started and with which environment.
    writeFile(program, ("#!/bin/sh\nprintf '%s|%s' \"$KIVO_AGENT\" \"$0\" > '" + out + "'\n").toUtf8(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    AutostartRecord record(dir.path() + "/autostart");
    // The autostart folder doesn't exist yet, so it is created before the write. For both calls
    // std::nullopt means success.
    ASSERT_EQ(record.ensureDirectory(), std::nullopt);
    ASSERT_EQ(record.write(program, false), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(record.filePath()).constData(), &st), 0);
    // The mask drops the file type and keeps the permission bits, including setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    QProcess launch;
    launch.start(gio, {"launch", record.filePath()});
    ASSERT_TRUE(launch.waitForFinished(10000));
    EXPECT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
    QElapsedTimer t;
    // The exit of gio doesn't mean the launched program has already run, so its output file is
    // awaited for up to 10 s.
    t.start();
    while (!QFile::exists(out) && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QElapsedTimer settle;
    settle.start();
    // The shell creates the file for the redirection before printf fills it, so an existing file
    // may still be empty for a moment.
    while (readAll(out).isEmpty() && settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(QString::fromUtf8(readAll(out)), "1|" + program);
}

TEST(AutostartRecord, ReadingsOfFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AutostartRecord record(dir.path());
    EXPECT_EQ(record.read().state, AutostartRecord::State::absent);

    struct Case {
        QByteArray content;
        AutostartRecord::State state;
        bool ours;
    };
    // Either Hidden=true or X-GNOME-Autostart-enabled=false switches the entry off; in the second
    // row Hidden wins although the enabled key is still true. Ownership depends on X-Kivo-Agent=1
    // alone and is independent of the state, so a switched-off file can still be ours.
    const std::vector<Case> cases = {
        {AutostartRecord::content("/usr/bin/kivo", false), AutostartRecord::State::enabled, true},
        {AutostartRecord::content("/usr/bin/kivo", false) + "Hidden=true\n", AutostartRecord::State::switchedOff, true},
        {"[Desktop Entry]\nExec=kivo\nX-GNOME-Autostart-enabled=false\nX-Kivo-Agent=1\n",
         AutostartRecord::State::switchedOff, true},
        {"[Desktop Entry]\nExec=kivo\nHidden=false\n", AutostartRecord::State::enabled, false},
        // Keys of another group do not count.
        {"[Desktop Entry]\nExec=kivo\n[Desktop Action x]\nHidden=true\nX-Kivo-Agent=1\n",
         AutostartRecord::State::enabled, false},
    };
    for (const Case& c : cases) {
        writeFile(record.filePath(), c.content);
        const auto reading = record.read();
        EXPECT_EQ(reading.state, c.state) << c.content.toStdString();
        EXPECT_EQ(reading.ours, c.ours) << c.content.toStdString();
    }
    EXPECT_EQ(record.remove(), std::nullopt);
    EXPECT_EQ(record.read().state, AutostartRecord::State::absent);
    // Removing a file that is already gone is reported as an error with the system's text, not
    // treated as success.
    EXPECT_EQ(record.remove(), std::optional<std::string>("No such file or directory"));
}
