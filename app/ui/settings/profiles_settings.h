#pragma once
// The Profiles tab: per profile of the account, whether it applies to this computer and what it
// blocks here; an empty state without an account or without profiles. The tab remembers which
// cards the user switched to "Apps & Websites" while both lists are empty, as long as it is shown.

#include <QHash>
#include <QSet>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace kivo::app {
class DesktopEntryIndex;
class AppModel;
}  // namespace kivo::app

namespace kivo::ui {

class AppPicker;
class Card;
class PillButton;
class ProfileSection;
class TextBlock;

struct ProfilesActions {
    std::function<void()> openPairing;
};

class ProfilesSettings : public QWidget {
    Q_OBJECT
public:
    ProfilesSettings(app::AppModel& model, AppPicker& picker, const app::DesktopEntryIndex& entries,
                     ProfilesActions actions, QWidget* parent = nullptr);

    void sync();

    // What is shown, for tests and the gallery.
    bool showsEmptyState() const;
    QString emptyText() const;
    // Null while hidden.
    PillButton* emptyPairButton() const;
    std::vector<ProfileSection*> sections() const;
    ProfileSection* section(const std::string& profileId) const;
    const QSet<QString>& customMode() const { return customMode_; }

private:
    app::AppModel& model_;
    AppPicker& picker_;
    const app::DesktopEntryIndex& entries_;
    ProfilesActions actions_;
    QSet<QString> customMode_;

    Card* empty_;
    TextBlock* emptyText_;
    PillButton* emptyPair_;
    QWidget* list_;
    QWidget* sectionsBox_;
    std::vector<ProfileSection*> sections_;
};

}  // namespace kivo::ui
