#pragma once
// kivo's XDG autostart file, $XDG_CONFIG_HOME/autostart/com.tarnholm.kivo.mac.agent.desktop: the
// Linux form of a login-item agent. The desktop starts the Exec line at login with KIVO_AGENT=1;
// where a systemd user manager runs, through systemd-run with a restart after a crash.

#include <QString>
#include <optional>
#include <string>

namespace kivo::app {

class AutostartRecord {
public:
    static constexpr const char* kFileName = "com.tarnholm.kivo.mac.agent.desktop";
    // The key that marks the file as written by kivo.
    static constexpr const char* kOwnKey = "X-Kivo-Agent";

    enum class State {
        absent,      // no file
        enabled,     // a file that the desktop starts
        switchedOff  // Hidden=true or X-GNOME-Autostart-enabled=false: switched off by the user
    };

    struct Reading {
        State state = State::absent;
        bool ours = false;  // carries X-Kivo-Agent=1
    };

    explicit AutostartRecord(QString directory);
    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
    static QString defaultDirectory();

    QString directory() const { return directory_; }
    QString filePath() const;

    Reading read() const;
    // Creates the folder if needed; the system's error text when it cannot be created.
    std::optional<std::string> ensureDirectory() const;
    // Writes the file atomically with mode 0644; the error text when that fails.
    std::optional<std::string> write(const QString& executable, bool withRestart) const;
    // Removes the file; the error text when that fails (strerror(ENOENT) when there is none).
    std::optional<std::string> remove() const;

    // Whether the Exec line written for this executable starts exactly it: `env` reads any argument
    // with a "=" as a variable, so the form without restart cannot name such a path.
    static bool canStart(const QString& executable, bool withRestart);
    // The whole content kivo writes for this executable.
    static QByteArray content(const QString& executable, bool withRestart);
    // One argument quoted by the Desktop Entry rules for Exec, then escaped as a string value:
    // in double quotes with " ` $ \ backslash-escaped, % doubled, and every backslash doubled again
    // for the key file.
    static QString quoteExecArgument(const QString& argument);

private:
    QString directory_;
};

}  // namespace kivo::app
