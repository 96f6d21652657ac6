/*
 * Shows the paired devices and lets the user remove one or unpair this computer. The model is the
 * single source of state: its changed signal runs sync(), which rewrites the name, rows, unpair
 * card and notice from scratch. Buttons do not alter the widgets directly; they open a
 * confirmation, whose destructive button calls into the LAN core or the model. removeTarget_
 * carries the chosen device from the opening of the removal box to remove(), and each kind of
 * confirmation can be open only once at a time.
 */
#include "ui/settings/devices_settings.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "agent/app_model.h"
#include "lan/lan_texts.h"
#include "platform/host_name.h"
#include "texts/strings_de.h"
#include "ui/components/card.h"
#include "ui/components/keyed_rows.h"
#include "ui/components/pill_button.h"
#include "ui/components/setting_row.h"
#include "ui/components/symbol_view.h"
#include "ui/components/sync_badge.h"
#include "ui/components/text_block.h"
#include "ui/components/text_line.h"
#include "ui/components/themed.h"
#include "ui/components/warn_box.h"
#include "ui/settings/settings_card.h"
#include "user_message.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

constexpr int kPlatformFramePx = 18;
constexpr int kPlatformSymbolPx = 15;

// A one-pixel line in the hairline colour.
class Divider : public Themed<QWidget> {
public:
    Divider() { setFixedHeight(1); setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::hairline.resolve(this)); }
};

// One device's line, with a divider above it. It keeps its own copy of the device, so a click on
// the remove button passes on what update() stored last and not what the row was created with.
class DeviceRow : public QWidget {
public:
    DeviceRow(app::AppModel& model, const app::Device& device, std::function<void(const app::Device&)> onRemove)
        : model_(model),
          device_(device),
          symbol_(new SymbolView(QString(), kPlatformSymbolPx, Palette::inkMuted, nullptr, kPlatformFramePx)),
          name_(new TextLine(QString(), ui::font(FontRole::demiBold, 13), Palette::ink)),
          error_(new TextLine(QString(), ui::font(FontRole::medium, 11), Palette::inkMuted)),
          badge_(new SyncBadge(model, device.id)),
          remove_(new PillButton(qs(texts::screensRemoveButton), PillKind::outline, true)) {
        // The "device:" prefix is seven characters long, and rowIds() cuts off exactly that many
        // to recover the id. Change both together.
        setObjectName(QString::fromStdString("device:" + device.id));
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(10);
        outer->addWidget(new Divider);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(symbol_, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(name_);
        texts->addWidget(error_);
        row->addLayout(texts, 1);
        row->addWidget(badge_, 0, Qt::AlignVCenter);
        row->addWidget(remove_, 0, Qt::AlignVCenter);
        outer->addLayout(row);
        QObject::connect(remove_, &QAbstractButton::clicked, this, [this, onRemove = std::move(onRemove)] {
            if (onRemove) onRemove(device_);
        });
        // The labels were created empty; this first update fills them and hides the error line if
        // there is no error.
        update(device);
    }

    void update(const app::Device& device) {
        device_ = device;
        symbol_->setSymbol(qs(app::symbolName(device.platform)));
        name_->setText(QString::fromStdString(device.name));
        const auto status = model_.peerStatus(device.id);
        // Two things can be absent: a status for this peer at all, and an error within it. The
        // error line is shown only when both exist, so the dereference below is covered.
        const bool hasError = status && status->lastError;
        error_->setText(hasError ? QString::fromStdString(*status->lastError) : QString());
        error_->setVisible(hasError);
        badge_->sync();
    }

    // isHidden() reflects the setVisible() call on the label itself. isVisible() would also be
    // false whenever the tab is not on screen, and the error would seem to be missing.
    QString errorText() const { return error_->isHidden() ? QString() : error_->text(); }
    PillButton* removeButton() const { return remove_; }

private:
    app::AppModel& model_;
    app::Device device_;
    SymbolView* symbol_;
    TextLine* name_;
    TextLine* error_;
    SyncBadge* badge_;
    PillButton* remove_;
};

// Builds the box without opening it, so callers can connect their handlers first. Cancel is both
// the default and the escape button, so neither Enter nor Escape confirms by accident. The box
// deletes itself on closing; callers may keep only a guarded pointer to it.
QMessageBox* confirmation(QWidget* parent, const QString& title, const QString& message, const QString& action) {
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setText(title);
    box->setInformativeText(message);
    box->setWindowTitle(title);
    box->addButton(action, QMessageBox::DestructiveRole)->setObjectName(QStringLiteral("confirm"));
    QPushButton* cancel = box->addButton(qs(texts::screensCancelButton), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace

DevicesSettings::DevicesSettings(app::AppModel& model, DevicesActions actions, QWidget* parent)
    : QWidget(parent),
      model_(model),
      actions_(std::move(actions)),
      selfName_(new TextLine(QString(), ui::font(FontRole::medium, 13), Palette::inkMuted)),
      rows_(new QWidget),
      pair_(new PillButton(qs(texts::screensPairButton), PillKind::indigo, true)),
      unpairCard_(new Card(16)),
      unpairText_(new TextBlock(QString(), ui::font(FontRole::medium, 11.5), Palette::inkMuted)),
      unpair_(new PillButton(qs(texts::devicesUnpairButton), PillKind::danger, true)),
      notice_(new WarnBox(QString())) {
    // Filling in the default here lets sync() call deviceName without a check. openPairing has no
    // default and is tested at the click instead.
    if (!actions_.deviceName) actions_.deviceName = [] { return app::deviceName(); };
    setObjectName(QStringLiteral("devicesSettings"));
    auto* tab = new QVBoxLayout(this);
    tab->setContentsMargins(0, 0, 0, 0);
    tab->setSpacing(10);

    QVBoxLayout* col = addSettingsCard(tab, new Card(16), qs(texts::devicesPairedLabel));
    col->addWidget(new SettingRow(qs(texts::devicesThisComputer), selfName_));
    auto* rows = new QVBoxLayout(rows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    col->addWidget(rows_);
    col->addSpacing(4);
    col->addWidget(pair_, 0, Qt::AlignLeft);
    connect(pair_, &QAbstractButton::clicked, this, [this] {
        if (actions_.openPairing) actions_.openPairing();
    });

    unpairCard_->setObjectName(QStringLiteral("unpairCard"));
    QVBoxLayout* leave = addSettingsCard(tab, unpairCard_, qs(texts::devicesUnpairLabel));
    leave->addWidget(unpairText_);
    leave->addWidget(unpair_, 0, Qt::AlignLeft);
    connect(unpair_, &QAbstractButton::clicked, this, &DevicesSettings::confirmUnpair);

    notice_->setObjectName(QStringLiteral("notice"));
    tab->addWidget(notice_);

    // From here on each model change redraws the tab; the direct call provides the first content,
    // as the labels start out empty.
    connect(&model_, &app::AppModel::changed, this, &DevicesSettings::sync);
    sync();
}

void DevicesSettings::sync() {
    const std::optional<app::Config>& config = model_.config();
    // Stays unset when there is no config, or when the config's device list does not contain this
    // computer's own id. In both cases the name comes from the deviceName action.
    std::optional<std::string> name;
    if (config) {
        for (const app::Device& d : config->devices) {
            if (d.id == config->selfDeviceId) {
                name = d.name;
                break;
            }
        }
    }
    // deviceName() falls back to the host name and then to "Linux".
    selfName_->setText(QString::fromStdString(name ? *name : actions_.deviceName()));

    syncKeyedRows<DeviceRow>(static_cast<QVBoxLayout*>(rows_->layout()), byId_, model_.otherDevices(),
                             [this](const app::Device& d) {
                                 // The row hands its current device to confirmRemoval(), so the
                                 // row itself removes nothing.
                                 return new DeviceRow(model_, d, [this](const app::Device& device) { confirmRemoval(device); });
                             });
    // Read after the rows are synchronised, so that the visibility matches the new set. Hiding the
    // empty container also drops its spacing from the card.
    rows_->setVisible(!byId_.empty());

    // During an active block the card stays visible but its button is disabled, and the text
    // changes to the blocked variant.
    const bool blocked = model_.block().active;
    unpairCard_->setVisible(model_.hasAccount());
    unpairText_->setText(qs(blocked ? texts::devicesUnpairBlocked : texts::devicesUnpairText));
    unpair_->setEnabled(!blocked);

    notice_->setText(model_.notice() ? QString::fromStdString(*model_.notice()) : QString());
    notice_->setVisible(model_.notice().has_value());
}

void DevicesSettings::confirmRemoval(const app::Device& device) {
    // A second request is ignored while a box is open. With the box for device A showing, a
    // request for B must not replace removeTarget_, or confirming A's question would remove B. The
    // guarded pointer becomes null once the box is deleted, which allows the next request.
    if (removeBox_) return;
    removeTarget_ = device;
    const std::string name = device.name.empty() ? std::string(texts::devicesFallbackName) : device.name;
    QMessageBox* box = confirmation(this, QString::fromStdString(texts::devicesRemoveTitle(name)),
                                    qs(texts::devicesRemoveText), qs(texts::screensRemoveButton));
    removeBox_ = box;
    // QMessageBox emits buttonClicked before it closes and emits finished. That order matters:
    // remove() needs the target that the finished handler clears.
    connect(box, &QMessageBox::buttonClicked, this, [this, box](QAbstractButton* button) {
        if (box->buttonRole(button) == QMessageBox::DestructiveRole) remove();
    });
    // Closed in any way: nothing waits for removal any more.
    connect(box, &QDialog::finished, this, [this] { removeTarget_.reset(); });
    box->open();
}

void DevicesSettings::remove() {
    if (!removeTarget_) return;
    // The id is copied first, because the reset below destroys the device that holds it. Clearing
    // the target before the call also means that a repeated remove() returns at once.
    const std::string id = removeTarget_->id;
    removeTarget_.reset();
    if (const auto& core = model_.lanCore()) {
        try {
            core->removeDevice(id);
        } catch (...) {
            // A failure ends here as a notice in the model; the refresh below is skipped, and no
            // exception leaves the click handler.
            model_.showNotice(app::userMessage(std::current_exception()));
            return;
        }
    }
    model_.refresh();
}

void DevicesSettings::confirmUnpair() {
    if (unpairBox_) return;
    QMessageBox* box = confirmation(this, qs(texts::devicesUnpairTitle), qs(texts::devicesUnpairConfirmText),
                                    qs(texts::devicesUnpairConfirm));
    unpairBox_ = box;
    connect(box, &QMessageBox::buttonClicked, this, [this, box](QAbstractButton* button) {
        // Cancel raises the same signal, so the role decides. No target has to be stored, since
        // unpairing concerns only this computer.
        if (box->buttonRole(button) == QMessageBox::DestructiveRole) model_.leaveAccount();
    });
    box->open();
}

QString DevicesSettings::thisComputerName() const { return selfName_->text(); }

std::vector<std::string> DevicesSettings::rowIds() const {
    // Read from the layout, which gives the order on screen; byId_ would give the ids in sorted
    // order.
    std::vector<std::string> ids;
    QLayout* rows = rows_->layout();
    for (int i = 0; i < rows->count(); ++i) ids.push_back(rows->itemAt(i)->widget()->objectName().mid(7).toStdString());
    return ids;
}

QWidget* DevicesSettings::row(const std::string& deviceId) const {
    auto it = byId_.find(deviceId);
    return it == byId_.end() ? nullptr : it->second;
}

QString DevicesSettings::rowError(const std::string& deviceId) const {
    // The cast relies on sync() putting only DeviceRow objects into byId_. For an unknown id row()
    // returns null, which the cast keeps and the next line handles.
    auto* r = static_cast<DeviceRow*>(row(deviceId));
    return r ? r->errorText() : QString();
}

PillButton* DevicesSettings::removeButton(const std::string& deviceId) const {
    auto* r = static_cast<DeviceRow*>(row(deviceId));
    return r ? r->removeButton() : nullptr;
}

QWidget* DevicesSettings::unpairCard() const { return unpairCard_->isHidden() ? nullptr : unpairCard_; }
QString DevicesSettings::unpairText() const { return unpairText_->text(); }
WarnBox* DevicesSettings::noticeBox() const { return notice_->isHidden() ? nullptr : notice_; }

}  // namespace kivo::ui
