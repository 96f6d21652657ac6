#pragma once
// The content of the window "Gerät koppeln": asks the model for a pairing offer when first shown and
// shows it as a QR code with the grouped six-digit code and its remaining validity (one new offer
// when it expires), the network hints and the notice; once a phone paired, the success view. An
// offer that ended before its time (the core withdrew it, or it was seen expired) is never shown:
// the ended view offers a new code instead. Escape cancels on the offer and ended views, Return
// finishes on the success view and asks for a new code on the ended view.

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

    enum class State { waiting, offer, ended, success };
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
    // On the ended view: asks for a new code.
    PillButton* newCodeButton() const { return newCode_; }
    PairingSuccess* success() const { return success_; }
    bool timerRunning() const;

    // The fixed width and the height the content needs at that width.
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void requestOffer();
    void setState(State state);
    void buildOffer();
    void buildEnded();
    void showOffer();
    void showEnded();
    void updateValidity();
    // The user asks for a new code on the ended view.
    void renewEnded();

    app::AppModel& model_;
    app::Clock& clock_;
    PairingActions actions_;
    bool started_ = false;
    std::optional<app::PairingOffer> offer_;
    State state_ = State::waiting;
    bool stateBuilt_ = false;
    // Whether the shown offer had expired at the last evaluation; none before the first one.
    std::optional<bool> expired_;
    // The offer in `offer_` ended before the view renewed it; it stays ended until the user asks
    // for a new code.
    bool ended_ = false;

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
    PillButton* newCode_ = nullptr;
    QTimer* timer_;
    QShortcut* escape_;
    QShortcut* returnKey_;
    QShortcut* enterKey_;
};

}  // namespace kivo::ui
