// Gallery states of the lock screen: two window sizes, the primary and a secondary window, and the
// emergency page.

#include "gallery_fixtures.h"
#include "ui/lock/lock_view.h"

namespace kivo::ui::gallery {
namespace {

using app::Profile;
using app::Strictness;

// Sets up one full-screen block and starts the model. The scripting comes first because f.start()
// runs the model's queued work, which should already find the account, the profile and the block.
void lockScript(Fixture& f) {
    auto& core = *f.t.core;
    core.script.hasAccount = true;
    core.addProfile(Profile{.id = "p1", .name = "Deep Work", .color = "#FF5A36", .deviceIds = {core.selfId()},
                            .strictness = Strictness::normal});
    // 65 * 60 is 3900 seconds, so at the gallery's 14:05 the profile has been running since 13:00.
    core.activate("p1", now(f) - 65 * 60);
    core.script.block = app::DesktopBlock{.active = true, .fullScreen = true, .profileIds = {"p1"}};
    f.start();
}

const Registration lock([](Registry& r) {
    for (const QSize size : {QSize(1440, 900), QSize(700, 500)}) {
        const QString prefix = QStringLiteral("%1x%2-").arg(size.width()).arg(size.height());
        for (bool primary : {true, false}) {
            // The flag is captured by value because the builder runs long after this loop has
            // ended. Names come out like "1440x900-primary".
            r.add(State{QStringLiteral("lock"), prefix + (primary ? QStringLiteral("primary") : QStringLiteral("secondary")),
                        [primary](Fixture& f) -> QWidget* {
                            lockScript(f);
                            return new LockView(*f.t, f.t.clock, primary);
                        },
                        size});
        }
        // Sits outside the inner loop, so there is one per size. openEmergency() runs in the
        // prepare step, once the view is shown and laid out.
        r.add(State{QStringLiteral("lock"), prefix + QStringLiteral("emergency"),
                    [](Fixture& f) -> QWidget* {
                        lockScript(f);
                        return new LockView(*f.t, f.t.clock, true);
                    },
                    size, [](Fixture&, QWidget* w) { static_cast<LockView*>(w)->openEmergency(); }});
    }
});

}  // namespace
}  // namespace kivo::ui::gallery
