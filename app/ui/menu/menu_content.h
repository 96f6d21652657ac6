#pragma once
// The menu window: the wordmark with a one-word status, the running profiles as posters (or the
// free card, or the call to pair), the account's other devices, warnings about the local network
// and the website helper, the model's notice, and the rows to pair, open the settings and quit.
// Everything is read from the model on each change; only the rows keep a hover flag.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kivo::app {
class Clock;
class AppModel;
}  // namespace kivo::app

namespace kivo::ui {

class ActivePoster;
class DevicesCard;
class HeaderRow;
class KivoLabel;
class MenuRow;
class PillButton;
class WarnBox;

struct MenuActions {
    std::function<void()> openPairing;
    std::function<void()> openSettingsGeneral;
    std::function<void()> openEmergency;
    // The application's quit request; the quit rule decides.
    std::function<void()> quit;
};

class MenuContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidthPx = 320;

    MenuContent(app::AppModel& model, app::Clock& clock, MenuActions actions, QWidget* parent = nullptr);

    // Re-reads the model; connected to its changed().
    void sync();

    // The main block shown.
    enum class Main { startError, free, posters, unpaired };
    Main main() const { return main_; }

    // What is shown, for tests and the gallery.
    QString statusWord() const;
    WarnBox* startErrorBox() const { return startError_; }
    QWidget* freeCard() const { return free_; }
    QWidget* unpairedCard() const { return unpaired_; }
    DevicesCard* devicesCard() const { return devices_; }
    std::vector<ActivePoster*> posters() const;
    // Null while hidden.
    WarnBox* networkWarning() const;
    WarnBox* websiteWarning() const;
    WarnBox* noticeBox() const;
    PillButton* websiteSetUpButton() const { return websiteSetUp_; }
    MenuRow* pairRow() const { return pairRow_; }
    MenuRow* settingsRow() const { return settingsRow_; }
    MenuRow* quitRow() const { return quitRow_; }
    // The rows shown, top to bottom.
    std::vector<MenuRow*> visibleRows() const;

    // The fixed width and the height the content needs at that width.
    QSize sizeHint() const override;

private:
    void setMain(Main kind);
    void syncPosters();

    app::AppModel& model_;
    app::Clock& clock_;
    MenuActions actions_;

    QWidget* column_;
    KivoLabel* status_;
    HeaderRow* header_;
    QWidget* mainBlock_;
    Main main_ = Main::unpaired;
    bool mainBuilt_ = false;

    WarnBox* startError_ = nullptr;
    QWidget* free_ = nullptr;
    QWidget* unpaired_ = nullptr;
    QWidget* postersBox_ = nullptr;
    DevicesCard* devices_ = nullptr;
    std::vector<ActivePoster*> posters_;

    WarnBox* network_;
    WarnBox* website_;
    PillButton* websiteSetUp_;
    WarnBox* notice_;
    MenuRow* pairRow_;
    MenuRow* settingsRow_;
    MenuRow* quitRow_;
};

}  // namespace kivo::ui
