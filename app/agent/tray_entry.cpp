/*
 * Keeps a tray icon in step with the model and the tray host's colours, and shows one menu widget
 * in either of two top-level windows, a popup or an ordinary one. Both windows and the menu are
 * built on first use and then kept. Before either window is shown, the other is hidden and the
 * menu is moved into it, so the two are not open together. start() has to run first, since it
 * creates the icon and the colour source that updateIcon() reads.
 */
#include "agent/tray_entry.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "agent/app_model.h"
#include "agent/tray_icon.h"
#include "platform/main_thread.h"
#include "texts/strings_de.h"

namespace kivo::app {

namespace {

// A window that holds the menu content and follows its size.
class MenuHost final : public QWidget {
public:
    // The fixed-size constraint makes the layout resize the window whenever the menu's size hint
    // changes. Closing only hides the window and does not count towards Qt quitting after the last
    // window closes.
    explicit MenuHost(Qt::WindowFlags flags) : QWidget(nullptr, flags) {
        setAttribute(Qt::WA_DeleteOnClose, false);
        setAttribute(Qt::WA_QuitOnClose, false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }
    std::function<void()> onResized;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onResized) onResized();
    }
};

}  // namespace

TrayEntry::TrayEntry(AppModel& model, MenuFactory menu, QObject* parent, std::unique_ptr<TrayHostColors> hostColors)
    : QObject(parent), model_(model), menu_(std::move(menu)), hostColors_(std::move(hostColors)) {}

// Neither window has a parent, so both are deleted here; the menu goes with the window that holds
// it. Deleting one that was never built is a no-op.
TrayEntry::~TrayEntry() {
    delete popup_.data();
    delete window_.data();
}

void TrayEntry::start() {
    hasTray_ = QSystemTrayIcon::isSystemTrayAvailable();
    tray_ = new QSystemTrayIcon(this);
    // Must come before updateIcon(), which dereferences it.
    if (!hostColors_) hostColors_ = makeTrayHostColors();
    updateIcon();
    connect(&model_, &AppModel::changed, this, [this] {
        requireMainThread();
        updateIcon();
    });
    connect(hostColors_.get(), &TrayHostColors::changed, this, [this] {
        requireMainThread();
        updateIcon();
    });
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        requireMainThread();
        if (reason == QSystemTrayIcon::Trigger) togglePopup();
    });
    // Shown also without a host: a panel that starts after kivo (a login race) still gets the icon.
    tray_->show();
    if (!hasTray_) showMenuWindow();
}

void TrayEntry::updateIcon() {
    const TrayIcon::State state = TrayIcon::stateOf(model_);
    const TrayIcon::Ink ink =
        TrayIcon::inkFor(hostColors_->foreground(), QGuiApplication::palette().color(QPalette::WindowText));
    const QIcon next = TrayIcon::icon(state, ink);
    // TrayIcon::icon() returns a cached icon for the same state and ink, so equal keys mean
    // nothing to redraw.
    if (tray_->icon().cacheKey() != next.cacheKey()) tray_->setIcon(next);
    const QString label = TrayIcon::accessibilityLabel(model_.block().active);
    if (tray_->toolTip() != label) tray_->setToolTip(label);
}

QWidget* TrayEntry::content() {
    if (!content_) {
        content_ = menu_ ? menu_() : nullptr;
        // A missing factory or a null result still gives callers a widget to place.
        if (!content_) content_ = new QWidget;
    }
    return content_;
}

void TrayEntry::moveContentTo(QWidget* host) {
    QWidget* body = content();
    // Adding it to this layout also takes it out of the other window; a change of parent hides a
    // widget, hence the show() below.
    if (body->parentWidget() != host) host->layout()->addWidget(body);
    body->show();
}

void TrayEntry::togglePopup() {
    if (popup_ && popup_->isVisible()) {
        popup_->hide();
        return;
    }
    if (!popup_) {
        auto* host = new MenuHost(Qt::Popup | Qt::FramelessWindowHint);
        // A click outside closes the popup and is not replayed: a click on the icon only closes it.
        host->setAttribute(Qt::WA_NoMouseReplay);
        host->onResized = [this] { placePopup(); };
        popup_ = host;
    }
    if (window_ && window_->isVisible()) window_->hide();
    moveContentTo(popup_);
    // placePopup() reads the popup's size, so that is settled first.
    popup_->adjustSize();
    placePopup();
    popup_->show();
    popup_->raise();
    popup_->activateWindow();
}

void TrayEntry::placePopup() {
    if (!popup_) return;
    QRect anchor = tray_ ? tray_->geometry() : QRect();
    // Without a reported icon position, the pointer stands in for it.
    if (anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize size = popup_->size();
    // Below an icon in the upper half of the screen, above one in the lower half; always on screen.
    int x = anchor.center().x() - size.width() / 2;
    // With an area of rows 0 to 1039, an icon at top 1050 and a popup 300 high, y is 750, and the
    // clamp below lowers it to 740.
    int y = anchor.center().y() < area.center().y() ? anchor.bottom() + 1 : anchor.top() - size.height();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires; an oversized popup starts at the left or top edge.
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    popup_->move(x, y);
}

void TrayEntry::showMenuWindow() {
    if (!window_) {
        auto* host = new MenuHost(Qt::Window);
        const std::string_view title = texts::menuWindowTitle;
        host->setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
        window_ = host;
    }
    if (popup_ && popup_->isVisible()) popup_->hide();
    moveContentTo(window_);
    window_->adjustSize();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace kivo::app
