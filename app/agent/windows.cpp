#include "agent/windows.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

#include "agent/app_model.h"
#include "platform/main_thread.h"
#include "texts/strings_de.h"

namespace kivo::app {

namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// A window of the window manager: its close runs the close handling exactly once, whether the user
// closed it or the app did.
class ManagedWindow final : public QWidget {
public:
    ManagedWindow(const QString& title, std::function<void()> onClose)
        : QWidget(nullptr, Qt::Window), onClose_(std::move(onClose)) {
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_QuitOnClose, false);
        setWindowTitle(title);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

    // For a fixed-size window: report every change of the content's size.
    std::function<void()> onLayoutChange;

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (auto action = std::exchange(onClose_, nullptr)) action();
    }

    bool event(QEvent* event) override {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::LayoutRequest && onLayoutChange) onLayoutChange();
        return handled;
    }

private:
    std::function<void()> onClose_;
};

QSize atLeast(QSize size, QSize minimum) {
    return {std::max(size.width(), minimum.width()), std::max(size.height(), minimum.height())};
}

void bringToFront(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

Windows& Windows::shared() {
    static Windows* instance = new Windows;  // lives as long as the app
    return *instance;
}

Windows::Windows(QObject* parent) : QObject(parent) {}

Windows::~Windows() {
    for (auto& [id, entry] : open_) delete entry.window.data();
}

QWidget* Windows::window(ID id) const {
    const auto found = open_.find(id);
    return found == open_.end() ? nullptr : found->second.window.data();
}

void Windows::open(ID id, const QString& title, bool resizable, std::function<void()> onClose, const Content& content) {
    if (QWidget* existing = window(id)) {
        bringToFront(existing);
        return;
    }

    QPointer<Windows> self(this);
    auto* window = new ManagedWindow(title, [self, id, onClose = std::move(onClose)] {
        if (self) self->forget(id);
        if (onClose) onClose();
    });
    QWidget* body = content ? content() : nullptr;
    if (!body) body = new QWidget;
    window->layout()->addWidget(body);

    const QSize fitting = body->sizeHint().isValid() ? body->sizeHint() : QSize(0, 0);
    const QSize size = atLeast(fitting, kMinimumContentSize);
    if (resizable) {
        // A resizable content may say how far it can shrink (the settings go below their first
        // size); otherwise its fitting size is the least.
        const QSize least = body->minimumSizeHint().isValid() ? body->minimumSizeHint() : fitting;
        window->setMinimumSize(least);
        window->resize(size);
    } else {
        window->setFixedSize(size);
        // The content keeps its ideal size: each change is applied after the report has returned.
        window->onLayoutChange = [self, id, body] {
            const QSize wanted = body->sizeHint();
            QMetaObject::invokeMethod(
                self.data(),
                [self, id, wanted] {
                    if (self) self->resize(id, QSizeF(wanted));
                },
                Qt::QueuedConnection);
        };
    }

    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }

    open_[id] = Entry{window, resizable};
    bringToFront(window);
}

void Windows::close(ID id) {
    if (QWidget* existing = window(id)) existing->close();
}

void Windows::resize(ID id, QSizeF size) {
    const auto found = open_.find(id);
    if (found == open_.end() || !found->second.window) return;
    if (size.width() <= 1 || size.height() <= 1) return;
    QWidget* target = found->second.window;
    const QSize current = target->size();
    if (std::abs(current.width() - size.width()) <= 0.5 && std::abs(current.height() - size.height()) <= 0.5) return;
    // Qt keeps the top-left corner where it is when a window changes size.
    const QSize next = size.toSize();
    if (found->second.resizable) {
        target->resize(next);
    } else {
        target->setFixedSize(next);
    }
    // A window that grew past the bottom of its screen moves up just enough to show all of it (the
    // pairing window grows once its code is there).
    if (QScreen* screen = target->screen()) {
        const QRect area = screen->availableGeometry();
        const QRect frame = target->frameGeometry();
        if (frame.bottom() > area.bottom()) target->move(target->x(), std::max(area.top(), target->y() - (frame.bottom() - area.bottom())));
    }
}

void Windows::forget(ID id) { open_.erase(id); }

void Windows::setContents(AppModel& model, Contents contents) {
    model_ = &model;
    contents_ = std::move(contents);
}

void Windows::openSettings(SettingsTab tab) {
    open(ID::settings, text(texts::settingsWindowTitle), true, nullptr, [this, tab]() -> QWidget* {
        return contents_.settings ? contents_.settings(tab) : nullptr;
    });
}

void Windows::openPairing() {
    QPointer<Windows> self(this);
    AppModel* model = model_;
    open(
        ID::pairing, text(texts::pairingWindowTitle), false,
        // Closing the pairing screen withdraws the offer it showed.
        [model] {
            requireMainThread();
            if (model) model->cancelPairing();
        },
        [this, self]() -> QWidget* {
            if (!contents_.pairing) return nullptr;
            return contents_.pairing(
                [self] {
                    if (self) self->close(ID::pairing);
                },
                [self] {
                    if (!self) return;
                    self->close(ID::pairing);
                    self->openSettings(SettingsTab::profiles);
                });
        });
}

void Windows::openEmergency() {
    QPointer<Windows> self(this);
    open(ID::emergency, text(texts::emergencyWindowTitle), false, nullptr, [this, self]() -> QWidget* {
        if (!contents_.emergency) return nullptr;
        return contents_.emergency([self] {
            if (self) self->close(ID::emergency);
        });
    });
}

}  // namespace kivo::app
