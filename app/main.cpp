// The kivo program: a clean environment, the Qt application, the app model, the views the agent
// shows, and the app delegate that runs the launch.

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "agent/app_delegate.h"
#include "agent/app_model.h"
#include "identity_note.h"
#include "kivo_helper_info.h"
#include "platform/clock.h"
#include "platform/peer_credentials.h"

#include "ui/theme/fonts.h"
#include "ui/ui_factories.h"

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

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: no other process of this user may trace kivo, read or write its memory.
    // The helper daemon trusts what runs as kivo, and the block is only as good as the code
    // enforcing it. The price: no core dumps of kivo.
    kivo::app::setProcessDumpable(false);
    cleanEnvironment();

    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QString::fromUtf8(kivo::KivoHelperInfo::appBundleID.data(),
                                                          static_cast<qsizetype>(kivo::KivoHelperInfo::appBundleID.size())));
    // Closing a window never ends kivo; only the quit rule does.
    QApplication::setQuitOnLastWindowClosed(false);
    // The bundled Lato draws every screen alike on every machine; without it texts would fall back
    // to whatever the system has, so say so.
    if (!kivo::ui::registerFonts()) std::fputs("kivo: the bundled fonts could not be loaded\n", stderr);

    kivo::app::AppModel& model = kivo::app::AppModel::shared();
    kivo::app::AppDelegate delegate(model, kivo::ui::viewFactories(model, kivo::app::Clock::system()));
    delegate.launch();
    return QApplication::exec();
}
