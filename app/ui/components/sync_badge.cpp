/*
 * Turns the model's view of one device into a kind, a symbol, a label and a colour. The
 * constructor connects the model's change signal to sync() and calls it once, so the badge is
 * filled before it is first shown. Each sync() starts from empty values, picks one case, then
 * writes the result to the three child widgets.
 */
#include "ui/components/sync_badge.h"

#include <QHBoxLayout>

#include "agent/app_model.h"
#include "lan/lan_sync.h"
#include "platform/clock.h"
#include "record_conveniences.h"
#include "strings_de.h"
#include "ui/components/spinner.h"
#include "ui/components/symbol_view.h"
#include "ui/components/text_line.h"
#include "ui/theme/fonts.h"
#include "ui/theme/formats.h"
#include "ui/theme/palette.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

constexpr int kSymbolPx = 11;
constexpr int kSpinnerPx = 12;

}  // namespace

SyncBadge::SyncBadge(app::AppModel& model, std::string deviceId, QWidget* parent)
    : QWidget(parent),
      model_(model),
      deviceId_(std::move(deviceId)),
      spinner_(new Spinner(kSpinnerPx)),
      symbol_(new SymbolView(QString(), kSymbolPx, Palette::inkMuted)),
      text_(new TextLine(QString(), ui::font(FontRole::demiBold, 11), Palette::inkMuted)) {
    // The children are created without a parent; adding them to this layout makes the badge their
    // parent and owner.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&model_, &app::AppModel::changed, this, &SyncBadge::sync);
    sync();
}

QString SyncBadge::text() const { return text_->text(); }

void SyncBadge::sync() {
    const app::LanSync* lan = model_.lan();
    const auto status = model_.peerStatus(deviceId_);
    QString symbol;
    QString label;
    DynamicColor color = Palette::inkMuted;
    // A running session comes first, whatever the stored status says. The label stays empty
    // because only the spinner shows.
    if (lan != nullptr && lan->syncing().count(deviceId_) > 0) {
        kind_ = Kind::syncing;
    } else if (!status) {
        kind_ = Kind::never;
        label = qs(texts::syncBadgeNever);
    } else if (status->listens) {
        if (status->inSync) {
            kind_ = Kind::inSync;
            symbol = QStringLiteral("checkmark.circle.fill");
            label = qs(texts::syncBadgeInSync);
            // The order matters: a listening device that is in sync gets the check mark even when
            // it is not visible on the network.
            color = Palette::green;
        } else if (lan == nullptr || lan->visible().count(deviceId_) > 0) {
            // Without a LAN object visibility cannot be checked, so the device counts as pending
            // rather than as away.
            kind_ = Kind::pending;
            symbol = QStringLiteral("arrow.triangle.2.circlepath");
            label = qs(texts::syncBadgePending);
            color = Palette::hot;
        } else {
            kind_ = Kind::notOnLan;
            symbol = QStringLiteral("wifi.slash");
            label = qs(texts::syncBadgeNotOnLan);
        }
    } else if (status->lastOkAt) {
        // For a device that does not listen, the label gives the age of the last good sync,
        // measured against the model's clock.
        kind_ = Kind::lastSync;
        label = relativeTimeText(app::dateFromUnixSeconds(*status->lastOkAt), model_.clock().now());
    } else {
        kind_ = Kind::never;
        label = qs(texts::syncBadgeNever);
    }

    const bool spinning = kind_ == Kind::syncing;
    // Hiding the spinner also stops its timer. Hidden children take no room in the row, so the
    // badge is only as wide as what it shows.
    spinner_->setVisible(spinning);
    symbol_->setVisible(!spinning && !symbol.isEmpty());
    text_->setVisible(!spinning);
    symbol_->setSymbol(symbol);
    symbol_->setColor(color);
    text_->setColor(color);
    text_->setText(label);
    // The size policy is fixed to the hint, so the parent layout must ask for the hint again after
    // the content changes.
    updateGeometry();
}

}  // namespace kivo::ui
