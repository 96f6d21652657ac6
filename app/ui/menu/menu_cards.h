#pragma once
// The fixed cards of the menu window: "Frei." when no profile runs, the call to pair when this
// computer has no account, and the card of the account's other devices with their sync state.

#include <QWidget>
#include <functional>
#include <map>
#include <string>

namespace kivo::app {
class AppModel;
}

namespace kivo::ui {

class Card;
class TextLine;

// "Kein Profil aktiv" over "Frei." on indigo.
QWidget* makeFreeCard(QWidget* parent = nullptr);
// "Noch nicht gekoppelt", "Koppeln.", the explanation and the button that opens the pairing window.
QWidget* makeUnpairedCard(std::function<void()> openPairing, QWidget* parent = nullptr);

// One row per other device of the account: platform symbol, name, sync badge. Rows are kept by
// device id, so a badge's state survives a redraw.
class DevicesCard : public QWidget {
    Q_OBJECT
public:
    explicit DevicesCard(app::AppModel& model, QWidget* parent = nullptr);

    void sync();

    // Device ids of the rows shown, in order.
    std::vector<std::string> rowIds() const;
    QWidget* row(const std::string& deviceId) const;
    bool showsEmptyText() const;

private:
    app::AppModel& model_;
    Card* card_;
    TextLine* empty_;
    QWidget* rows_;
    std::map<std::string, QWidget*> byId_;
};

}  // namespace kivo::ui
