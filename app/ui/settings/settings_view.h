#pragma once
// The content of the settings window: the wordmark with the status word, the tab pills and the
// scrolling content of the tab shown (General, Profiles, Devices). A tab's view is built anew each
// time it becomes the shown one, so its pending confirmations and edit modes do not survive.

#include <QWidget>
#include <functional>
#include <memory>

#include "agent/windows.h"

class QScrollArea;

namespace kivo::app {
class AppModel;
}

namespace kivo::ui {

class AppPicker;
class DevicesSettings;
class GeneralSettings;
class KivoLabel;
class ProfilesSettings;
class TabPill;

struct SettingsActions {
    // Opens the pairing window (devices tab, profiles tab without an account).
    std::function<void()> openPairing;
    // Whether this copy runs from a real installation; default: InstallLocation::isInstalled.
    std::function<bool()> isInstalled;
    // The app chooser of the profiles tab; default: a dialog over the model's installed apps.
    std::shared_ptr<AppPicker> appPicker;
    // This computer's name when the account does not know it; default: platform/host_name's.
    std::function<std::string()> deviceName;
};

class SettingsView : public QWidget {
    Q_OBJECT
public:
    using Tab = app::SettingsTab;

    static constexpr QSize kMinimumSize{560, 460};
    static constexpr QSize kIdealSize{580, 560};

    SettingsView(app::AppModel& model, Tab initial, SettingsActions actions, QWidget* parent = nullptr);

    void sync();
    // As a tab pill does.
    void showTab(Tab tab);

    Tab tab() const { return tab_; }
    QString statusWord() const;
    TabPill* pill(Tab tab) const;
    // The current tab's view (one of the three below is set).
    QWidget* tabView() const { return tabView_; }
    GeneralSettings* general() const;
    ProfilesSettings* profiles() const;
    DevicesSettings* devices() const;

    QSize sizeHint() const override { return kIdealSize; }
    QSize minimumSizeHint() const override { return kMinimumSize; }

private:
    app::AppModel& model_;
    SettingsActions actions_;
    Tab tab_;
    KivoLabel* status_;
    TabPill* pills_[3];
    QScrollArea* scroll_;
    QWidget* column_;
    QWidget* tabView_ = nullptr;
};

}  // namespace kivo::ui
