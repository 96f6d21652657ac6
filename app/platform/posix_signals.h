#pragma once
// SIGTERM, SIGINT and SIGHUP as Qt signals on the main thread. The handler only writes the signal's
// number into a pipe that a socket notifier watches (a self-pipe): nothing else is safe inside a
// signal handler, and unlike signalfd it needs no blocked signal mask, which every thread and every
// started program (systemctl, pkexec) would inherit.

#include <QObject>

class QSocketNotifier;

namespace kivo::app {

class PosixSignals final : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one instance per process, on the main thread, after the
    // QCoreApplication exists. The destructor restores the default actions.
    explicit PosixSignals(QObject* parent = nullptr);
    ~PosixSignals() override;

    bool installed() const { return notifier_ != nullptr; }

signals:
    // One of SIGTERM, SIGINT or SIGHUP arrived (its number).
    void terminationRequested(int signalNumber);

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kivo::app
