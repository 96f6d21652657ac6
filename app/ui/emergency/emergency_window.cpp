/*
 * Wraps the full emergency screen in the window chrome at a fixed width and turns window events
 * into the screen's two hooks. The first show that does not come from the window system leads to
 * appear(); a close or the destructor leads to disappear() through leave(). Two flags limit each
 * hook to one call per object, so showing the window again after a close does not start the screen
 * a second time.
 */
#include "ui/emergency/emergency_window.h"

#include <QCloseEvent>
#include <QEvent>
#include <QVBoxLayout>

#include "ui/components/app_chrome.h"
#include "ui/emergency/emergency_view.h"

namespace kivo::ui {

EmergencyWindow::EmergencyWindow(app::AppModel& model, app::Clock& clock, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), view_(new EmergencyView(model, clock, false, std::move(onClose))) {
    auto* padding = new QWidget;
    auto* inner = new QVBoxLayout(padding);
    inner->setContentsMargins(kPaddingPx, 0, kPaddingPx, kPaddingPx);
    inner->setSpacing(0);
    inner->addWidget(view_);
    inner->addStretch(0);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppChrome(padding));
    setFixedWidth(kWidthPx);
}

EmergencyWindow::~EmergencyWindow() {
    // Dropped without a close event (the window deleted directly): still a disappearance.
    leave();
}

QSize EmergencyWindow::sizeHint() const {
    // The screen's texts wrap at the fixed width, so its height follows from that width.
    return QSize(kWidthPx, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidthPx) : layout()->sizeHint().height());
}

void EmergencyWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || appeared_) return;  // restored from minimised: no new appearance
    appeared_ = true;
    QWidget* top = window();
    // Embedded in another top-level window, this widget gets no close event of its own, so the
    // filter watches that window instead.
    if (top != this && top != window_) {
        window_ = top;
        top->installEventFilter(this);
    }
    view_->appear();
}

void EmergencyWindow::closeEvent(QCloseEvent* event) {
    leave();
    QWidget::closeEvent(event);
}

bool EmergencyWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) leave();
    return QWidget::eventFilter(watched, event);
}

void EmergencyWindow::leave() {
    if (left_ || !appeared_) return;
    left_ = true;
    view_->disappear();
}

}  // namespace kivo::ui
