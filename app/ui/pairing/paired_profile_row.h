#pragma once
// One profile in the pairing success view: its colour and name, whether it runs (here or
// elsewhere) or what it would block, and the switch that makes it apply to this computer. The switch
// is locked while the profile runs here.

#include <QWidget>
#include <string>

#include "records.h"

namespace kivo::app {
class AppModel;
}

namespace kivo::ui {

class Card;
class ColorDot;
class TextLine;
class ToggleSwitch;

class PairedProfileRow : public QWidget {
    Q_OBJECT
public:
    PairedProfileRow(app::AppModel& model, const app::Profile& profile, QWidget* parent = nullptr);

    const std::string& profileId() const { return profile_.id; }
    // Takes the profile as the configuration now holds it and re-reads the model.
    void sync(const app::Profile& profile);

    bool isRunning() const { return running_; }
    bool isOnThisComputer() const { return onThisComputer_; }
    QString statusText() const;
    QColor statusColor() const;
    bool hasBorder() const { return running_; }
    ToggleSwitch* toggle() const { return toggle_; }

private:
    void refresh();

    app::AppModel& model_;
    app::Profile profile_;
    bool running_ = false;
    bool onThisComputer_ = false;

    Card* card_;
    ColorDot* dot_;
    TextLine* name_;
    TextLine* status_;
    ToggleSwitch* toggle_;
};

}  // namespace kivo::ui
