#pragma once
// The sync state of one other device (menu window and devices settings): a small spinner while a
// session runs, else "synchron", "ausstehend", "nicht im WLAN" with their symbols, or for a phone
// the time of its last sync ("noch nie" when there was none).

#include <QWidget>
#include <string>

namespace kivo::app {
class AppModel;
}  // namespace kivo::app

namespace kivo::ui {

class Spinner;
class SymbolView;
class TextLine;

class SyncBadge : public QWidget {
    Q_OBJECT
public:
    enum class Kind { syncing, inSync, pending, notOnLan, lastSync, never };

    SyncBadge(app::AppModel& model, std::string deviceId, QWidget* parent = nullptr);

    // Re-reads the model (connected to its changed()).
    void sync();

    Kind kind() const { return kind_; }
    QString text() const;

private:
    app::AppModel& model_;
    const std::string deviceId_;
    Kind kind_ = Kind::never;
    Spinner* spinner_;
    SymbolView* symbol_;
    TextLine* text_;
};

}  // namespace kivo::ui
