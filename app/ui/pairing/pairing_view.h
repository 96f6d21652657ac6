#pragma once
// The content of the window "Gerät koppeln": asks the model for a pairing offer when first shown and
// shows it as a QR code with the grouped six-digit code and its remaining validity (one new offer
// when it expires), the network hints and the notice; once a phone paired, the success view.
// Escape cancels on the offer view, Return finishes on the success view.

#include <QWidget>
#include <functional>
#include <optional>

#include "records.h"

class QShortcut;
class QTimer;

namespace kivo::app {
class Clock;
class AppModel;
}  // namespace kivo::app

namespace kivo::ui {

class KivoLabel;
class PairingSuccess;
class PillButton;
class QrView;
class Spinner;
class TextBlock;
class TextLine;
class WarnBox;

struct PairingActions {
    // Closes the pairing window (its close action withdraws the offer).
    std::function<void()> close;
    // Opens the settings on the profiles tab.
    std::function<void()> openSettingsProfiles;
};

class PairingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidthPx = 400;
    static constexpr double kQrScale = 12;

    PairingView(app::AppModel& model, app::Clock& clock, PairingActions actions, QWidget* parent = nullptr);

    // Re-reads the model; connected to its changed().
    void sync();
    // The validity line's once-a-second step (its timer calls it).
    void tick();

    enum class State { waiting, offer, success };
    State state() const { return state_; }
    const std::optional<app::PairingOffer>& offer() const { return offer_; }

    // What is shown, for tests and the gallery.
    QString codeText() const;
    QString validityText() const;
    // The QR bitmap drawn (null when the text gave none); the view that draws it.
    QImage qrImage() const;
    QrView* qrView() const { return qr_; }
    WarnBox* localNetworkBox() const;
    TextBlock* listenerHint() const;
    WarnBox* noticeBox() const;
    PillButton* cancelButton() const { return cancel_; }
    PairingSuccess* success() const { return success_; }
    bool timerRunning() const;

    // The fixed width and the height the content needs at that width.
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void requestOffer();
    void setState(State state);
    void showOffer();
    void updateValidity();

    app::AppModel& model_;
    app::Clock& clock_;
    PairingActions actions_;
    bool started_ = false;
    std::optional<app::PairingOffer> offer_;
    State state_ = State::waiting;
    bool stateBuilt_ = false;
    // Whether the shown offer had expired at the last evaluation; none before the first one.
    std::optional<bool> expired_;

    QWidget* column_;
    QWidget* body_ = nullptr;
    QWidget* waiting_ = nullptr;
    QWidget* offerView_ = nullptr;
    PairingSuccess* success_ = nullptr;
    QrView* qr_ = nullptr;
    TextLine* code_ = nullptr;
    KivoLabel* validity_ = nullptr;
    WarnBox* localNetwork_ = nullptr;
    TextBlock* listenerHint_ = nullptr;
    WarnBox* notice_ = nullptr;
    PillButton* cancel_ = nullptr;
    QTimer* timer_;
    QShortcut* escape_;
    QShortcut* returnKey_;
    QShortcut* enterKey_;
};

}  // namespace kivo::ui
