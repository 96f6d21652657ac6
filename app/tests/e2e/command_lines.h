#pragma once
// The line protocol of the end-to-end test's helper programs: one command per line on standard
// input, one result line per command on standard output ("ok <command> key=value ..." or
// "error <command> <text>"), plus "event ..." lines the program prints on its own. Commands run one
// at a time: the next line is read only once the running command has reported. At the end of input
// the program quits after its running command.

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "user_message.h"

namespace kivo::app::e2e {

class CommandLines final : public QObject {
    Q_OBJECT

public:
    // Runs `command` with the words of a line; `done` must be called exactly once, maybe later.
    using Handler = std::function<void(const std::vector<std::string>& words, std::function<void()> done)>;

    explicit CommandLines(Handler handler, QObject* parent = nullptr);

private:
    void readInput();
    void runNext();

    Handler handler_;
    QSocketNotifier notifier_;
    std::string buffer_;
    std::vector<std::vector<std::string>> queue_;
    bool running_ = false;
    bool ended_ = false;
};

// Writes one line to standard output at once (the reading script waits for whole lines).
void printLine(const std::string& line);

// Milliseconds since the Unix epoch, for the timings the test prints.
long long epochMilliseconds();

// The whole main of a helper program over one core: the options --dir STORAGE (a temporary folder
// when not given) and --name DEVICE-NAME, the program object made from them (`Program(dir, name)`,
// with run(words, done) and deviceId()), "ready device=<id>", then commands until input ends.
template <typename Program>
int runLineProgram(int argc, char** argv, const char* programName, std::string name) {
    QCoreApplication app(argc, argv);
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 < argc && option == "--dir") {
            dir = argv[++i];
        } else if (i + 1 < argc && option == "--name") {
            name = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--dir STORAGE] [--name DEVICE-NAME]\n", programName);
            return 2;
        }
    }
    QTemporaryDir temporary;
    if (dir.empty()) {
        if (!temporary.isValid()) return 1;
        dir = temporary.filePath("core").toStdString();
    }
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);  // the core reports a folder it cannot use

    std::unique_ptr<Program> program;
    try {
        program = std::make_unique<Program>(dir, name);
    } catch (...) {
        printLine("error start " + userMessage(std::current_exception()));
        return 1;
    }
    CommandLines commands(
        [&program](const std::vector<std::string>& words, std::function<void()> done) { program->run(words, std::move(done)); });
    printLine("ready device=" + program->deviceId());
    const int status = app.exec();
    program.reset();
    return status;
}

}  // namespace kivo::app::e2e
