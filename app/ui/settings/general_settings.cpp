/*
 * Presents start at login, the website helper and LAN reception as three cards. Clicks go to the
 * model's login item or helper, and sync() then draws what those report, so the widgets hold no
 * state of their own that could drift from it. sync() runs once at the end of construction, after
 * a click on the login switch and on every changed signal of the model. The accessors at the end
 * read back what is displayed, treating a hidden widget as absent.
 */
#include "ui/settings/general_settings.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "agent/hosts_helper.h"
#include "agent/login_item.h"
#include "agent/app_model.h"
#include "lan/lan_sync.h"
#include "platform/service_registry.h"
#include "texts/strings_de.h"
#include "ui/components/card.h"
#include "ui/components/pill_button.h"
#include "ui/components/setting_row.h"
#include "ui/components/text_block.h"
#include "ui/components/text_line.h"
#include "ui/components/toggle_switch.h"
#include "ui/components/warn_box.h"
#include "ui/settings/settings_card.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

QVBoxLayout* addCard(QVBoxLayout* tab, std::string_view label) { return addSettingsCard(tab, new Card(16), qs(label)); }

TextBlock* description(std::string_view text) {
    return new TextBlock(qs(text), ui::font(FontRole::medium, 11.5), Palette::inkMuted);
}

TextBlock* errorLine() {
    return new TextBlock(QString(), ui::font(FontRole::demiBold, 11.5), DynamicColor(Palette::danger));
}

TextLine* trailingStatus() { return new TextLine(QString(), ui::font(FontRole::medium, 13), Palette::inkMuted); }

}  // namespace

GeneralSettings::GeneralSettings(app::AppModel& model, std::function<bool()> isInstalled, QWidget* parent)
    : QWidget(parent),
      model_(model),
      isInstalled_(std::move(isInstalled)),
      loginToggle_(new ToggleSwitch(qs(texts::generalStartRow))),
      notInstalled_(new WarnBox(qs(texts::generalNotInstalled))),
      loginError_(errorLine()),
      helperStatus_(trailingStatus()),
      setUp_(new PillButton(qs(texts::helperSetUpButton), PillKind::indigo, true)),
      approval_(new PillButton(qs(texts::helperShowApprovalButton), PillKind::indigo, true)),
      remove_(new PillButton(qs(texts::helperRemoveButton), PillKind::outline, true)),
      helperError_(errorLine()),
      reception_(trailingStatus()),
      localNetwork_(new WarnBox(qs(texts::generalLocalNetworkDenied))) {
    setObjectName(QStringLiteral("generalSettings"));
    auto* tab = new QVBoxLayout(this);
    tab->setContentsMargins(0, 0, 0, 0);
    tab->setSpacing(10);

    // Start at login.
    QVBoxLayout* start = addCard(tab, texts::generalStartLabel);
    start->addWidget(new SettingRow(qs(texts::generalStartRow), loginToggle_));
    start->addWidget(description(texts::generalStartText));
    start->addWidget(notInstalled_);
    start->addWidget(loginError_);
    // clicked fires only for user input, unlike toggled, which setChecked() also triggers. With
    // toggled, each sync() that moves the switch would write back to the login item.
    connect(loginToggle_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.loginItem().setEnabled(on);
        // The switch shows the status the login item read, not the wish.
        sync();
    });

    // Website helper.
    QVBoxLayout* helper = addCard(tab, texts::generalWebsiteLabel);
    helper->addWidget(new SettingRow(qs(texts::generalHelperRow), helperStatus_));
    helper->addWidget(description(texts::generalHelperText));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(setUp_);
    buttons->addWidget(approval_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    helper->addLayout(buttons);
    helper->addWidget(helperError_);
    connect(setUp_, &QAbstractButton::clicked, this, [this] { model_.helper().registerHelper(); });
    connect(approval_, &QAbstractButton::clicked, this, &GeneralSettings::showApproval);
    // Asynchronous; the helper's own state changes redraw the card, nothing else follows here.
    connect(remove_, &QAbstractButton::clicked, this, [this] { model_.helper().uninstall(); });

    // WLAN sync.
    QVBoxLayout* lan = addCard(tab, texts::generalLanLabel);
    receptionRow_ = new SettingRow(qs(texts::generalReceptionRow), reception_);
    lan->addWidget(receptionRow_);
    lan->addWidget(localNetwork_);
    lan->addWidget(description(texts::generalLanText));

    // The status and error lines were created empty, so the direct call is needed to fill them
    // before the first change arrives.
    connect(&model_, &app::AppModel::changed, this, &GeneralSettings::sync);
    sync();
}

// A write error changes the text only for an enabled helper; with requiresApproval and a write
// error the result is still the approval text. Statuses without a case of their own get the
// unknown text.
QString GeneralSettings::helperStatusText(app::ServiceStatus status, bool hasWriteError) {
    switch (status) {
    case app::ServiceStatus::notRegistered: return qs(texts::helperNotRegistered);
    case app::ServiceStatus::enabled:
        return qs(hasWriteError ? texts::helperEnabledWriteError : texts::helperEnabled);
    case app::ServiceStatus::requiresApproval: return qs(texts::helperRequiresApproval);
    case app::ServiceStatus::notFound: return qs(texts::helperNotFound);
    default: return qs(texts::helperUnknown);
    }
}

void GeneralSettings::sync() {
    const app::LoginItem& login = model_.loginItem();
    loginToggle_->setChecked(login.status() == app::ServiceStatus::enabled);
    // The callback is optional. Without one the warning stays hidden, as if the app were
    // installed.
    notInstalled_->setVisible(isInstalled_ && !isInstalled_());
    loginError_->setText(login.lastError() ? QString::fromStdString(*login.lastError()) : QString());
    loginError_->setVisible(login.lastError().has_value());

    const app::HostsHelper& helper = model_.helper();
    const app::ServiceStatus status = helper.status();
    helperStatus_->setText(helperStatusText(status, helper.hasWriteError()));
    // A helper awaiting approval counts as registered. So enabled shows only the remove button,
    // requiresApproval shows the approval and remove buttons, and any other status shows only the
    // set-up button.
    const bool registered = status == app::ServiceStatus::enabled || status == app::ServiceStatus::requiresApproval;
    setUp_->setVisible(!registered);
    approval_->setVisible(status == app::ServiceStatus::requiresApproval);
    remove_->setVisible(registered);
    // Both conditions are needed to lock removal: an active block with an empty host list leaves
    // the button usable, and so does a host list whose block is not active.
    const app::DesktopBlock& block = model_.block();
    // Removing the helper while a block holds websites would leave them unblocked.
    remove_->setEnabled(!(block.active && !block.hosts.empty()));
    // The text is emptied along with hiding the line, so an old message cannot linger once the
    // helper reports no error.
    helperError_->setText(helper.lastError() ? QString::fromStdString(*helper.lastError()) : QString());
    helperError_->setVisible(helper.lastError().has_value());

    // Null when the model has no LAN sync. The row and the warning are then hidden and the status
    // label keeps its previous text, which is why receptionText() checks the row first.
    const app::LanSync* lan = model_.lan();
    receptionRow_->setVisible(lan != nullptr);
    localNetwork_->setVisible(lan != nullptr && lan->localNetworkDenied());
    if (lan != nullptr) {
        QString text;
        // Readiness outranks an error: a ready listener shows its port if known, or else the plain
        // ready text. Only a listener that is not ready shows its error, or the starting text
        // while there is none.
        if (lan->listenerReady()) {
            text = lan->listenerPort() ? QString::fromStdString(texts::receptionReadyOnPort(*lan->listenerPort()))
                                       : qs(texts::receptionReady);
        } else {
            text = lan->listenerError() ? QString::fromStdString(*lan->listenerError()) : qs(texts::receptionStarting);
        }
        reception_->setText(text);
    }
}

void GeneralSettings::showApproval() {
    // A second click while the box is open brings it to the front instead of stacking another one.
    if (approvalBox_) {
        approvalBox_->raise();
        return;
    }
    // NoButton leaves out the standard buttons, so the OK button added below, with the app's own
    // label, is the only one.
    auto* box = new QMessageBox(QMessageBox::Information, qs(texts::helperApprovalTitle), qs(texts::helperApprovalText),
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(qs(texts::screensOkButton), QMessageBox::AcceptRole);
    // The command must be copyable.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    approvalBox_ = box;
    // open() returns at once, unlike exec(), so the tab keeps receiving model changes while the
    // box is showing.
    box->open();
}

// isHidden() tests the widget's own flag, so these accessors also answer correctly while the tab
// itself is not on screen.
WarnBox* GeneralSettings::notInstalledBox() const { return notInstalled_->isHidden() ? nullptr : notInstalled_; }
TextBlock* GeneralSettings::loginError() const { return loginError_->isHidden() ? nullptr : loginError_; }
QString GeneralSettings::helperStatus() const { return helperStatus_->text(); }
std::vector<PillButton*> GeneralSettings::helperButtons() const {
    std::vector<PillButton*> shown;
    // The order is that of the layout, so a helper awaiting approval yields the approval button
    // and then the remove button.
    for (PillButton* b : {setUp_, approval_, remove_})
        if (!b->isHidden()) shown.push_back(b);
    return shown;
}
TextBlock* GeneralSettings::helperError() const { return helperError_->isHidden() ? nullptr : helperError_; }
QString GeneralSettings::receptionText() const { return showsReceptionRow() ? reception_->text() : QString(); }
bool GeneralSettings::showsReceptionRow() const { return !receptionRow_->isHidden(); }
WarnBox* GeneralSettings::localNetworkBox() const { return localNetwork_->isHidden() ? nullptr : localNetwork_; }

}  // namespace kivo::ui
