// The kivo program: a clean environment, the Qt application, the app model, the views the agent
// shows, and the app delegate that runs the launch.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "agent/app_delegate.h"
#include "agent/mac_model.h"
#include "identity_note.h"
#include "kivo_helper_info.h"
#include "platform/clock.h"
#include "texts/strings_de.h"

#if __has_include("ui/ui_factories.h")
#include "ui/ui_factories.h"
#define KIVO_HAS_UI_FACTORIES 1
#endif
#if __has_include("ui/theme/fonts.h")
#include "ui/theme/fonts.h"
#define KIVO_HAS_FONTS 1
#endif

// The website helper serves only the program that carries this identifier.
KIVO_IDENTITY_NOTE(kivo::KivoHelperInfo::appBundleID);

namespace {

// Nothing from the starting environment may load code into kivo: the helper trusts whatever runs
// under kivo's identity. (The helper itself checks the LD_* variables of its client.)
void cleanEnvironment() {
    for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "GTK_MODULES", "GTK3_MODULES",
                             "GTK_PATH", "GIO_EXTRA_MODULES"}) {
        ::unsetenv(name);
    }
    // X11 (also Xwayland) where there is a display: only there can the lock stay above every other
    // window and hold the keyboard.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") != nullptr) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
}

// The one place that knows the UI: everything the agent shows.
kivo::app::ViewFactories makeViews(kivo::app::MacModel& model) {
#ifdef KIVO_HAS_UI_FACTORIES
    return kivo::ui::viewFactories(model, kivo::app::Clock::system());
#else
    // Stand-ins until the interface is built: plain widgets that name each place.
    (void)model;
    using kivo::app::ViewFactories;
    auto text = [](std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); };
    auto label = [](const QString& title) {
        auto* widget = new QLabel(title);
        widget->setAlignment(Qt::AlignCenter);
        widget->setMinimumSize(320, 120);
        return widget;
    };
    ViewFactories views;
    views.menu = [text](const ViewFactories::MenuActions& actions) -> QWidget* {
        auto* menu = new QWidget;
        auto* layout = new QVBoxLayout(menu);
        const std::pair<std::string_view, std::function<void()>> rows[] = {
            {kivo::texts::menuPairRow, actions.openPairing},
            {kivo::texts::menuSettingsRow, actions.openSettingsGeneral},
            {kivo::texts::emergencyWindowTitle, actions.openEmergency},
            {kivo::texts::menuQuitRow, actions.quit},
        };
        for (const auto& [title, action] : rows) {
            auto* button = new QPushButton(text(title), menu);
            QObject::connect(button, &QPushButton::clicked, menu, action);
            layout->addWidget(button);
        }
        menu->setFixedWidth(320);
        return menu;
    };
    views.lock = [label](bool) -> QWidget* { return label(QString()); };
    views.windows.settings = [label, text](kivo::app::SettingsTab) -> QWidget* {
        return label(text(kivo::texts::settingsWindowTitle));
    };
    views.windows.pairing = [label, text](std::function<void()>, std::function<void()>) -> QWidget* {
        return label(text(kivo::texts::pairingWindowTitle));
    };
    views.windows.emergency = [label, text](std::function<void()>) -> QWidget* {
        return label(text(kivo::texts::emergencyWindowTitle));
    };
    return views;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    cleanEnvironment();

    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QString::fromUtf8(kivo::KivoHelperInfo::appBundleID.data(),
                                                          static_cast<qsizetype>(kivo::KivoHelperInfo::appBundleID.size())));
    // Closing a window never ends kivo; only the quit rule does.
    QApplication::setQuitOnLastWindowClosed(false);
#ifdef KIVO_HAS_FONTS
    kivo::ui::registerFonts();
#endif

    kivo::app::MacModel& model = kivo::app::MacModel::shared();
    kivo::app::AppDelegate delegate(model, makeViews(model));
    delegate.launch();
    return QApplication::exec();
}
