/*
 * Builds the settings window's frame once and swaps a single tab view inside its scroll area. The
 * constructor and the pill clicks both go through showTab(), which deletes the old view, creates
 * the new one in column_ and marks the matching pill. The model's changed signal reaches sync(),
 * which only rewrites the status word and leaves the tab view alone.
 */
#include "ui/settings/settings_view.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "agent/app_model.h"
#include "platform/install_location.h"
#include "texts/strings_de.h"
#include "ui/components/app_chrome.h"
#include "ui/components/kivo_label.h"
#include "ui/components/wordmark.h"
#include "ui/menu/header_row.h"
#include "ui/settings/desktop_app_picker.h"
#include "ui/settings/devices_settings.h"
#include "ui/settings/general_settings.h"
#include "ui/settings/profiles_settings.h"
#include "ui/settings/tab_pill.h"
#include "ui/theme/palette.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

constexpr int kSidePx = 24;
constexpr SettingsView::Tab kTabs[] = {SettingsView::Tab::general, SettingsView::Tab::profiles,
                                       SettingsView::Tab::devices};

// A value that no case names gives an empty title.
std::string_view titleOf(SettingsView::Tab tab) {
    switch (tab) {
    case SettingsView::Tab::general: return texts::tabGeneral;
    case SettingsView::Tab::profiles: return texts::tabProfiles;
    case SettingsView::Tab::devices: return texts::tabDevices;
    }
    return {};
}

// The result indexes pills_, which has three slots, so the tabs in kTabs must have values from 0
// to 2; a further tab needs a larger array as well as an entry in kTabs.
int indexOf(SettingsView::Tab tab) { return static_cast<int>(tab); }

}  // namespace

SettingsView::SettingsView(app::AppModel& model, Tab initial, SettingsActions actions, QWidget* parent)
    : QWidget(parent),
      model_(model),
      actions_(std::move(actions)),
      tab_(initial),
      status_(new KivoLabel(QString(), Palette::inkMuted, 10.5)),
      scroll_(new QScrollArea),
      column_(new QWidget) {
    // The defaults are filled in before the first showTab(), which hands isInstalled to the
    // General tab and dereferences appPicker for the Profiles tab.
    if (!actions_.isInstalled) actions_.isInstalled = [] { return app::InstallLocation::isInstalled(); };
    if (!actions_.appPicker) actions_.appPicker = std::make_shared<DesktopAppPicker>(model_.desktopEntries());
    setMinimumSize(kMinimumSize);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    outer->addWidget(new AppChrome(body));
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 2, 0, 0);
    stack->setSpacing(0);

    auto* headerBox = new QWidget;
    auto* headerLayout = new QVBoxLayout(headerBox);
    headerLayout->setContentsMargins(kSidePx, 0, kSidePx, 0);
    headerLayout->addWidget(new HeaderRow(new Wordmark(30, Palette::accent), status_));
    stack->addWidget(headerBox);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(kSidePx, 10, kSidePx, 12);
    bar->setSpacing(6);
    for (Tab t : kTabs) {
        auto* pill = new TabPill(qs(titleOf(t)));
        pills_[indexOf(t)] = pill;
        bar->addWidget(pill);
        connect(pill, &QAbstractButton::clicked, this, [this, t] { showTab(t); });
    }
    bar->addStretch(1);
    stack->addLayout(bar);

    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* col = new QVBoxLayout(column_);
    col->setContentsMargins(kSidePx, 0, kSidePx, kSidePx);
    col->setSpacing(10);
    // The stretch stays the last item: showTab() inserts the view at index 0, above it, so a short
    // tab keeps to the top and the spare height collects below.
    col->addStretch(1);
    scroll_->setWidget(column_);
    // setWidget() turns the background filling on; the window's paper shows through instead.
    column_->setAutoFillBackground(false);
    stack->addWidget(scroll_, 1);

    connect(&model_, &app::AppModel::changed, this, &SettingsView::sync);
    // Built directly, not through showTab(): the opener's tab is the initial state.
    const Tab first = tab_;
    tab_ = first == Tab::general ? Tab::profiles : Tab::general;
    showTab(first);
    // The status label starts out empty and the signal comes only with a later change, so the
    // first word is set here.
    sync();
}

void SettingsView::showTab(Tab tab) {
    // A click on the pill of the shown tab keeps the view with its pending state; while no view
    // exists yet, the check lets the build go ahead.
    if (tabView_ && tab == tab_) return;
    tab_ = tab;
    // The old tab goes with everything it held (open confirmations, edit modes).
    delete tabView_;
    // Cleared before the next view's constructor runs, so that general(), profiles() and devices()
    // give null in the meantime and not a dangling pointer.
    tabView_ = nullptr;
    switch (tab) {
    case Tab::general: tabView_ = new GeneralSettings(model_, actions_.isInstalled); break;
    case Tab::profiles:
        tabView_ = new ProfilesSettings(model_, *actions_.appPicker, model_.desktopEntries(), ProfilesActions{actions_.openPairing});
        break;
    case Tab::devices: tabView_ = new DevicesSettings(model_, DevicesActions{actions_.openPairing, actions_.deviceName}); break;
    }
    auto* col = static_cast<QVBoxLayout*>(column_->layout());
    // The views are created without a parent; inserting one makes it a child of column_, which
    // owns it from then on.
    col->insertWidget(0, tabView_);
    for (Tab t : kTabs) pills_[indexOf(t)]->setSelected(t == tab_);
}

void SettingsView::sync() {
    std::string_view word = texts::headerStatusFree;
    // The missing account is tested first, so "unpaired" wins even if a block is active.
    if (!model_.hasAccount()) word = texts::headerStatusUnpaired;
    else if (model_.block().active) word = texts::headerStatusLocked;
    status_->setLabel(qs(word));
}

QString SettingsView::statusWord() const { return status_->label(); }
TabPill* SettingsView::pill(Tab tab) const { return pills_[indexOf(tab)]; }
// The cast gives null unless the General tab is the one shown; the two accessors below work the
// same way for their tabs.
GeneralSettings* SettingsView::general() const { return qobject_cast<GeneralSettings*>(tabView_); }
ProfilesSettings* SettingsView::profiles() const { return qobject_cast<ProfilesSettings*>(tabView_); }
DevicesSettings* SettingsView::devices() const { return qobject_cast<DevicesSettings*>(tabView_); }

}  // namespace kivo::ui
