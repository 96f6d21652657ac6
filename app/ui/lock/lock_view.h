#pragma once
// The content of a lock window: a full indigo poster telling the user to scan a vop, the profile that
// blocks and since when, and on the main screen's window the way to the emergency exit. All sizes
// follow the window's size (lock_metrics.h). The emergency page shows the compact emergency screen
// on a cream card and returns to the lock page when that screen closes or the block ends.

#include <QPointer>
#include <QWidget>

#include "ui/emergency/emergency_view.h"
#include "ui/lock/lock_metrics.h"

class QScrollArea;

namespace kivo::app {
class Clock;
class AppModel;
}  // namespace kivo::app

namespace kivo::ui {

class KivoLabel;
class LockPoster;
class LockScanText;
class PillButton;
class VopPicture;
class Wordmark;

class LockView : public QWidget {
    Q_OBJECT
public:
    LockView(app::AppModel& model, app::Clock& clock, bool primary, QWidget* parent = nullptr);
    ~LockView() override;

    bool isPrimary() const { return primary_; }
    // The emergency page is shown (primary window only).
    bool showsEmergency() const { return emergency_; }
    // The "Notfall-Entsperrung" button: switches to the emergency page (primary window only).
    void openEmergency();
    // Back to the lock page; the emergency screen's disappearance runs first.
    void closeEmergency();

    // ---- For tests and the gallery ----
    LockMetrics metrics() const { return lockMetrics(QSizeF(size())); }
    PillButton* emergencyButton() const { return button_; }
    EmergencyView* emergencyView() const { return view_; }
    QWidget* lockPage() const { return page_; }
    QWidget* emergencyCard() const { return card_; }
    QString statusText() const;
    // Where the header, poster, picture and footer lie (the picture's own square, without shadow).
    QRect posterGeometry() const;
    QRectF pictureSquare() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOutLockPage();
    void syncStatus();

    app::AppModel& model_;
    app::Clock& clock_;
    const bool primary_;
    bool emergency_ = false;

    QWidget* page_;
    Wordmark* wordmark_;
    KivoLabel* status_;
    LockPoster* poster_;
    VopPicture* picture_;
    LockScanText* scanText_;
    PillButton* button_ = nullptr;

    QPointer<QScrollArea> emergencyPage_;
    QPointer<QWidget> card_;
    QPointer<EmergencyView> view_;
};

}  // namespace kivo::ui
