#include "ui/theme/resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void kivoInitUiResourcesOnce() {
    Q_INIT_RESOURCE(ui);
    Q_INIT_RESOURCE(kivo_fonts);
}

namespace kivo::ui {

void initUiResources() {
    static const bool done = [] {
        kivoInitUiResourcesOnce();
        return true;
    }();
    (void)done;
}

}  // namespace kivo::ui
