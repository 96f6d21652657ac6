// GoogleTest main for the app's tests: a private HOME and XDG directories (removed afterwards), the
// C.UTF-8 locale and Europe/Berlin time, then the Qt application object the code under test needs.
// With KIVO_TEST_WIDGETS a QApplication (offscreen unless a platform is chosen), else a
// QCoreApplication.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <sys/stat.h>

#ifdef KIVO_TEST_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    // A wrapper script (private bus, keyring, X server) may have prepared the environment already;
    // KIVO_TEST_KEEP_ENV=1 keeps it.
    QTemporaryDir root;
    if (qgetenv("KIVO_TEST_KEEP_ENV") != "1") {
        if (!root.isValid()) return 2;
        const QByteArray base = root.path().toUtf8();
        for (const char* sub : {"/home", "/run", "/data", "/config", "/cache"}) {
            const QByteArray dir = base + sub;
            ::mkdir(dir.constData(), 0700);
        }
        setenv("HOME", (base + "/home").constData(), 1);
        setenv("XDG_RUNTIME_DIR", (base + "/run").constData(), 1);
        setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
        setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
    }
    setenv("LANG", "C.UTF-8", 0);
    setenv("TZ", "Europe/Berlin", 0);
    tzset();
#ifdef KIVO_TEST_WIDGETS
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
