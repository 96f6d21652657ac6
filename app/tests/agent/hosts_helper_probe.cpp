// The hosts helper client as the installed app runs it, for tests against the real daemon: it
// carries the app's identity, sends one list through HostsHelper over the daemon's socket, and prints
// what the client ends with.
//
//   probe --socket PATH (apply NAME... | clear)
//
// Prints "applied: NAME ..." or "error: TEXT", then "writeError: 0|1".

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/helper_request.h"
#include "agent/hosts_helper.h"
#include "fake_service_registry.h"
#include "identity_note.h"
#include "kivo_helper_info.h"

KIVO_IDENTITY_NOTE(kivo::KivoHelperInfo::appBundleID);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string socket;
    std::vector<std::string> hosts;
    bool command = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--socket" && i + 1 < argc) {
            socket = argv[++i];
        } else if (a == "clear") {
            command = true;
        } else if (a == "apply") {
            command = true;
            for (++i; i < argc; ++i) hosts.emplace_back(argv[i]);
        }
    }
    if (socket.empty() || !command) {
        std::fprintf(stderr, "usage: probe --socket PATH (apply NAME... | clear)\n");
        return 2;
    }

    // Registered, as far as this probe is concerned: the daemon decides the rest.
    kivo::app::test::FakeServiceRegistry registry;
    registry.currentStatus = kivo::app::ServiceStatus::enabled;
    kivo::app::HelperEndpoint endpoint;
    endpoint.socketPath = socket;
    kivo::app::SocketHelperTransport transport(kivo::app::Scheduler::system(), endpoint);
    kivo::app::HostsHelper helper(registry, transport);

    auto finish = [&] {
        if (helper.applying() || (!helper.applied() && !helper.lastError())) return;
        if (helper.applied()) {
            std::string line = "applied:";
            for (const std::string& h : *helper.applied()) line += " " + h;
            std::printf("%s\n", line.c_str());
        } else {
            std::printf("error: %s\n", helper.lastError()->c_str());
        }
        std::printf("writeError: %d\n", helper.hasWriteError() ? 1 : 0);
        std::fflush(stdout);
        app.exit(0);
    };
    QObject::connect(&helper, &kivo::app::HostsHelper::changed, &app, finish);
    QTimer::singleShot(15000, &app, [&] {
        std::printf("error: probe gave up\n");
        app.exit(3);
    });
    helper.setHosts(hosts);
    return app.exec();
}
