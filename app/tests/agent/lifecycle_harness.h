#pragma once
// Runs the lifecycle probe as real processes: each test gets private XDG directories (ProbeHome),
// starts probes there and reads their report lines with deadlines.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "probe_home.h"
#include "wrapper_support.h"

namespace kivo::app::test {

inline constexpr int kDeadlineMs = 20000;

// One probe process and the lines it reported so far.
class Probe {
public:
    explicit Probe(const QProcessEnvironment& env, QString program = QStringLiteral(KIVO_PROBE)) {
        process_.setProcessEnvironment(env);
        process_.setProgram(program);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setReadChannel(QProcess::StandardOutput);
    }
    ~Probe() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    void start(const QStringList& arguments = {}) {
        process_.setArguments(arguments);
        process_.start();
        ASSERT_TRUE(process_.waitForStarted(kDeadlineMs)) << process_.errorString().toStdString();
    }
    pid_t pid() const { return static_cast<pid_t>(process_.processId()); }

    // Waits for a line that starts with `prefix`; returns it, or "" at the deadline or exit.
    std::string waitFor(const std::string& prefix, int deadlineMs = kDeadlineMs) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            for (std::size_t i = next_; i < lines_.size(); ++i) {
                if (lines_[i].rfind(prefix, 0) == 0) {
                    next_ = i + 1;
                    return lines_[i];
                }
            }
            const qint64 left = deadlineMs - timer.elapsed();
            if (left <= 0) return {};
            if (process_.state() == QProcess::NotRunning) {
                if (!readLines()) return {};
                continue;
            }
            process_.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 200)));
            readLines();
        }
    }
    // Whether any line so far starts with `prefix`.
    bool saw(const std::string& prefix) {
        readLines();
        for (const auto& line : lines_) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    int count(const std::string& prefix) {
        readLines();
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                              [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }
    void send(const std::string& command) {
        process_.write(QByteArray::fromStdString(command + "\n"));
        process_.waitForBytesWritten(kDeadlineMs);
    }
    // The exit status once the process ended by itself within the deadline; -1 otherwise (a crash
    // or a signal counts as -2).
    int waitForExit(int deadlineMs = kDeadlineMs) {
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(deadlineMs)) return -1;
        readLines();
        if (process_.exitStatus() != QProcess::NormalExit) return -2;
        return process_.exitCode();
    }
    bool running() { return process_.state() != QProcess::NotRunning; }
    std::string output() {
        readLines();
        std::string all;
        for (const auto& line : lines_) all += line + "\n";
        return all + "[stderr] " + process_.readAllStandardError().toStdString();
    }

private:
    bool readLines() {
        bool any = false;
        while (process_.canReadLine()) {
            QByteArray line = process_.readLine();
            line.chop(line.endsWith('\n') ? 1 : 0);
            lines_.push_back(line.toStdString());
            any = true;
        }
        return any;
    }

    QProcess process_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kivo::app::test
