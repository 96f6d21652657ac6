/*
 * Shows one active profile as a coloured card with a label, a title, the running time and, on the
 * first card, an explanation and the emergency button. sync() reads the profile's state from the
 * model and refills the card; nothing here subscribes to the model, so it has to be called after a
 * change. Between such calls a one-second timer, running while the card is visible, refreshes just
 * the elapsed time from the start that sync() stored.
 */
#include "ui/menu/active_poster.h"

#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "agent/app_model.h"
#include "platform/clock.h"
#include "texts/strings_de.h"
#include "ui/components/kivo_label.h"
#include "ui/components/pill_button.h"
#include "ui/components/text_block.h"
#include "ui/components/text_line.h"
#include "ui/menu/poster_card.h"
#include "ui/menu/poster_title.h"
#include "ui/theme/fonts.h"
#include "ui/theme/formats.h"
#include "ui/theme/palette.h"
#include "ui/theme/text_case.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

// Turns whole seconds since the epoch, as the model holds them, into the type the time formatter
// takes.
Date dateOf(int64_t seconds) { return Date(std::chrono::duration<double>(double(seconds))); }

constexpr std::chrono::milliseconds kTickInterval{1000};
// The running time moves up into the empty top of its own line box, closer to the title.
constexpr int kElapsedRaisePx = 8;

// Holds one child drawn `raise` pixels higher than the box it takes in the layout.
class Raised : public QWidget {
public:
    // Takes the child over as its own, so it is deleted with this widget.
    Raised(QWidget* child, int raise) : child_(child), raise_(raise) {
        child_->setParent(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QSize s = child_->sizeHint();
        // With a raise of 8, a child 48 px high takes 40 px in the layout; the floor of zero
        // covers children lower than the raise.
        return QSize(s.width(), std::max(0, s.height() - raise_));
    }
    // A minimum width of zero lets the column become narrower than the text.
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    // The child keeps its full height and starts above this widget, whose edge clips the top
    // `raise` pixels. They must therefore be empty in the child.
    void resizeEvent(QResizeEvent*) override { child_->setGeometry(0, -raise_, width(), child_->sizeHint().height()); }

private:
    QWidget* child_;
    int raise_;
};

}  // namespace

// Model and clock are held by reference and must outlive the poster. The label, title and texts
// start empty and get their content from sync() at the end.
ActivePoster::ActivePoster(app::AppModel& model, app::Clock& clock, std::string profileId, bool first,
                           std::function<void()> openEmergency, QWidget* parent)
    : QWidget(parent),
      model_(model),
      clock_(clock),
      profileId_(std::move(profileId)),
      first_(first),
      card_(new PosterCard(Palette::indigo, 4, this)),
      label_(new KivoLabel(QString(), DynamicColor(Palette::cream).withAlpha(0.85), 10.5)),
      title_(new PosterTitle(QString(), 32, -1.2, Palette::cream)),
      elapsed_(new TextLine(QString(), ui::font(FontRole::heavy, 40, -1), Palette::lilac)),
      description_(new TextBlock(QString(), ui::font(FontRole::medium, 12), DynamicColor(Palette::cream).withAlpha(0.88))),
      emergency_(new PillButton(qs(texts::posterEmergencyButton), PillKind::ghost, true)),
      timer_(new QTimer(this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* col = card_->column();
    col->setSpacing(0);
    col->addWidget(label_);
    col->addSpacing(4);
    col->addWidget(title_);
    col->addSpacing(4);
    // The wrapper, not the text line, goes into the column, so what follows moves up by the same 8
    // px.
    col->addWidget(new Raised(elapsed_, kElapsedRaisePx));
    // Only the first poster explains itself and offers the emergency exit.
    firstOnly_ = new QWidget;
    auto* extra = new QVBoxLayout(firstOnly_);
    // The spacings are added up by hand, as both layouts have their own spacing set to zero.
    extra->setContentsMargins(0, 4 + 2, 0, 0);
    extra->setSpacing(0);
    extra->addWidget(description_);
    extra->addSpacing(4 + 6);
    extra->addWidget(emergency_, 0, Qt::AlignLeft);
    col->addWidget(firstOnly_);

    // The callback is moved into the connection and may be empty.
    connect(emergency_, &QAbstractButton::clicked, this, [openEmergency = std::move(openEmergency)] {
        if (openEmergency) openEmergency();
    });
    timer_->setInterval(kTickInterval);
    connect(timer_, &QTimer::timeout, this, &ActivePoster::updateElapsed);
    sync();
}

void ActivePoster::setFirst(bool first) {
    if (first == first_) return;
    first_ = first;
    sync();
}

void ActivePoster::sync() {
    // If the model no longer lists the profile as active, a default entry with the same id stands
    // in, so the card can still be filled.
    const auto entry = model_.activeProfile(profileId_);
    const app::Date now = clock_.now();
    const app::ActiveProfile state = entry.value_or(app::ActiveProfile{.profileId = profileId_});
    since_ = state.since;
    // Paused or not is decided once here, against a single reading of the clock, so colour, label
    // and text agree with one another.
    paused_ = state.isPaused(now);

    const auto profile = model_.profile(profileId_);
    const QString name = profile ? QString::fromStdString(profile->name) : qs(texts::posterFallbackName);

    card_->setFill(paused_ ? Palette::hot : Palette::indigo);
    if (paused_) {
        // Reading pausedUntil relies on isPaused() being true just when a time is set.
        label_->setLabel(qs(texts::posterPausedUntilPrefix) + shortTimeText(dateOf(*state.pausedUntil)));
        label_->setColor(DynamicColor(Palette::cream).withAlpha(0.9));
    } else {
        label_->setLabel(qs(texts::posterLockedSincePrefix) + shortTimeText(dateOf(state.since)));
        label_->setColor(DynamicColor(Palette::cream).withAlpha(0.85));
    }
    title_->setText(brandAwareUppercased(name));
    // One element for assistive technology, named by its profile.
    setAccessibleName(name);
    // The lilac of the locked state gives way to cream on the fill used for a pause.
    elapsed_->setColor(paused_ ? DynamicColor(Palette::cream) : DynamicColor(Palette::lilac));

    const app::DesktopBlock& block = model_.block();
    std::string_view text;
    // The order decides: a pause wins over the state of the desktop's block, and fullScreen counts
    // only while the block is active.
    if (paused_) text = texts::posterPausedText;
    else if (!block.active) text = texts::posterNotHereText;
    else if (block.fullScreen) text = texts::posterFullScreenText;
    else text = texts::posterAppsText;
    description_->setText(qs(text));
    // Hides explanation and button as one, so the column closes up without leaving their spacing
    // behind.
    firstOnly_->setVisible(first_);
    updateElapsed();
}

void ActivePoster::updateElapsed() {
    // Both values are seconds since the epoch: a start at 1000 and a clock at 1065.5 give 65.5.
    const double seconds = clock_.now().time_since_epoch().count() - double(since_);
    // A clock set back before the start shows zero instead of a negative time.
    elapsed_->setText(elapsedText(std::max(0.0, seconds)));
}

void ActivePoster::showEvent(QShowEvent* event) {
    // The text may be old after a time in hiding, so it is refreshed at once instead of at the
    // first tick a second later.
    updateElapsed();
    timer_->start();
    QWidget::showEvent(event);
}

void ActivePoster::hideEvent(QHideEvent* event) {
    // A hidden poster needs no ticks; showEvent() starts them again.
    timer_->stop();
    QWidget::hideEvent(event);
}

QString ActivePoster::labelText() const { return label_->label(); }
QString ActivePoster::titleText() const { return title_->text(); }
QString ActivePoster::elapsed() const { return elapsed_->text(); }
// Posters after the first report no description, matching what they show, although sync() fills
// the text there too.
QString ActivePoster::description() const { return first_ ? description_->text() : QString(); }
QColor ActivePoster::fillColor() const { return card_->fill(); }
QColor ActivePoster::elapsedColor() const { return elapsed_->color().resolve(false); }

}  // namespace kivo::ui
