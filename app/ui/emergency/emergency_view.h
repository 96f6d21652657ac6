#pragma once
// The emergency exit screen: pick a running profile, then ask for an emergency pause (free for some
// minutes after a wait, this computer only) or an emergency end (ends the profile everywhere after a
// wait and a typed confirmation). The core holds the rules; the view shows its tickets, counts the
// wait down and redeems or withdraws them. Shown in the emergency window and, compact, on the lock
// screen.
//
// The embedders call appear() when the screen comes into view and disappear() before it goes away
// (closing the window, returning to the lock page): a pending pause request is withdrawn then. A
// minimised window is not a disappearance.

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records.h"

class QTimer;
class QVBoxLayout;

namespace kivo::app {
class Clock;
class AppModel;
}  // namespace kivo::app

namespace kivo::ui {

class WarnBox;

class EmergencyView : public QWidget {
    Q_OBJECT
public:
    enum class State { free, list, notActive, choice, pauseWaiting, endWaiting };
    // The parts of a waiting view that change with time.
    enum class Waiting { none, pauseRing, pauseReady, endRing, endExpired, endConfirm };

    EmergencyView(app::AppModel& model, app::Clock& clock, bool compact, std::function<void()> onClose,
                  QWidget* parent = nullptr);
    ~EmergencyView() override;

    // Hooks of the embedders.
    void appear();
    void disappear();

    // The view's actions (also what its buttons and rows do).
    void select(const std::string& profileId);
    void request(app::EmergencyKind kind, const app::Profile& profile);
    void complete(const app::Profile& profile);
    void cancel(const app::Profile& profile);

    // Re-reads the model: rebuilds the page when its kind changed, else updates it in place.
    void sync();
    // One step of the 1 s timer of the waiting views (tests call it after moving their clock).
    void tick();

    // ---- For tests and embedders ----
    State state() const { return state_; }
    Waiting waiting() const { return waiting_; }
    bool isCompact() const { return compact_; }
    const std::optional<std::string>& selectedId() const { return selectedId_; }
    const std::optional<app::UnlockTicket>& ticket() const { return ticket_; }
    QString confirmation() const { return confirmation_; }
    // The confirmation field while it is shown.
    QLineEdit* confirmationField() const { return field_; }
    bool timerRunning() const;
    // The page's widgets are recreated only when this key changes.
    int pageGeneration() const { return generation_; }

    bool hasHeightForWidth() const override { return true; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Page;
    struct PageKey {
        State state = State::free;
        std::string selectedId;
        int kind = 0;  // 0 none, 1 pause, 2 end
        Waiting waiting = Waiting::none;
        std::vector<std::string> listIds;
        bool operator==(const PageKey&) const = default;
    };

    void evaluate();
    PageKey keyNow() const;
    void rebuild(const PageKey& key);
    void refreshTexts();
    void updateTimer();
    void onActiveChanged();
    void closeScreen();

    QWidget* buildFree();
    QWidget* buildList();
    QWidget* buildProfilePage();

    app::AppModel& model_;
    app::Clock& clock_;
    const bool compact_;
    std::function<void()> onClose_;

    std::optional<std::string> selectedId_;
    std::optional<app::UnlockTicket> ticket_;
    QString confirmation_;

    State state_ = State::free;
    Waiting waiting_ = Waiting::none;
    std::optional<PageKey> key_;
    std::optional<std::vector<app::ActiveProfile>> lastActive_;
    int generation_ = 0;

    QVBoxLayout* column_;
    QPointer<QWidget> page_;
    std::function<void()> refreshPage_;  // updates the page's texts in place
    QPointer<QLineEdit> field_;
    WarnBox* notice_;
    QTimer* timer_;
};

}  // namespace kivo::ui
