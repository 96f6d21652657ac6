#pragma once
// Whether a systemd user manager runs for this session and systemd-run is there to start kivo under
// it, which is what gives the login item its restart after a crash.

#include <QString>

namespace kivo::app {

struct UserManagerProbe {
    // Absolute path of systemd-run, or empty.
    QString systemdRun;
    // $XDG_RUNTIME_DIR/systemd/private exists.
    bool managerRuns = false;

    bool usable() const { return !systemdRun.isEmpty() && managerRuns; }

    // Looks at this session.
    static UserManagerProbe detect();
};

}  // namespace kivo::app
