#pragma once
// The line protocol of the end-to-end test's helper programs: one command per line on standard
// input, one result line per command on standard output ("ok <command> key=value ..." or
// "error <command> <text>"), plus "event ..." lines the program prints on its own. Commands run one
// at a time: the next line is read only once the running command has reported. At the end of input
// the program quits after its running command.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace kivo::app::e2e
