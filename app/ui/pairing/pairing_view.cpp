/*
 * Runs the pairing window as a small state machine with four bodies: waiting, offer, ended and
 * success. The model's changed() leads to sync(), which picks the state from the paired device
 * name, offer_ and ended_; setState() then swaps the body and the show methods fill it. The first
 * showEvent() asks for an offer, and a one-second timer, running only on the offer view, keeps the
 * validity line current. updateValidity() can itself request a new offer or end the current one,
 * which leads back into sync() and may replace the body, so callers must not touch the body's
 * widgets after it.
 */
#include "ui/pairing/pairing_view.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "agent/app_model.h"
#include "lan/lan_sync.h"
#include "platform/clock.h"
#include "texts/strings_de.h"
#include "ui/components/app_chrome.h"
#include "ui/components/kivo_label.h"
#include "ui/components/pill_button.h"
#include "ui/components/poster_word.h"
#include "ui/components/spinner.h"
#include "ui/components/text_block.h"
#include "ui/components/text_line.h"
#include "ui/components/warn_box.h"
#include "ui/pairing/pairing_code.h"
#include "ui/pairing/pairing_success.h"
#include "ui/pairing/qr_code.h"
#include "ui/pairing/qr_view.h"
#include "ui/theme/fonts.h"
#include "ui/theme/formats.h"
#include "ui/theme/palette.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

constexpr int kPadSidesPx = 28;
constexpr int kPadTopPx = 6;
constexpr int kPadBottomPx = 26;
constexpr int kWaitingHeightPx = 260;
constexpr std::chrono::milliseconds kValidityInterval{1000};

}  // namespace

PairingView::PairingView(app::AppModel& model, app::Clock& clock, PairingActions actions, QWidget* parent)
    : QWidget(parent),
      model_(model),
      clock_(clock),
      actions_(std::move(actions)),
      column_(new QWidget),
      timer_(new QTimer(this)),
      escape_(new QShortcut(QKeySequence(Qt::Key_Escape), this)),
      returnKey_(new QShortcut(QKeySequence(Qt::Key_Return), this)),
      enterKey_(new QShortcut(QKeySequence(Qt::Key_Enter), this)) {
    setFixedWidth(kWidthPx);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppChrome(column_));
    auto* col = new QVBoxLayout(column_);
    col->setContentsMargins(kPadSidesPx, kPadTopPx, kPadSidesPx, kPadBottomPx);
    col->setSpacing(14);

    for (QShortcut* s : {escape_, returnKey_, enterKey_}) s->setContext(Qt::WindowShortcut);
    connect(escape_, &QShortcut::activated, this, [this] {
        if (actions_.close) actions_.close();
    });
    // Return finishes the success view and asks for a new code on the ended view.
    auto finish = [this] {
        // Both keys are enabled only on the success and ended views, so anything that is not ended
        // here is the success view.
        if (state_ == State::ended) {
            renewEnded();
            return;
        }
        if (actions_.close) actions_.close();
    };
    // Qt treats the main Return key and the keypad's Enter as different keys, so each needs its
    // own shortcut.
    connect(returnKey_, &QShortcut::activated, this, finish);
    connect(enterKey_, &QShortcut::activated, this, finish);

    timer_->setInterval(kValidityInterval);
    connect(timer_, &QTimer::timeout, this, &PairingView::tick);
    connect(&model_, &app::AppModel::changed, this, &PairingView::sync);
    // No offer exists yet, so this builds the waiting view, or the success view if the model still
    // holds a paired name, which showEvent() clears.
    sync();
}

void PairingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (started_) return;
    // The window's first appearance: forget the last pairing's result, ask for an offer.
    started_ = true;
    // The name has to go before the request: sync() checks it first and would show the old success
    // view instead of the new offer.
    model_.clearPairedDeviceName();
    requestOffer();
}

void PairingView::requestOffer() {
    offer_ = model_.requestPairingOffer();
    sync();
}

// Does nothing when the state is already built, so repeated sync() calls keep the widgets and only
// refresh their content. Clearing stateBuilt_ beforehand forces a rebuild of the same state.
void PairingView::setState(State state) {
    if (stateBuilt_ && state == state_) return;
    stateBuilt_ = true;
    state_ = state;
    // Deleting the body destroys its child widgets too, so the pointers into it are cleared with
    // it. The accessors and sync() rely on null meaning that the current view has no such widget.
    delete body_;
    body_ = nullptr;
    waiting_ = nullptr;
    offerView_ = nullptr;
    success_ = nullptr;
    qr_ = nullptr;
    code_ = nullptr;
    validity_ = nullptr;
    localNetwork_ = nullptr;
    listenerHint_ = nullptr;
    notice_ = nullptr;
    cancel_ = nullptr;
    newCode_ = nullptr;
    // Only showOffer() starts the timer again, so it stays off in the other three states.
    timer_->stop();

    auto* col = static_cast<QVBoxLayout*>(column_->layout());
    switch (state) {
    case State::waiting: {
        waiting_ = new QWidget;
        waiting_->setFixedHeight(kWaitingHeightPx);
        auto* box = new QVBoxLayout(waiting_);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(new Spinner(24), 0, Qt::AlignCenter);
        body_ = waiting_;
        break;
    }
    case State::offer:
        buildOffer();
        break;
    case State::ended:
        buildEnded();
        break;
    case State::success: {
        const QString name = QString::fromStdString(model_.pairedDeviceName().value_or(std::string()));
        success_ = new PairingSuccess(
            model_, name,
            [this] {
                // Close first: closing withdraws the offer, then the settings open on Profiles.
                auto open = actions_.openSettingsProfiles;
                if (actions_.close) actions_.close();
                if (open) open();
            },
            [this] {
                if (actions_.close) actions_.close();
            });
        body_ = success_;
        break;
    }
    }
    // Adding the body to the column gives it a parent. This has to happen before the show methods
    // set visibility, since a parentless widget made visible opens as a window of its own.
    col->addWidget(body_);
    // While waiting, none of the three shortcuts is enabled; on the success view Escape is off,
    // and Return or Enter closes.
    escape_->setEnabled(state == State::offer || state == State::ended);
    returnKey_->setEnabled(state == State::success || state == State::ended);
    enterKey_->setEnabled(state == State::success || state == State::ended);
}

// Creates the widgets with empty code, validity and notice. showOffer() fills them in and decides
// which of the optional boxes are visible.
void PairingView::buildOffer() {
    offerView_ = new QWidget;
    auto* box = new QVBoxLayout(offerView_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);
    box->addWidget(new PosterWord(qs(texts::screensPairWord), 50, Palette::accent));
    auto* instruction = new TextBlock(qs(texts::pairingInstruction), ui::font(FontRole::medium, 13), Palette::ink);
    instruction->setAlignment(Qt::AlignHCenter);
    box->addWidget(instruction);
    qr_ = new QrView;
    box->addWidget(qr_, 0, Qt::AlignHCenter);
    code_ = new TextLine(QString(), ui::font(FontRole::heavy, 30, 2), Palette::ink);
    code_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    code_->setObjectName(QStringLiteral("pairingCode"));
    box->addWidget(code_);
    validity_ = new KivoLabel(QString(), Palette::inkMuted, 10.5);
    validity_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    validity_->setObjectName(QStringLiteral("validity"));
    box->addWidget(validity_);
    localNetwork_ = new WarnBox(qs(texts::pairingLocalNetworkDenied));
    localNetwork_->setObjectName(QStringLiteral("localNetworkBox"));
    box->addWidget(localNetwork_);
    listenerHint_ = new TextBlock(qs(texts::pairingListenerStarting), ui::font(FontRole::medium, 11.5), Palette::inkMuted);
    listenerHint_->setAlignment(Qt::AlignHCenter);
    listenerHint_->setObjectName(QStringLiteral("listenerHint"));
    box->addWidget(listenerHint_);
    notice_ = new WarnBox(QString());
    notice_->setObjectName(QStringLiteral("notice"));
    box->addWidget(notice_);
    cancel_ = new PillButton(qs(texts::screensCancelButton), PillKind::outline);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        if (actions_.close) actions_.close();
    });
    box->addSpacing(2);
    box->addWidget(cancel_, 0, Qt::AlignHCenter);
    body_ = offerView_;
}

void PairingView::buildEnded() {
    // No QR code and no digits: a phone that scanned them now would only be turned away.
    offerView_ = new QWidget;
    offerView_->setObjectName(QStringLiteral("pairingEnded"));
    auto* box = new QVBoxLayout(offerView_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);
    box->addWidget(new PosterWord(qs(texts::screensPairWord), 50, Palette::accent));
    auto* text = new TextBlock(qs(texts::pairingEndedText), ui::font(FontRole::medium, 13), Palette::ink);
    text->setAlignment(Qt::AlignHCenter);
    text->setObjectName(QStringLiteral("endedText"));
    box->addWidget(text);
    notice_ = new WarnBox(QString());
    notice_->setObjectName(QStringLiteral("notice"));
    box->addWidget(notice_);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    cancel_ = new PillButton(qs(texts::screensCancelButton), PillKind::outline);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        if (actions_.close) actions_.close();
    });
    row->addWidget(cancel_);
    newCode_ = new PillButton(qs(texts::pairingNewCodeButton), PillKind::indigo);
    connect(newCode_, &QAbstractButton::clicked, this, &PairingView::renewEnded);
    row->addWidget(newCode_);
    row->addStretch(1);
    box->addSpacing(2);
    box->addLayout(row);
    body_ = offerView_;
}

void PairingView::sync() {
    // The paired name is checked before the offer, so a finished pairing leads to the success view
    // even if its offer is no longer open.
    if (model_.pairedDeviceName()) {
        // A different phone name is a new success view.
        if (success_ && success_->name() != QString::fromStdString(*model_.pairedDeviceName())) stateBuilt_ = false;
        setState(State::success);
        success_->sync();
    } else if (!offer_) {
        setState(State::waiting);
    } else {
        // The two values are subtracted directly, so expiresAt and the clock's count must use the
        // same unit and epoch.
        const double remaining = double(offer_->expiresAt) - clock_.now().time_since_epoch().count();
        // Withdrawn before its time (an expired one is renewed at its expiry instead).
        if (remaining > 0 && !model_.pairingOfferOpen()) ended_ = true;
        // ended_ stays set across further sync() calls until renewEnded() clears it, so a later
        // change in the model cannot bring the old code back.
        if (ended_) {
            setState(State::ended);
            showEnded();
        } else {
            setState(State::offer);
            showOffer();
        }
    }
    // The views differ in height and sizeHint() depends on the content, so the parent layout has
    // to ask again.
    updateGeometry();
}

void PairingView::showEnded() {
    notice_->setText(model_.notice() ? QString::fromStdString(*model_.notice()) : QString());
    notice_->setVisible(model_.notice().has_value());
}

// ended_ must be cleared before requestOffer(), whose sync() would otherwise go straight back to
// the ended view. Without the reset of expired_, a leftover false would make a replacement that
// arrives already expired look like a fresh expiry and trigger another request.
void PairingView::renewEnded() {
    if (state_ != State::ended) return;
    ended_ = false;
    // The new offer is seen for the first time, as the window's first one was.
    expired_.reset();
    requestOffer();
}

void PairingView::showOffer() {
    // This refers into offer_, which updateValidity() may replace, so it must not be read after
    // that call at the end.
    const app::PairingOffer& offer = *offer_;
    const QByteArray qrText = QByteArray::fromStdString(offer.qr);
    // sync() runs on every model change, so the bitmap is drawn again only for a new text, with
    // the last one kept as a property on the widget. The second test also retries a non-empty text
    // that gave no image.
    if (qr_->property("qrText").toByteArray() != qrText || qr_->image().isNull() != qrText.isEmpty()) {
        const auto image = QrCode::image(qrText, kQrScale);
        qr_->setImage(image ? *image : QImage());
        qr_->setProperty("qrText", qrText);
    }
    // A text that gives no image leaves the code out; the rest stays.
    qr_->setVisible(!qr_->image().isNull());
    code_->setText(formatPairingCode(QString::fromStdString(offer.code)));

    const app::LanSync* lan = model_.lan();
    // A denied local network takes precedence, so the box and the listener hint are never visible
    // together; without a LanSync both are hidden.
    const bool denied = lan != nullptr && lan->localNetworkDenied();
    localNetwork_->setVisible(denied);
    listenerHint_->setVisible(!denied && lan != nullptr && !lan->listenerReady());
    notice_->setText(model_.notice() ? QString::fromStdString(*model_.notice()) : QString());
    notice_->setVisible(model_.notice().has_value());

    // Starting a running QTimer restarts its interval, so frequent model changes could keep
    // delaying the next tick.
    if (!timer_->isActive()) timer_->start();
    // Last: an expired offer may be replaced here, or the view turn into the progress indicator.
    updateValidity();
}

void PairingView::tick() {
    // updateValidity() reads offer_ and validity_ unchecked, and both are certain to exist only on
    // the offer view.
    if (state_ != State::offer || !offer_) return;
    updateValidity();
}

// Needs an offer and a built offer view. With expiresAt 1000, a call at 998 stores expired_ as
// false; the next one at 1000 sees 0 remaining, which is the change that requests a new offer. If
// the very first call comes at 1005, there is no earlier value and the offer ends instead.
void PairingView::updateValidity() {
    const double remaining = double(offer_->expiresAt) - clock_.now().time_since_epoch().count();
    const bool expired = remaining <= 0;
    validity_->setLabel(expired ? qs(texts::pairingExpired) : qs(texts::pairingValidPrefix) + countdownText(remaining));
    const bool firstSight = !expired_.has_value();
    const bool edge = !firstSight && !*expired_ && expired;
    // Stored before the branches because requestOffer() comes back here through sync(). If the
    // replacement had expired too, an old false would count as another change and the requests
    // would repeat without end.
    expired_ = expired;
    // Exactly one new offer per expiry: only the change from valid to expired asks again.
    if (edge) {
        requestOffer();
    } else if (expired && firstSight) {
        // Expired before it was ever shown counting: its code no longer works, so it is not shown;
        // the user asks for a new one.
        ended_ = true;
        sync();
    }
}

QString PairingView::codeText() const { return code_ ? code_->text() : QString(); }
QString PairingView::validityText() const { return validity_ ? validity_->label() : QString(); }
// The checks use isHidden(), which reflects what showOffer() set on the widget, so the answers
// hold even before the window is on screen.
QImage PairingView::qrImage() const { return qr_ && !qr_->isHidden() ? qr_->image() : QImage(); }
WarnBox* PairingView::localNetworkBox() const { return localNetwork_ && !localNetwork_->isHidden() ? localNetwork_ : nullptr; }
TextBlock* PairingView::listenerHint() const { return listenerHint_ && !listenerHint_->isHidden() ? listenerHint_ : nullptr; }
WarnBox* PairingView::noticeBox() const {
    // The success view has its own notice box, and notice_ is null while it is shown.
    if (success_) return success_->noticeBox();
    return notice_ && !notice_->isHidden() ? notice_ : nullptr;
}
bool PairingView::timerRunning() const { return timer_->isActive(); }

QSize PairingView::sizeHint() const {
    // Only the layout knows whether some text wraps at this width; it must not be claimed for it.
    const QLayout* l = layout();
    const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(kWidthPx) : l->totalSizeHint().height();
    return QSize(kWidthPx, h);
}

}  // namespace kivo::ui
