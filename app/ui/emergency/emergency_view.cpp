/*
 * Shows one page at a time for the emergency flow: nothing active, the list of active profiles, or
 * a page for the selected one with its choice, waiting or confirmation view. Model changes, timer
 * ticks and user actions all end in sync(), which works out the state from the model, the ticket
 * and the clock. It rebuilds the page only when its PageKey differs, then fills in the texts
 * through refreshPage_, a function each builder may leave behind. The core owns the requests;
 * ticket_ is the view's copy of the selected profile's one.
 */
#include "ui/emergency/emergency_view.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "agent/app_model.h"
#include "kivo_core_proxy.h"
#include "platform/clock.h"
#include "strings_de.h"
#include "ui/components/color_dot.h"
#include "ui/components/kivo_label.h"
#include "ui/components/line_edit_colors.h"
#include "ui/components/pill_button.h"
#include "ui/components/poster_word.h"
#include "ui/components/symbol_view.h"
#include "ui/components/text_block.h"
#include "ui/components/text_line.h"
#include "ui/components/card.h"
#include "ui/components/warn_box.h"
#include "ui/emergency/countdown_ring.h"
#include "ui/emergency/emergency_logic.h"
#include "ui/theme/fonts.h"
#include "ui/theme/formats.h"
#include "ui/theme/palette.h"
#include "ui/theme/text_case.h"
#include "ui/ui_text.h"
#include "user_message.h"

namespace kivo::ui {

using app::EmergencyKind;
using app::Profile;

namespace {

constexpr int kStackSpacingPx = 14;
constexpr int kCardStackSpacingPx = 10;
constexpr int kTickMs = 1000;

// Made without a parent; the layout it is added to gives it one.
TextBlock* text(const QString& s, DynamicColor color, bool centred, qreal size = 13) {
    auto* t = new TextBlock(s, ui::font(FontRole::medium, size), color);
    t->setAlignment(centred ? Qt::AlignHCenter : Qt::AlignLeft);
    return t;
}

// `inner` with extra room on some edges (the design's paddings on single elements).
QWidget* padded(QWidget* inner, QMargins margins) {
    auto* box = new QWidget;
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(margins);
    l->setSpacing(0);
    l->addWidget(inner);
    return box;
}

// A vertical layout without margins, installed on `owner`; widgets added to it become the owner's
// children.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* l = new QVBoxLayout(owner);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

// A running profile in the list: colour mark, name, chevron, on a card; the whole card is the button.
class ProfileRow : public Themed<QAbstractButton> {
public:
    ProfileRow() {
        // The height is fixed to the size hint, which comes from the layout: the contents plus 14
        // px above and below.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(10);
        dot_ = new ColorDot(QString());
        name_ = new TextLine(QString(), ui::font(FontRole::heavy, 16), Palette::ink);
        auto* chevron = new SymbolView(QStringLiteral("chevron.right"), 11, Palette::inkMuted);
        row->addWidget(dot_, 0, Qt::AlignVCenter);
        row->addWidget(name_, 1, Qt::AlignVCenter);
        row->addWidget(chevron, 0, Qt::AlignVCenter);
        // The children only draw; the row takes every click inside its rectangle.
        for (QWidget* w : {static_cast<QWidget*>(dot_), static_cast<QWidget*>(name_), static_cast<QWidget*>(chevron)}) {
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }

    // Hides QWidget::show() for calls through a ProfileRow. Without a profile the row shows a
    // stand-by name; the accessible name keeps the normal case, while the painted one is
    // uppercased.
    void show(const std::optional<Profile>& profile) {
        dot_->setHex(profile ? qs(profile->color) : QString());
        const QString name = profile ? qs(profile->name) : qs(texts::emergencyUnknownProfile);
        name_->setText(brandAwareUppercased(name));
        setAccessibleName(name);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 20, 20);
        p.fillPath(shape, Palette::card.resolve(this));
    }

private:
    ColorDot* dot_;
    TextLine* name_;
};

// The confirmation field: a frameless line edit on a field-coloured capsule with a 2 px ink border.
class ConfirmationCapsule : public Themed<QWidget> {
public:
    // Adding the edit to the layout makes the capsule its parent, so the capsule deletes it.
    explicit ConfirmationCapsule(QLineEdit* edit) : edit_(edit) {
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(14, 8, 14, 8);
        l->addWidget(edit);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        syncLineEditColors(edit_);
    }

protected:
    // The edit draws its text from its own palette, which a repaint of the capsule does not
    // change.
    void appearanceChanged() override { syncLineEditColors(edit_); }
    void paintEvent(QPaintEvent*) override {
        syncLineEditColors(edit_);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(capsule, Palette::field.resolve(this));
        // The 2 px pen lies half on each side of its path; one pixel of inset keeps the whole
        // border inside the widget.
        const QRectF inset = r.adjusted(1, 1, -1, -1);
        QPainterPath border;
        border.addRoundedRect(inset, inset.height() / 2, inset.height() / 2);
        p.strokePath(border, QPen(Palette::ink.resolve(this), 2));
    }

private:
    QLineEdit* edit_;
};

}  // namespace

// Keeps references to the model and the clock, so both must outlive the view. The closing sync()
// builds the first page, which means that there is a page from construction on, before appear() is
// called.
EmergencyView::EmergencyView(app::AppModel& model, app::Clock& clock, bool compact, std::function<void()> onClose,
                             QWidget* parent)
    : QWidget(parent),
      model_(model),
      clock_(clock),
      compact_(compact),
      onClose_(std::move(onClose)),
      column_(column(this, kStackSpacingPx)),
      notice_(new WarnBox(QString())),
      timer_(new QTimer(this)) {
    setFont(ui::font(FontRole::medium, 13));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Sits in the column before any page does; rebuild() inserts pages at index 0, above it.
    column_->addWidget(notice_);
    notice_->hide();
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &EmergencyView::tick);
    // The connection uses this view as context, so it ends when the view is destroyed.
    connect(&model_, &app::AppModel::changed, this, &EmergencyView::sync);
    sync();
}

EmergencyView::~EmergencyView() = default;

bool EmergencyView::timerRunning() const { return timer_->isActive(); }

// ---- Hooks ----

void EmergencyView::appear() {
    const auto& active = model_.active();
    // A single active profile needs no list. With none or several, the earlier selection stays as
    // it is.
    if (active.size() == 1) select(active.front().profileId);
}

void EmergencyView::disappear() {
    // A pause must be waited for with the screen open; leaving withdraws it. An end request keeps
    // running in the core and is shown again next time.
    if (selectedId_ && ticket_ && ticket_->kind == EmergencyKind::pause) {
        if (const auto& core = model_.core()) core->cancelEmergency(*selectedId_);
        // Drops the local copy along with the core's request, so the next evaluate() finds no
        // ticket.
        ticket_.reset();
    }
    timer_->stop();
}

void EmergencyView::onActiveChanged() {
    // A ticket counts only while its profile is active. The selection stays, so evaluate() leads
    // to the "not active" page instead of the list.
    if (selectedId_ && !model_.activeProfile(*selectedId_)) ticket_.reset();
}

// ---- Actions ----

void EmergencyView::select(const std::string& profileId) {
    // Asks the core for a request that is already pending, which is how an end request started
    // earlier comes back with its remaining time. Without a core the ticket stays empty and the
    // choice page appears. The typed confirmation is cleared because it belonged to the earlier
    // selection.
    selectedId_ = profileId;
    ticket_.reset();
    if (const auto& core = model_.core()) ticket_ = core->pendingEmergency(profileId);
    confirmation_.clear();
    sync();
}

// Serves the first request and the repeated one after an expired window. On success the new ticket
// moves the page to its waiting view; on an exception the message becomes the notice and the
// ticket is dropped, which leads back to the choice page.
void EmergencyView::request(EmergencyKind kind, const Profile& profile) {
    confirmation_.clear();
    if (const auto& core = model_.core()) {
        try {
            ticket_ = core->requestEmergency(profile.id, kind);
        } catch (...) {
            model_.showNotice(app::userMessage(std::current_exception()));
            ticket_.reset();
        }
    }
    sync();
}

// Redeems the ticket of either kind: it starts a waited-for pause or carries out a confirmed end.
// Success closes the screen; a failure keeps it open with a notice.
void EmergencyView::complete(const Profile& profile) {
    const auto core = model_.core();
    if (!core) return;
    try {
        core->completeEmergency(profile.id);
    } catch (...) {
        model_.showNotice(app::userMessage(std::current_exception()));
        // After a failure the core decides what is still pending, so the page follows its answer
        // and not the old copy.
        ticket_ = core->pendingEmergency(profile.id);
        sync();
        return;
    }
    // The ticket is redeemed: drop it before the refresh, whose new block may already take the lock
    // page (and this view) away.
    ticket_.reset();
    // The refresh can destroy this view; the guarded pointer then turns null, and no member may be
    // touched after that.
    const QPointer<EmergencyView> self(this);
    model_.refresh();
    if (!self) return;
    closeScreen();
}

// Withdraws the request in the core and returns to the choice page; the profile stays selected.
void EmergencyView::cancel(const Profile& profile) {
    if (const auto& core = model_.core()) core->cancelEmergency(profile.id);
    ticket_.reset();
    confirmation_.clear();
    sync();
}

// Callers make this their last step, because the view may be on its way out afterwards. Without a
// callback it does nothing.
void EmergencyView::closeScreen() {
    // The embedder may drop this view in onClose (it does so with deleteLater).
    if (onClose_) onClose_();
}

// ---- State ----

void EmergencyView::evaluate() {
    // Read once, so that the ready and the expiry tests below judge the same instant.
    const app::Date now = clock_.now();
    // The states without a waiting view return or fall through without setting this, so a value
    // from the last run must not remain.
    waiting_ = Waiting::none;
    if (model_.active().empty()) {
        state_ = State::free;
        return;
    }
    // Also taken when the selected profile no longer exists in the model; this check comes before
    // the one for being active.
    if (!selectedId_ || !model_.profile(*selectedId_)) {
        state_ = State::list;
        return;
    }
    if (!model_.activeProfile(*selectedId_)) {
        state_ = State::notActive;
    } else if (!ticket_) {
        state_ = State::choice;
    } else if (ticket_->kind == EmergencyKind::pause) {
        state_ = State::pauseWaiting;
        // Exactly 0 seconds left counts as ready.
        waiting_ = remainingSeconds(*ticket_, now) > 0 ? Waiting::pauseRing : Waiting::pauseReady;
    } else {
        state_ = State::endWaiting;
        // For a ticket ready at 10:00 that expires at 10:30, 9:59 shows the ring, 10:00 up to and
        // including 10:30 the confirmation, and 10:31 the expired page. A ticket without an expiry
        // stays at the confirmation.
        const auto expires = ticket_->expiresDate();
        if (now < ticket_->readyDate()) waiting_ = Waiting::endRing;
        else if (expires && now > *expires) waiting_ = Waiting::endExpired;
        else waiting_ = Waiting::endConfirm;
    }
}

// Holds what decides which widgets a page has. Names, colours and remaining times are left out on
// purpose of the key: they change through refreshPage_ without a rebuild. A new value that adds or
// removes widgets has to go in here.
EmergencyView::PageKey EmergencyView::keyNow() const {
    PageKey key;
    key.state = state_;
    key.waiting = waiting_;
    if (state_ == State::list) {
        for (const auto& a : model_.active()) key.listIds.push_back(a.profileId);
    } else if (state_ != State::free) {
        // Beyond the free and list states evaluate() has found a selection, so the optional holds
        // a value.
        key.selectedId = *selectedId_;
        if (ticket_) key.kind = ticket_->kind == EmergencyKind::pause ? 1 : 2;
    }
    return key;
}

void EmergencyView::sync() {
    const auto& active = model_.active();
    // Has to run before evaluate(), which would otherwise still see the ticket of a profile that
    // is no longer active. The first call has nothing to compare with and skips it.
    if (lastActive_ && *lastActive_ != active) onActiveChanged();
    lastActive_ = active;

    evaluate();
    const PageKey key = keyNow();
    // Rebuilding only on a new key keeps the line edit, its cursor and its focus alive through the
    // ticks of each second.
    if (!key_ || !(*key_ == key)) rebuild(key);
    refreshTexts();
    updateTimer();
}

// Time alone can change the page, from the ring to the confirmation and on to the expired view, so
// a tick runs the full sync().
void EmergencyView::tick() { sync(); }

void EmergencyView::updateTimer() {
    // Covers the views after the ring as well: the confirmation counts down its window and can
    // expire.
    const bool waiting = state_ == State::pauseWaiting || state_ == State::endWaiting;
    if (waiting && isVisible()) {
        // Starting a running QTimer begins its interval anew, so frequent model changes could put
        // off the tick again and again.
        if (!timer_->isActive()) timer_->start();
    } else {
        timer_->stop();
    }
}

void EmergencyView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A sync() while the view was hidden left the timer off, so a waiting page has to start it
    // here. Qt marks the widget visible before it sends this event.
    updateTimer();
}

void EmergencyView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden view needs no ticks; a sync() from the model in the meantime does not restart them,
    // since updateTimer() asks isVisible().
    timer_->stop();
}

void EmergencyView::refreshTexts() {
    // Pages are built with some texts empty, so this has to follow each rebuild. The free page
    // sets no function because its texts are fixed.
    if (refreshPage_) refreshPage_();
    const auto& notice = model_.notice();
    notice_->setText(notice ? qs(*notice) : QString());
    notice_->setVisible(notice.has_value());
}

void EmergencyView::rebuild(const PageKey& key) {
    // Replaces the page with the one for the current state_ and waiting_, which evaluate() must
    // have set just before.
    key_ = key;
    ++generation_;
    // The function holds plain pointers to widgets of the old page, as does field_; both are
    // cleared before that page goes.
    refreshPage_ = nullptr;
    field_ = nullptr;
    if (page_) {
        // Possibly inside a click of one of its buttons: drop it once that returns.
        page_->hide();
        // The deletion comes later, so the old page leaves the layout now and takes no room beside
        // the new one.
        column_->removeWidget(page_);
        page_->deleteLater();
    }
    switch (state_) {
        case State::free: page_ = buildFree(); break;
        case State::list: page_ = buildList(); break;
        // Covers the not-active, choice and both waiting states, which buildProfilePage() tells
        // apart.
        default: page_ = buildProfilePage(); break;
    }
    // The notice stays the last element.
    column_->insertWidget(0, page_);
    // A layout shows a widget added to a visible parent only on the next event-loop turn; the page
    // is there at once.
    if (isVisible()) page_->show();
}

// ---- Pages ----

QWidget* EmergencyView::buildFree() {
    auto* page = new QWidget;
    auto* l = column(page, kStackSpacingPx);
    l->addWidget(new PosterWord(qs(texts::emergencyFreeTitle), 46, Palette::accent));
    l->addWidget(text(qs(texts::emergencyFreeText), Palette::inkMuted, true));
    auto* close = new PillButton(qs(texts::emergencyClose), PillKind::outline);
    connect(close, &PillButton::clicked, this, &EmergencyView::closeScreen);
    l->addWidget(close, 0, Qt::AlignHCenter);
    return page;
}

QWidget* EmergencyView::buildList() {
    auto* page = new QWidget;
    auto* l = column(page, kStackSpacingPx);
    l->addWidget(new PosterWord(qs(texts::emergencyTitle), 50, Palette::accent));
    l->addWidget(text(qs(texts::emergencyListQuestion), Palette::ink, true));
    std::vector<std::pair<std::string, ProfileRow*>> rows;
    for (const auto& entry : model_.active()) {
        auto* row = new ProfileRow;
        // Copied for the click handler, because the entry belongs to a list in the model that may
        // change before the click.
        const std::string id = entry.profileId;
        connect(row, &QAbstractButton::clicked, this, [this, id] { select(id); });
        l->addWidget(row);
        rows.emplace_back(id, row);
    }
    // In compact mode the button reads as going back, but it calls the same closeScreen().
    auto* close = new PillButton(qs(compact_ ? texts::emergencyBack : texts::emergencyClose), PillKind::outline);
    connect(close, &PillButton::clicked, this, &EmergencyView::closeScreen);
    l->addWidget(close, 0, Qt::AlignHCenter);
    // Looks each profile up again, so a new name or colour reaches the row without a rebuild. The
    // row pointers stay valid as long as this page is the current one.
    refreshPage_ = [this, rows] {
        for (const auto& [id, row] : rows) row->show(model_.profile(id));
    };
    return page;
}

QWidget* EmergencyView::buildProfilePage() {
    auto* page = new QWidget;
    auto* l = column(page, kStackSpacingPx);
    l->addWidget(new PosterWord(qs(texts::emergencyTitle), 50, Palette::accent));
    // Copied so that the lambdas below stay tied to the profile this page was built for, whatever
    // is selected later. If the model no longer has the profile, profileNow() still returns one
    // with this id, which is enough to cancel or request by.
    const std::string id = *selectedId_;
    // The profile as the model has it now (the page is rebuilt when it stops existing).
    auto profileNow = [this, id] { return model_.profile(id).value_or(Profile{.id = id}); };

    if (state_ == State::notActive) {
        auto* gone = text(QString(), Palette::inkMuted, true);
        l->addWidget(gone);
        auto* close = new PillButton(qs(texts::emergencyClose), PillKind::outline);
        connect(close, &PillButton::clicked, this, &EmergencyView::closeScreen);
        l->addWidget(close, 0, Qt::AlignHCenter);
        // The name is looked up at each refresh, so the text follows a rename.
        refreshPage_ = [gone, profileNow] { gone->setText(qs(texts::emergencyNotActive(profileNow().name))); };
        return page;
    }

    if (state_ == State::choice) {
        l->addWidget(padded(text(qs(texts::emergencyChoiceIntro), Palette::ink, true), QMargins(0, 0, 0, 2)));
        auto* cards = new QWidget;
        auto* cl = column(cards, kCardStackSpacingPx);

        // Builds a card from title, explanation and button, and hands the explanation block back
        // through the reference, since its text is set only on refresh.
        auto makeCard = [](const QString& title, DynamicColor titleColor, TextBlock*& explanation, PillButton* button) {
            auto* card = new Card(16);
            card->contentLayout()->setSpacing(8);
            card->contentLayout()->addWidget(
                new TextLine(brandAwareUppercased(title), ui::font(FontRole::heavy, 17), titleColor));
            explanation = text(QString(), Palette::inkMuted, false);
            card->contentLayout()->addWidget(explanation);
            card->contentLayout()->addWidget(padded(button, QMargins(0, 2, 0, 0)), 0, Qt::AlignLeft);
            return card;
        };
        // makeCard() sets these two pointers. The refresh lambda copies them, so it must be
        // created after both cards.
        TextBlock* pauseText = nullptr;
        TextBlock* endText = nullptr;
        auto* pauseButton = new PillButton(qs(texts::emergencyPauseRequest), PillKind::hot);
        auto* endButton = new PillButton(qs(texts::emergencyEndRequest), PillKind::deep);
        cl->addWidget(makeCard(qs(texts::emergencyPauseTitle), Palette::hot, pauseText, pauseButton));
        cl->addWidget(makeCard(qs(texts::emergencyEndTitle), Palette::ink, endText, endButton));
        auto* close = new PillButton(qs(compact_ ? texts::emergencyBack : texts::emergencyClose), PillKind::outline);
        connect(close, &PillButton::clicked, this, &EmergencyView::closeScreen);
        cl->addWidget(padded(close, QMargins(0, 4, 0, 0)), 0, Qt::AlignHCenter);
        l->addWidget(cards);

        // The profile is looked up at the click, not when the page is built.
        connect(pauseButton, &PillButton::clicked, this, [this, profileNow] { request(EmergencyKind::pause, profileNow()); });
        connect(endButton, &PillButton::clicked, this, [this, profileNow] { request(EmergencyKind::end, profileNow()); });
        refreshPage_ = [this, id, profileNow, pauseText, endText, pauseButton] {
            const Profile p = profileNow();
            const auto entry = model_.activeProfile(id);
            // The entry can be missing only if the profile has stopped being active; there is then
            // nothing to explain.
            if (!entry) return;
            // Derived anew each time, because the strictness of the profile may have been edited.
            // The timer is off on this page, so these texts change with the model or after an
            // action, not every second.
            const app::EmergencyPolicy policy = app::emergencyPolicyFor(p.strictness);
            const app::Date now = clock_.now();
            pauseText->setText(pauseExplanation(policy, *entry, now));
            // Only the pause button is ever disabled here; an end can be requested whatever the
            // pause rules say.
            pauseButton->setEnabled(pauseAllowed(policy, *entry, now));
            endText->setText(qs(texts::emergencyEndExplanation(policy.endWaitMin, p.name)));
        };
        return page;
    }

    // A ticket is shown: its label, then the waiting view of its kind.
    const bool pause = state_ == State::pauseWaiting;
    auto* label = new KivoLabel(QString(), pause ? DynamicColor(Palette::hot) : Palette::inkMuted, 10.5);
    l->addWidget(label, 0, Qt::AlignHCenter);
    // Takes `pause` by value, since the lambda lives on in refreshPage_ after this function has
    // returned.
    auto labelText = [pause](const Profile& p) {
        return qs(pause ? texts::emergencyPauseTicketLabel(p.name) : texts::emergencyEndTicketLabel(p.name));
    };

    // Both kinds share the ring page and differ in colour and texts: a pause asks to keep the
    // screen open, an end keeps running without it, in line with disappear().
    if (waiting_ == Waiting::pauseRing || waiting_ == Waiting::endRing) {
        auto* ring = new CountdownRing(pause ? DynamicColor(Palette::hot) : Palette::accent,
                                       qs(pause ? texts::emergencyPauseRingTitle : texts::emergencyEndRingTitle));
        l->addWidget(ring, 0, Qt::AlignHCenter);
        l->addWidget(text(qs(pause ? texts::emergencyPauseKeepOpen : texts::emergencyEndKeepsRunning), Palette::inkMuted,
                          true, 11.5));
        auto* cancelButton = new PillButton(qs(pause ? texts::emergencyCancel : texts::emergencyCancelRequest), PillKind::outline);
        connect(cancelButton, &PillButton::clicked, this, [this, profileNow] { cancel(profileNow()); });
        l->addWidget(cancelButton, 0, Qt::AlignHCenter);
        refreshPage_ = [this, label, labelText, ring, profileNow] {
            label->setLabel(labelText(profileNow()));
            if (!ticket_) return;
            // One reading of the clock for both values, so the arc and the time below it agree.
            // The timer brings this up to date once a second.
            const app::Date now = clock_.now();
            ring->setState(ringProgress(*ticket_, now), countdownText(remainingSeconds(*ticket_, now)));
        };
        return page;
    }

    if (waiting_ == Waiting::pauseReady) {
        auto* start = new PillButton(qs(texts::emergencyPauseStart), PillKind::hot);
        // The pause does not begin by itself when the wait is over; this click redeems the ticket.
        connect(start, &PillButton::clicked, this, [this, profileNow] { complete(profileNow()); });
        l->addWidget(start, 0, Qt::AlignHCenter);
        auto* after = text(QString(), Palette::inkMuted, false, 11.5);
        l->addWidget(after, 0, Qt::AlignHCenter);
        auto* cancelButton = new PillButton(qs(texts::emergencyCancel), PillKind::outline);
        connect(cancelButton, &PillButton::clicked, this, [this, profileNow] { cancel(profileNow()); });
        l->addWidget(cancelButton, 0, Qt::AlignHCenter);
        refreshPage_ = [label, labelText, after, profileNow] {
            const Profile p = profileNow();
            label->setLabel(labelText(p));
            after->setText(qs(texts::emergencyPauseAfter(p.name)));
        };
        return page;
    }

    if (waiting_ == Waiting::endExpired) {
        l->addWidget(text(qs(texts::emergencyEndExpired), Palette::inkMuted, true));
        auto* again = new PillButton(qs(texts::emergencyRequestAgain), PillKind::deep);
        // A new request replaces the expired ticket. Its waiting view differs from this one, so
        // the key changes and the page is rebuilt.
        connect(again, &PillButton::clicked, this, [this, profileNow] { request(EmergencyKind::end, profileNow()); });
        l->addWidget(again, 0, Qt::AlignHCenter);
        refreshPage_ = [label, labelText, profileNow] { label->setLabel(labelText(profileNow())); };
        return page;
    }

    // The confirmation of an end.
    KivoLabel* window = nullptr;
    // Stays null for a ticket without an expiry; the refresh lambda tests for that.
    if (ticket_ && ticket_->expiresAt) {
        window = new KivoLabel(QString(), Palette::hot, 10.5);
        l->addWidget(window, 0, Qt::AlignHCenter);
    }
    l->addWidget(text(qs(texts::emergencyTypeToConfirm), Palette::inkMuted, true));
    auto* sentence = new TextBlock(QString(), ui::font(FontRole::heavy, 17), Palette::ink);
    sentence->setAlignment(Qt::AlignHCenter);
    l->addWidget(sentence);

    auto* field = new QLineEdit;
    field->setFrame(false);
    field->setPlaceholderText(qs(texts::emergencyConfirmationPlaceholder));
    field->setFont(ui::font(FontRole::medium, 13));
    // Takes effect on macOS only, where the system would draw its own focus ring inside the
    // capsule.
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setCompleter(nullptr);
    // Brings back what was typed if the page is rebuilt. It comes before the textChanged
    // connection, so the handler does not run on a half-built page.
    field->setText(confirmation_);
    auto* fieldCapsule = new ConfirmationCapsule(field);
    l->addWidget(fieldCapsule);
    field_ = field;

    auto* confirm = new PillButton(qs(texts::emergencyEndConfirm), PillKind::deep);
    // The button is the only way to complete() from here, and it is enabled only while the
    // sentence matches. Its first state is set by the refresh that follows the rebuild in the same
    // sync().
    connect(confirm, &PillButton::clicked, this, [this, profileNow] { complete(profileNow()); });
    l->addWidget(confirm, 0, Qt::AlignHCenter);
    auto* cancelButton = new PillButton(qs(texts::emergencyCancel), PillKind::outline);
    connect(cancelButton, &PillButton::clicked, this, [this, profileNow] { cancel(profileNow()); });
    l->addWidget(cancelButton, 0, Qt::AlignHCenter);

    // Compares with the sentence for the current name, so a rename while typing can turn a match
    // into a mismatch.
    auto matches = [this, profileNow] { return confirmationMatches(confirmation_, confirmationSentence(qs(profileNow().name))); };
    connect(field, &QLineEdit::textChanged, this, [this, confirm, matches](const QString& typed) {
        // The typed text is kept in the view and not only in the field, which goes away with its
        // page.
        confirmation_ = typed;
        confirm->setEnabled(matches());
    });
    // Updates the labels and the button but leaves the field alone, so a tick does not disturb the
    // typing.
    refreshPage_ = [this, label, labelText, window, sentence, confirm, matches, profileNow] {
        const Profile p = profileNow();
        label->setLabel(labelText(p));
        if (window && ticket_ && ticket_->expiresDate()) {
            // Time left until the window closes, counted down by the ticks; once it has passed,
            // evaluate() switches to the expired page.
            window->setLabel(qs(texts::emergencyConfirmWindow(countdownText((*ticket_->expiresDate() - clock_.now()).count()).toStdString())));
        }
        sentence->setText(confirmationSentence(qs(p.name)));
        confirm->setEnabled(matches());
    };
    return page;
}

}  // namespace kivo::ui
