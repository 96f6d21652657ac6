/*
 * Builds one row with a profile's colour, name and state beside a switch, and writes the switch
 * back to the model. The changing content is set in refresh(), which runs at the end of
 * construction, on sync() and after a click, so widgets and flags stay in step. It takes the
 * stored profile into profile_, derives running_ and onThisComputer_ from the model, and picks
 * texts, colours and the lock from them. The row does not listen to the model itself; its owner
 * has to call sync() when the configuration changes.
 */
#include "ui/pairing/paired_profile_row.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "agent/app_model.h"
#include "texts/strings_de.h"
#include "ui/components/card.h"
#include "ui/components/color_dot.h"
#include "ui/components/text_line.h"
#include "ui/components/toggle_switch.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/theme/text_case.h"
#include "ui/ui_text.h"

namespace kivo::ui {

PairedProfileRow::PairedProfileRow(app::AppModel& model, const app::Profile& profile, QWidget* parent)
    : QWidget(parent),
      model_(model),
      profile_(profile),
      card_(new Card(12, this)),
      dot_(new ColorDot(QString())),
      name_(new TextLine(QString(), ui::font(FontRole::heavy, 15), Palette::ink)),
      status_(new TextLine(QString(), ui::font(FontRole::demiBold, 11.5), Palette::inkMuted)),
      toggle_(new ToggleSwitch(qs(texts::pairedOnThisComputer))) {
    setObjectName(QString::fromStdString("profile:" + profile.id));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card_);

    auto* rowWidget = new QWidget;
    rowWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(name_);
    texts->addWidget(status_);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    row->addWidget(toggle_, 0, Qt::AlignVCenter);
    card_->contentLayout()->addWidget(rowWidget);

    // clicked, unlike toggled, is not emitted by setChecked(), so refresh() can set the switch
    // without writing to the model again.
    connect(toggle_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.setProfile(profile_, on);
        // The switch shows what is stored: a refused change flips it back at once.
        refresh();
    });
    refresh();
}

void PairedProfileRow::sync(const app::Profile& profile) {
    profile_ = profile;
    refresh();
}

// The profile is read first because all that follows depends on it. If the configuration no longer
// has the id, the last known copy stays in use.
void PairedProfileRow::refresh() {
    // The stored profile, when the configuration still has it.
    if (auto stored = model_.profile(profile_.id)) profile_ = *stored;
    const std::string selfId = model_.config() ? model_.config()->selfDeviceId : std::string();
    running_ = model_.runningProfileIds().count(profile_.id) != 0;
    onThisComputer_ = std::find(profile_.deviceIds.begin(), profile_.deviceIds.end(), selfId) != profile_.deviceIds.end();
    const bool locked = running_ && onThisComputer_;

    dot_->setHex(QString::fromStdString(profile_.color));
    name_->setText(brandAwareUppercased(QString::fromStdString(profile_.name)));
    // Running outranks the mode text. An idle profile with a single app or a single domain already
    // counts as apps and websites; only when both lists are empty does it read as whole screen.
    if (running_ && !onThisComputer_) {
        status_->setText(qs(texts::pairedRunningElsewhere));
        status_->setColor(Palette::hot);
    } else if (running_) {
        status_->setText(qs(texts::pairedRunningHere));
        status_->setColor(Palette::inkMuted);
    } else if (!profile_.apps.empty() || !profile_.domains.empty()) {
        status_->setText(qs(texts::modeAppsAndWebsites));
        status_->setColor(Palette::inkMuted);
    } else {
        status_->setText(qs(texts::modeWholeScreen));
        status_->setColor(Palette::inkMuted);
    }
    toggle_->setChecked(onThisComputer_);
    // The lock needs both flags: a profile that runs elsewhere can still be switched on here, and
    // an idle one can be switched either way.
    toggle_->setEnabled(!locked);
    toggle_->setToolTip(qs(locked ? texts::pairedLockedHelp : texts::pairedOnThisComputer));
    // The border follows running_ alone, and hasBorder() answers from the same flag, so the two
    // have to change together.
    card_->setBorder(running_ ? std::optional<DynamicColor>(DynamicColor(Palette::indigo)) : std::nullopt);
}

QString PairedProfileRow::statusText() const { return status_->text(); }
QColor PairedProfileRow::statusColor() const { return status_->color().resolve(false); }

}  // namespace kivo::ui
