// A stand-in for the kivo program in the lifecycle tests: the same app delegate, model and
// production parts as kivo, with plain widgets for the views (no UI layer), on whatever platform
// the test picks. It reports what happens as lines on stdout and takes commands on stdin:
//
//   out: "ready pid=<pid> listening=<0|1>"  after the launch
//        "show from=<pid>"                  a second start asked this one to show itself
//        "notice <text>"                    the model's notice changed
//        "block active=<0|1>"               the applied block changed
//        "shutting-down"                    the power-off notice arrived
//        "woke"                             logind announced a wake-up
//        "quit accepted" / "quit refused"   answer to the command "quit"
//        "exit <status>"                    the process ends at once (hand-over, signal, second start)
//   in:  "quit"                             asks the quit rule, as the menu's quit row does
//
// With "--send <line>" it is only a client ("$PID" in the line stands for its own pid): it sends the
// line to the running instance's socket, waits until that closes the connection and exits 0 (also
// when the instance dropped it at once; 3 when nothing listens). Only as a client is it dumpable.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "agent/app_delegate.h"
#include "agent/app_model.h"
#include "platform/peer_credentials.h"
#include "platform/session_events.h"
#include "identity_note.h"

#ifndef KIVO_PROBE_IDENTIFIER
#error "KIVO_PROBE_IDENTIFIER names the identifier this probe carries"
#endif

namespace {
constexpr std::string_view kIdentifier = KIVO_PROBE_IDENTIFIER;
}
KIVO_IDENTITY_NOTE(kIdentifier);

namespace {

void out(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

int sendLine(const std::string& line) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return 3;
    const std::string path = std::string(runtime) + "/kivo/instance.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return 3;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 3;
    // "$PID" stands for the client's own pid, as in a hand-over in its own name.
    std::string text = line;
    if (const auto at = text.find("$PID"); at != std::string::npos) text.replace(at, 4, std::to_string(::getpid()));
    const std::string data = text + "\n";
    if (::send(fd, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size())) {
        // The instance may drop a client it does not trust before the line is out.
        const bool dropped = errno == EPIPE || errno == ECONNRESET;
        ::close(fd);
        out(dropped ? "dropped" : "send failed");
        return dropped ? 0 : 3;
    }
    // Stay until the instance has looked at us and closed the connection (at most 3 s).
    pollfd p{fd, POLLIN, 0};
    char buffer[16];
    while (::poll(&p, 1, 3000) > 0 && ::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
    out("sent");
    return 0;
}

kivo::app::ViewFactories plainViews() {
    kivo::app::ViewFactories views;
    auto plain = [] { return new QLabel(QStringLiteral("probe")); };
    views.menu = [plain](const kivo::app::ViewFactories::MenuActions&) -> QWidget* { return plain(); };
    views.lock = [plain](bool) -> QWidget* { return plain(); };
    views.windows.settings = [plain](kivo::app::SettingsTab) -> QWidget* { return plain(); };
    views.windows.pairing = [plain](std::function<void()>, std::function<void()>) -> QWidget* { return plain(); };
    views.windows.emergency = [plain](std::function<void()>) -> QWidget* { return plain(); };
    return views;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--send") == 0) return sendLine(argv[2]);
    // As kivo: not dumpable from the start.
    kivo::app::setProcessDumpable(false);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    using namespace kivo::app;
    AppModel& model = AppModel::shared();
    AppDelegate::Parts parts;
    parts.exitNow = [](int status) {
        out("exit " + std::to_string(status));
        ::_exit(status);
    };
    AppDelegate delegate(model, plainViews(), std::move(parts));

    QObject::connect(&delegate.singleInstance(), &SingleInstance::showRequested, &app,
                     [](pid_t from) { out("show from=" + std::to_string(from)); });
    std::optional<std::string> notice;
    bool blockActive = false;
    bool shuttingDown = false;
    QObject::connect(&model, &AppModel::changed, &app, [&] {
        if (model.notice() != notice) {
            notice = model.notice();
            if (notice) out("notice " + *notice);
        }
        if (model.block().active != blockActive) {
            blockActive = model.block().active;
            out(std::string("block active=") + (blockActive ? "1" : "0"));
        }
        if (model.systemIsShuttingDown() && !shuttingDown) {
            shuttingDown = true;
            out("shutting-down");
        }
    });

    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (n <= 0) {
            commands.setEnabled(false);
            return;
        }
        buffer[n] = '\0';
        if (std::strstr(buffer, "quit")) out(delegate.requestQuit() ? "quit accepted" : "quit refused");
    });

    delegate.launch();
    if (SessionEvents* events = delegate.sessionEvents()) {
        QObject::connect(events, &SessionEvents::wokeUp, &app, [] { out("woke"); });
    }
    out("ready pid=" + std::to_string(::getpid()) +
        " listening=" + (delegate.singleInstance().listening() ? "1" : "0"));
    const int status = QApplication::exec();
    out("exit " + std::to_string(status));
    return status;
}
