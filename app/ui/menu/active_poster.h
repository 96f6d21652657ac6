#pragma once
// One running profile in the menu window: since when it blocks (or until when it is paused), its
// name, the running time counting up each second, and on the first poster a description and the
// emergency button. Indigo while blocking, hot while paused.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "records.h"

class QTimer;

namespace kivo::app {
class Clock;
class AppModel;
}  // namespace kivo::app

namespace kivo::ui {

class KivoLabel;
class PillButton;
class PosterCard;
class PosterTitle;
class TextBlock;
class TextLine;

class ActivePoster : public QWidget {
    Q_OBJECT
public:
    ActivePoster(app::AppModel& model, app::Clock& clock, std::string profileId, bool first,
                 std::function<void()> openEmergency, QWidget* parent = nullptr);

    const std::string& profileId() const { return profileId_; }
    void setFirst(bool first);
    bool isFirst() const { return first_; }
    // Re-reads the model (the menu calls it on every change).
    void sync();

    // What is shown, for tests and the gallery.
    bool isPaused() const { return paused_; }
    QString labelText() const;
    QString titleText() const;
    QString elapsed() const;
    QString description() const;  // empty when not the first poster
    QColor fillColor() const;
    QColor elapsedColor() const;
    PillButton* emergencyButton() const { return emergency_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateElapsed();

    app::AppModel& model_;
    app::Clock& clock_;
    std::string profileId_;
    bool first_;
    bool paused_ = false;
    int64_t since_ = 0;

    PosterCard* card_;
    KivoLabel* label_;
    PosterTitle* title_;
    TextLine* elapsed_;
    TextBlock* description_;
    QWidget* firstOnly_ = nullptr;
    PillButton* emergency_;
    QTimer* timer_;
};

}  // namespace kivo::ui
