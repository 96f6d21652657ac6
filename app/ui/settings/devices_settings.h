#pragma once
// The Devices tab: this computer's name in the account, the other paired devices with their sync
// state and last error, removing one of them and unpairing this computer, each after a confirmation.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "records.h"

#include <QMessageBox>

namespace kivo::app {
class AppModel;
}

namespace kivo::ui {

class Card;
class PillButton;
class TextBlock;
class TextLine;
class WarnBox;

struct DevicesActions {
    std::function<void()> openPairing;
    // This computer's name when the account does not know it; default: platform/host_name's.
    std::function<std::string()> deviceName;
};

class DevicesSettings : public QWidget {
    Q_OBJECT
public:
    DevicesSettings(app::AppModel& model, DevicesActions actions, QWidget* parent = nullptr);

    void sync();

    // What is shown, for tests and the gallery.
    QString thisComputerName() const;
    std::vector<std::string> rowIds() const;
    QWidget* row(const std::string& deviceId) const;
    // The one-line error under a device's name; empty when none is shown.
    QString rowError(const std::string& deviceId) const;
    PillButton* removeButton(const std::string& deviceId) const;
    PillButton* pairButton() const { return pair_; }
    // Null without an account.
    QWidget* unpairCard() const;
    QString unpairText() const;
    PillButton* unpairButton() const { return unpair_; }
    WarnBox* noticeBox() const;

    // The confirmation open now, if any; the device waiting for removal.
    QMessageBox* removeBox() const { return removeBox_; }
    QMessageBox* unpairBox() const { return unpairBox_; }
    const std::optional<app::Device>& removeTarget() const { return removeTarget_; }

    // The two confirmations, as the buttons open them.
    void confirmRemoval(const app::Device& device);
    void confirmUnpair();

private:
    void remove();

    app::AppModel& model_;
    DevicesActions actions_;
    std::optional<app::Device> removeTarget_;

    TextLine* selfName_;
    QWidget* rows_;
    std::map<std::string, QWidget*> byId_;
    PillButton* pair_;
    Card* unpairCard_;
    TextBlock* unpairText_;
    PillButton* unpair_;
    WarnBox* notice_;
    QPointer<QMessageBox> removeBox_;
    QPointer<QMessageBox> unpairBox_;
};

}  // namespace kivo::ui
