#pragma once
// The General tab: start at login, the website helper (status, set up, approval, removal) and WLAN
// reception. Everything is read from the model, the login item, the hosts helper and the LAN
// service on each change.

#include <QPointer>
#include <QWidget>
#include <functional>

namespace kivo::app {
class AppModel;
enum class ServiceStatus;
}  // namespace kivo::app

#include <QMessageBox>

namespace kivo::ui {

class PillButton;
class TextBlock;
class TextLine;
class ToggleSwitch;
class WarnBox;

class GeneralSettings : public QWidget {
    Q_OBJECT
public:
    // `isInstalled`: whether this copy runs from a real installation (checked on every change).
    GeneralSettings(app::AppModel& model, std::function<bool()> isInstalled, QWidget* parent = nullptr);

    void sync();

    // The helper's status text for a status and write-error flag.
    static QString helperStatusText(app::ServiceStatus status, bool hasWriteError);

    // What is shown, for tests and the gallery.
    ToggleSwitch* loginToggle() const { return loginToggle_; }
    WarnBox* notInstalledBox() const;
    TextBlock* loginError() const;
    QString helperStatus() const;
    // The helper's buttons shown, left to right.
    std::vector<PillButton*> helperButtons() const;
    PillButton* setUpButton() const { return setUp_; }
    PillButton* approvalButton() const { return approval_; }
    PillButton* removeButton() const { return remove_; }
    TextBlock* helperError() const;
    // Null without a LAN service.
    QString receptionText() const;
    bool showsReceptionRow() const;
    WarnBox* localNetworkBox() const;
    // The approval box while it is open.
    QMessageBox* approvalBox() const { return approvalBox_; }

private:
    void showApproval();

    app::AppModel& model_;
    std::function<bool()> isInstalled_;

    ToggleSwitch* loginToggle_;
    WarnBox* notInstalled_;
    TextBlock* loginError_;
    TextLine* helperStatus_;
    PillButton* setUp_;
    PillButton* approval_;
    PillButton* remove_;
    TextBlock* helperError_;
    QWidget* receptionRow_;
    TextLine* reception_;
    WarnBox* localNetwork_;
    QPointer<QMessageBox> approvalBox_;
};

}  // namespace kivo::ui
