/*
 * Carries termination signals into the Qt event loop through a non-blocking pipe: onSignal writes
 * the number, the notifier wakes the loop, and drain() reads and emits. The pipe's ends are
 * globals because a handler gets no object pointer.
 */
#include "platform/posix_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace kivo::app {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's ends; -1 while no instance is installed.
int gReadEnd = -1;
int gWriteEnd = -1;

extern "C" void onSignal(int signalNumber) {
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a pending wake-up; losing this byte loses nothing that matters.
    [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

PosixSignals::PosixSignals(QObject* parent) : QObject(parent) {
    if (gReadEnd != -1) return;  // another instance owns the handlers
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gReadEnd = fds[0];
    gWriteEnd = fds[1];
    notifier_ = new QSocketNotifier(gReadEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    // Handlers go in last, once the pipe they write to and its notifier exist.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kSignals) ::sigaction(signalNumber, &action, nullptr);
}

PosixSignals::~PosixSignals() {
    if (!notifier_) return;
    // The default actions return before the pipe closes, so a signal arriving later does not write
    // to a closed descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kSignals) ::sigaction(signalNumber, &action, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(gReadEnd);
    ::close(gWriteEnd);
    gReadEnd = gWriteEnd = -1;
}

void PosixSignals::drain() {
    unsigned char buffer[16];
    for (;;) {
        const ssize_t n = ::read(gReadEnd, buffer, sizeof buffer);
        // Once the pipe is empty, read() gives -1 with EAGAIN instead of blocking the main thread.
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) emit terminationRequested(buffer[i]);
    }
}

}  // namespace kivo::app
