// The app blocker as it runs in kivo (the real /proc, the real scheduler), in a program of its own so
// that a test running as root can run it as an ordinary user: `kivo_blocker_probe APPLICATIONS ID
// SECONDS` blocks the app ID of the entries in the folder APPLICATIONS and writes "ready" once it
// has swept, then "closed <id>" for every notice. It ends when its standard input closes, or after
// SECONDS at the latest, so a test that dies leaves nothing behind.

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "agent/app_blocker.h"
#include "platform/proc_process_table.h"

using namespace kivo::app;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s APPLICATIONS ID SECONDS\n", argv[0]);
        return 2;
    }
    DesktopEntryIndex index(std::vector<QString>{QString::fromLocal8Bit(argv[1])});
    ProcProcessTable table;
    AppBlocker blocker(table, index);
    blocker.onBlocked = [](const std::string&, const std::string& id) {
        std::printf("closed %s\n", id.c_str());
        std::fflush(stdout);
    };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
    });
    QTimer::singleShot(std::atoi(argv[3]) * 1000, &app, &QCoreApplication::quit);

    blocker.update({argv[2]});
    if (blocker.blocked().empty()) {
        std::fprintf(stderr, "%s: nothing to block\n", argv[0]);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
