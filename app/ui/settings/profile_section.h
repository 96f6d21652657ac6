#pragma once
// The card of one profile in the Profiles tab: whether it applies to this computer, and if so
// whether it locks the whole screen or blocks chosen apps and websites. Every edit is saved through
// the core at once; the card then redraws from what the core stored.

#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "records.h"

class QAbstractButton;

namespace kivo::app {
class DesktopEntryIndex;
class AppModel;
}  // namespace kivo::app

namespace kivo::ui {

class AppPicker;
class Card;
class ColorDot;
class PillButton;
class PillField;
class PillSegment;
class TextBlock;
class TextLine;
class ToggleSwitch;

class ProfileSection : public QWidget {
    Q_OBJECT
public:
    // `customMode` is the tab's set of profiles shown as "Apps & Websites" with empty lists; it
    // outlives the card.
    ProfileSection(app::AppModel& model, AppPicker& picker, const app::DesktopEntryIndex& entries,
                   QSet<QString>& customMode, const app::Profile& profile, QWidget* parent = nullptr);

    const std::string& profileId() const { return profile_.id; }
    // Takes the profile as the configuration now holds it and redraws.
    void sync(const app::Profile& profile);

    // The card's edit actions.
    void setCustom(bool custom);
    void chooseApps();
    void removeApp(const std::string& bundleID);
    void addDomain();
    void removeDomain(const std::string& domain);

    // Derived on each redraw.
    bool isOnThisComputer() const;
    bool isRunning() const;
    bool isCustom() const;

    // What is shown, for tests and the gallery.
    const app::Profile& profile() const { return profile_; }
    ToggleSwitch* toggle() const { return toggle_; }
    bool showsActiveBadge() const;
    bool hasBorder() const { return isRunning(); }
    // Null while hidden.
    TextBlock* runningWarning() const;
    PillSegment* segment() const;
    QWidget* appList() const;
    QWidget* websiteList() const;
    TextBlock* wholeScreenHint() const;
    TextBlock* wholeScreenNote() const;
    PillField* domainField() const { return field_; }
    PillButton* addAppButton() const { return addApp_; }
    // Names of the app rows and the domains of the website rows, in order.
    QStringList appNames() const;
    QStringList domainTexts() const;
    // The remove button of an app row or website row.
    QAbstractButton* removeAppButton(const std::string& bundleID) const;
    QAbstractButton* removeDomainButton(const std::string& domain) const;

private:
    void save(const app::Profile& p, std::function<void()> afterSuccess = {});
    void refresh();
    void syncAppRows();
    void syncDomainRows();
    void updateFieldButton();

    app::AppModel& model_;
    AppPicker& picker_;
    const app::DesktopEntryIndex& entries_;
    QSet<QString>& customMode_;
    app::Profile profile_;

    Card* card_;
    ColorDot* dot_;
    TextLine* name_;
    QWidget* badge_;
    ToggleSwitch* toggle_;
    TextBlock* warning_;
    QWidget* onThisComputer_;
    PillSegment* segment_;
    QWidget* custom_;
    QWidget* appRows_;
    PillButton* addApp_;
    QWidget* domainRows_;
    PillField* field_;
    TextBlock* hint_;
    TextBlock* note_;
    std::vector<std::pair<std::string, QWidget*>> appRowWidgets_;
    std::vector<std::pair<std::string, QWidget*>> domainRowWidgets_;
};

}  // namespace kivo::ui
