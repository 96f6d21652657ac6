#pragma once
// The app's three ordinary windows (settings, pairing, emergency): each open at most once, sized
// to its content, with a close action that runs once when the window closes. The only way these
// windows are opened and closed.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>
#include <map>

class QWidget;

namespace kivo::app {

class AppModel;

// The tab the settings window opens on.
enum class SettingsTab { general, profiles, devices };

class Windows final : public QObject {
    Q_OBJECT
public:
    enum class ID { settings, pairing, emergency };

    using Content = std::function<QWidget*()>;

    // The windows' contents, built by the UI and handed in by main.cpp.
    struct Contents {
        std::function<QWidget*(SettingsTab)> settings;
        // `close` closes the pairing window, `openSettingsProfiles` then opens the settings on the
        // profiles tab (the pairing success view's button).
        std::function<QWidget*(std::function<void()> close, std::function<void()> openSettingsProfiles)> pairing;
        // `close` closes the emergency window (the view's own close button).
        std::function<QWidget*(std::function<void()> close)> emergency;
    };

    // The smallest content size a window opens with.
    static constexpr QSize kMinimumContentSize{320, 120};

    static Windows& shared();
    explicit Windows(QObject* parent = nullptr);
    ~Windows() override;

    // Opens the window `id`, or only brings it to the front (keeping its content) when it is open.
    // `onClose` runs once when the window closes, by its close button or by close().
    void open(ID id, const QString& title, bool resizable, std::function<void()> onClose, const Content& content);
    // Closes the window if it is open (running its close handling).
    void close(ID id);
    // Resizes the content area of a fixed-size window to `size`, keeping its top-left corner. A size
    // of 1 x 1 or less, or a change of at most 0.5 in both directions, is ignored.
    void resize(ID id, QSizeF size);

    QWidget* window(ID id) const;
    bool isOpen(ID id) const { return window(id) != nullptr; }

    // ---- The three windows as the app opens them ----

    // `model` withdraws the pairing offer when the pairing window closes.
    void setContents(AppModel& model, Contents contents);
    void openSettings(SettingsTab tab);
    void openPairing();
    void openEmergency();

private:
    struct Entry {
        QPointer<QWidget> window;
        bool resizable = false;
    };

    void forget(ID id);

    std::map<ID, Entry> open_;
    AppModel* model_ = nullptr;
    Contents contents_;
};

}  // namespace kivo::app
