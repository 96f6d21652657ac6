#pragma once
// What the pairing screen turns into once a phone paired: the vop, "Gekoppelt.", which profiles
// should also block this computer (one switch each), the notice, and the buttons "Einstellungen"
// (profiles tab) and "Fertig".

#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kivo::app {
class AppModel;
}

namespace kivo::ui {

class PairedProfileRow;
class PillButton;
class TextBlock;
class WarnBox;

class PairingSuccess : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxListHeightPx = 250;

    PairingSuccess(app::AppModel& model, const QString& name, std::function<void()> openSettings,
                   std::function<void()> done, QWidget* parent = nullptr);

    const QString& name() const { return name_; }
    void sync();

    QString text() const;
    std::vector<PairedProfileRow*> rows() const;
    // Null while the list is hidden (no profiles).
    QWidget* list() const;
    WarnBox* noticeBox() const;
    PillButton* settingsButton() const { return settings_; }
    PillButton* doneButton() const { return done_; }

private:
    app::AppModel& model_;
    QString name_;
    TextBlock* text_;
    QWidget* scroll_;
    QWidget* rowsBox_;
    std::vector<PairedProfileRow*> rows_;
    WarnBox* notice_;
    PillButton* settings_;
    PillButton* done_;
};

}  // namespace kivo::ui
