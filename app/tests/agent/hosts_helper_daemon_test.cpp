// The hosts helper client against the real daemon, both run as they are installed: copies of the
// daemon and of a probe with the app's identity in a root-owned tree under /tmp, the daemon as root
// with a hosts file of the tree. Block on, block off, no daemon, a user the daemon refuses (not in
// the group kivo), and the same user once a private /etc makes it a member.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "install_identity.h"

namespace {

const QString kHostsBefore = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool install(const QString& from, const QString& to) {
    return QFile::copy(from, to) && ::chown(QFile::encodeName(to).constData(), 0, 0) == 0 &&
           ::chmod(QFile::encodeName(to).constData(), 0755) == 0;
}

// A clean environment: the daemon refuses a client started with loader variables.
QProcessEnvironment cleanEnvironment() {
    QProcessEnvironment env;
    env.insert("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
    env.insert("LANG", "C.UTF-8");
    return env;
}

class RealDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() != 0) {
            if (qgetenv("CI") == "true") FAIL() << "the daemon runs as root: this test needs root";
            GTEST_SKIP() << "the daemon runs as root: this test needs root";
        }
        tree = std::make_unique<QTemporaryDir>("/tmp/kivo-enforcers-XXXXXX");
        ASSERT_TRUE(tree->isValid());
        root = tree->path();
        ::chmod(QFile::encodeName(root).constData(), 0755);
        for (const char* d : {"bin", "etc", "run", "tools", "lists"}) {
            ASSERT_TRUE(QDir().mkpath(root + "/" + d));
            ::chmod(QFile::encodeName(root + "/" + d).constData(), 0755);
        }
        ASSERT_TRUE(install(KIVO_HELPER_PATH, root + "/bin/KivoHelper"));
        ASSERT_TRUE(install(KIVO_PROBE_PATH, root + "/bin/kivo-probe"));
        if (!kivo::installTeam((root + "/bin/KivoHelper").toStdString()))
            GTEST_SKIP() << "/tmp is not a root-owned place: the daemon would have no team";
        QFile hosts(root + "/etc/hosts");
        ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
        hosts.write(kHostsBefore.toUtf8());
    }
    void TearDown() override {
        for (auto& d : daemons) {
            d->terminate();
            d->waitForFinished(5000);
        }
    }

    // Starts a daemon on run/<name>, optionally through a wrapper, and waits until it listens.
    QString startDaemon(const QString& name, const QStringList& wrapper = {}) {
        const QString socket = root + "/run/" + name;
        QStringList argv = wrapper;
        argv << root + "/bin/KivoHelper"
             << "--socket" << socket << "--hosts" << root + "/etc/hosts"
             << "--lists" << root + "/lists/" + name << "--cache-tools" << root + "/tools";
        auto daemon = std::make_unique<QProcess>();
        daemon->setProcessEnvironment(cleanEnvironment());
        daemon->setProcessChannelMode(QProcess::SeparateChannels);
        daemon->setReadChannel(QProcess::StandardError);
        daemon->start(argv.first(), argv.mid(1));
        EXPECT_TRUE(daemon->waitForStarted(5000));
        QString log;
        while (!log.contains("listening on") && daemon->state() == QProcess::Running && daemon->waitForReadyRead(10000))
            log += QString::fromUtf8(daemon->readAllStandardError());
        EXPECT_TRUE(log.contains("listening on")) << log.toStdString();
        daemons.push_back(std::move(daemon));
        return socket;
    }

    // Runs the probe (as another user when asUser is set) and returns what it printed.
    QString probe(const QString& socket, const QStringList& command, std::optional<int> asUser = {}) {
        QStringList argv;
        if (asUser)
            argv << "/usr/bin/setpriv" << QString("--reuid=%1").arg(*asUser) << QString("--regid=%1").arg(*asUser)
                 << "--clear-groups";
        argv << root + "/bin/kivo-probe"
             << "--socket" << socket << command;
        QProcess p;
        p.setProcessEnvironment(cleanEnvironment());
        p.start(argv.first(), argv.mid(1));
        EXPECT_TRUE(p.waitForFinished(20000));
        return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
    }

    std::unique_ptr<QTemporaryDir> tree;
    QString root;
    std::vector<std::unique_ptr<QProcess>> daemons;
};

}  // namespace

TEST_F(RealDaemon, BlockOnAndOff) {
    const QString socket = startDaemon("helper.sock");
    EXPECT_EQ(probe(socket, {"apply", "b.example.com", "a.example.com", "Upper.example.com"}),
              "applied: a.example.com b.example.com\nwriteError: 0\n");
    const QString blocked = readAll(root + "/etc/hosts");
    EXPECT_TRUE(blocked.startsWith(kHostsBefore)) << blocked.toStdString();
    EXPECT_TRUE(blocked.contains("\n# >>> kivo")) << blocked.toStdString();
    EXPECT_TRUE(blocked.endsWith("# <<< kivo\n")) << blocked.toStdString();
    EXPECT_TRUE(blocked.contains(" a.example.com")) << blocked.toStdString();
    EXPECT_TRUE(blocked.contains(" b.example.com")) << blocked.toStdString();
    EXPECT_FALSE(blocked.contains("Upper")) << blocked.toStdString();

    // The empty list clears: the managed block is gone.
    EXPECT_EQ(probe(socket, {"clear"}), "applied:\nwriteError: 0\n");
    EXPECT_EQ(readAll(root + "/etc/hosts"), kHostsBefore);
}

TEST_F(RealDaemon, NoDaemon) {
    EXPECT_EQ(probe(root + "/run/nobody.sock", {"apply", "a.example.com"}),
              "error: Helfer nicht erreichbar: No such file or directory\nwriteError: 1\n");
}

TEST_F(RealDaemon, AUserOutsideTheGroupIsRefusedWithTheDaemonsReason) {
    const QString socket = startDaemon("helper.sock");
    const QString out = probe(socket, {"apply", "a.example.com"}, 65534);
    EXPECT_TRUE(out.startsWith("error: Zugriff verweigert: ")) << out.toStdString();
    EXPECT_TRUE(out.endsWith("writeError: 1\n")) << out.toStdString();
    EXPECT_EQ(readAll(root + "/etc/hosts"), kHostsBefore);
}

TEST_F(RealDaemon, AMemberOfTheGroupIsServed) {
    const QString groupsBefore = readAll("/etc/group");
    // The daemon reads the group database of a private /etc in which user 65534 is a member.
    const QString socket = startDaemon("member.sock", {KIVO_PRIVATE_ETC_SCRIPT, "nobody"});
    EXPECT_EQ(probe(socket, {"apply", "a.example.com"}, 65534), "applied: a.example.com\nwriteError: 0\n");
    EXPECT_TRUE(readAll(root + "/etc/hosts").contains(" a.example.com"));
    EXPECT_EQ(readAll("/etc/group"), groupsBefore);  // the machine's own database is untouched
}
