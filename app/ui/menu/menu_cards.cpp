/*
 * Builds the menu's fixed cards and the list of other devices. The two make functions return
 * finished poster cards whose texts stay as set here. DevicesCard keeps a line for the empty case
 * and a box of DeviceRows side by side; its sync() matches the model's devices against byId_ and
 * then shows one of the two. A DeviceRow carries its device id in its object name, and rowIds()
 * reads the ids back from there in layout order.
 */
#include "ui/menu/menu_cards.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "agent/app_model.h"
#include "lan/lan_texts.h"
#include "texts/strings_de.h"
#include "ui/components/card.h"
#include "ui/components/keyed_rows.h"
#include "ui/components/kivo_label.h"
#include "ui/components/pill_button.h"
#include "ui/components/poster_word.h"
#include "ui/components/symbol_view.h"
#include "ui/components/sync_badge.h"
#include "ui/components/text_block.h"
#include "ui/components/text_line.h"
#include "ui/menu/poster_card.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

constexpr int kPlatformFramePx = 16;
constexpr int kPlatformSymbolPx = 14;

class DeviceRow : public QWidget {
public:
    // Symbol and name start empty and are filled by the update() call at the end, so a new row and
    // a refreshed one go through the same code.
    DeviceRow(app::AppModel& model, const app::Device& device, QWidget* parent)
        : QWidget(parent),
          symbol_(new SymbolView(QString(), kPlatformSymbolPx, Palette::inkMuted, nullptr, kPlatformFramePx)),
          name_(new TextLine(QString(), ui::font(FontRole::medium, 13), Palette::ink)),
          badge_(new SyncBadge(model, device.id)) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(symbol_, 0, Qt::AlignVCenter);
        row->addWidget(name_, 0, Qt::AlignVCenter);
        // The stretch takes the spare width, which keeps the name at the left and pushes the badge
        // to the right edge.
        row->addStretch(1);
        row->addWidget(badge_, 0, Qt::AlignVCenter);
        name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // rowIds() depends on this prefix and its length; change both together.
        setObjectName(QString::fromStdString("device:" + device.id));
        update(device);
    }

    // Inside DeviceRow this name hides QWidget::update(), so a plain repaint has to be asked for
    // as QWidget::update(). The id is not touched here: a row stays with the device it was created
    // for.
    void update(const app::Device& device) {
        const std::string_view symbol = app::symbolName(device.platform);
        symbol_->setSymbol(qs(symbol));
        name_->setText(QString::fromStdString(device.name));
        badge_->sync();
    }

private:
    SymbolView* symbol_;
    TextLine* name_;
    SyncBadge* badge_;
};

}  // namespace

// Adding the label and the word to the card's layout makes them its children, so the caller has
// just the card to place or delete.
QWidget* makeFreeCard(QWidget* parent) {
    auto* card = new PosterCard(Palette::indigo, 2, parent);
    card->setObjectName(QStringLiteral("freeCard"));
    auto* label = new KivoLabel(qs(texts::menuFreeLabel), DynamicColor(Palette::cream).withAlpha(0.85), 10.5);
    auto* word = new PosterWord(qs(texts::menuFreeWord), 58, Palette::lilac);
    word->setAlignment(Qt::AlignLeft);
    card->column()->addWidget(label);
    card->column()->addWidget(word);
    // One accessibility element for the whole card.
    card->setAccessibleName(qs(texts::menuFreeLabel) + QStringLiteral(", ") + qs(texts::menuFreeWord));
    return card;
}

QWidget* makeUnpairedCard(std::function<void()> openPairing, QWidget* parent) {
    auto* card = new PosterCard(Palette::indigo, 10, parent);
    card->setObjectName(QStringLiteral("unpairedCard"));
    auto* col = card->column();
    col->addWidget(new KivoLabel(qs(texts::menuUnpairedLabel), DynamicColor(Palette::cream).withAlpha(0.85), 10.5));
    auto* word = new PosterWord(qs(texts::screensPairWord), 46, Palette::lilac);
    word->setAlignment(Qt::AlignLeft);
    col->addWidget(word);
    col->addWidget(new TextBlock(qs(texts::menuUnpairedText), ui::font(FontRole::medium, 12.5), DynamicColor(Palette::cream).withAlpha(0.9)));
    auto* button = new PillButton(qs(texts::screensPairButton), PillKind::cream);
    button->setObjectName(QStringLiteral("unpairedPairButton"));
    // The card is the context object, so the connection ends when the card is deleted, and the
    // callback is moved into the lambda to outlive this function. An empty callback makes the
    // click do nothing.
    QObject::connect(button, &QAbstractButton::clicked, card, [openPairing = std::move(openPairing)] {
        if (openPairing) openPairing();
    });
    col->addSpacing(2);
    col->addWidget(button, 0, Qt::AlignLeft);
    return card;
}

DevicesCard::DevicesCard(app::AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      card_(new Card(14, this)),
      empty_(new TextLine(qs(texts::menuNoOtherDevices), ui::font(FontRole::medium, 13), Palette::inkMuted)),
      rows_(new QWidget) {
    setObjectName(QStringLiteral("devicesCard"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // The inner widgets are created without a parent and get one when they are added to a layout
    // that is installed on a widget.
    auto* column = new QWidget;
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    col->addWidget(new KivoLabel(qs(texts::menuDevicesLabel), Palette::accent, 10.5));
    col->addWidget(empty_);
    auto* rows = new QVBoxLayout(rows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    col->addWidget(rows_);
    card_->contentLayout()->addWidget(column);
    // Has to come last: sync() reaches for the layout of rows_, which exists only after the lines
    // above.
    sync();
}

void DevicesCard::sync() {
    // byId_ has to be up to date before the two visibility lines, which decide by whether it is
    // empty.
    syncKeyedRows<DeviceRow>(static_cast<QVBoxLayout*>(rows_->layout()), byId_, model_.otherDevices(),
                             [this](const app::Device& d) { return new DeviceRow(model_, d, rows_); });
    empty_->setVisible(byId_.empty());
    rows_->setVisible(!byId_.empty());
}

// Walks the layout and not byId_, because the map is sorted by id and would lose the order on
// screen.
std::vector<std::string> DevicesCard::rowIds() const {
    std::vector<std::string> ids;
    auto* rows = rows_->layout();
    for (int i = 0; i < rows->count(); ++i) {
        const QString name = rows->itemAt(i)->widget()->objectName();
        // Skips the seven characters of "device:", so "device:ab12" gives "ab12".
        ids.push_back(name.mid(7).toStdString());
    }
    return ids;
}

QWidget* DevicesCard::row(const std::string& deviceId) const {
    auto it = byId_.find(deviceId);
    return it == byId_.end() ? nullptr : it->second;
}

// isHidden() tests the widget's own hide flag, so the answer is right even while the window itself
// is not on screen; isVisible() would be false then.
bool DevicesCard::showsEmptyText() const { return !empty_->isHidden(); }

}  // namespace kivo::ui
