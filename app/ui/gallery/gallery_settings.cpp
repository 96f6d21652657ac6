// Gallery states of the settings window: the General tab for each helper and login-item status and
// each state of WLAN reception, the Devices tab with its confirmations, the Profiles tab in all its
// card forms, and the app chooser.

#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QScrollArea>

#include "fake_desktop_entries.h"
#include "agent/login_item.h"
#include "gallery_fixtures.h"
#include "ui/components/pill_button.h"
#include "ui/components/pill_field.h"
#include "ui/settings/general_settings.h"
#include "lan/lan_types.h"
#include "ui/settings/desktop_app_picker.h"
#include "ui/settings/devices_settings.h"
#include "ui/settings/profile_section.h"
#include "ui/settings/profiles_settings.h"
#include "ui/settings/settings_view.h"

namespace kivo::ui::gallery {
namespace {

using app::DesktopBlock;
using app::Profile;
using app::ServiceStatus;
using Tab = SettingsView::Tab;
using namespace std::chrono_literals;

// The phone synced two days ago.
void account(Fixture& f) { accountWithPeers(f, 48h); }

// Gives the model a fixed set of installed programs, so the pictures do not depend on the machine
// that draws them. Call it before the start. The cards state refers to entries by these ids, and
// the app-picker state selects rows by index, so shortening the list can break either.
void installedApps(Fixture& f) {
    using app::test::fakeEntry;
    f.t.entries = app::test::fakeDesktopEntries({fakeEntry("firefox-esr", "Firefox ESR"), fakeEntry("org.gnome.Nautilus", "Dateien", {}, {"FileManager"}),
                                                 fakeEntry("thunderbird", "Thunderbird"), fakeEntry("code", "Visual Studio Code"),
                                                 fakeEntry("steam", "Steam"), fakeEntry("org.telegram.desktop", "Telegram Desktop"),
                                                 fakeEntry("discord", "Discord"), fakeEntry("spotify", "Spotify")});
}

// Every card of the tab shown, not only the first screenful: the window grows to its content.
void fitContent(Fixture&, QWidget* w) {
    // The cast is unchecked, so this step may only be attached to states whose builder returns a
    // bare SettingsView. The sheets from withBox() and the app chooser therefore go without it.
    auto* view = static_cast<SettingsView*>(w);
    // A temporary height, large enough that the tab can lay itself out in full instead of
    // scrolling. It has to be settled before the tab is measured.
    view->resize(SettingsView::kIdealSize.width(), 3000);
    Fixture::settle();
    // The tab's lower edge is converted to window coordinates, because its own height leaves out
    // whatever lies above it. An edge at y = 1500 gives a window of 1524 with the margin of 24,
    // unless the ideal height is larger, which then wins.
    QWidget* tab = view->tabView();
    const QPoint bottom = tab->mapTo(view, QPoint(0, tab->height()));
    // The gallery sizes the window from its hints after this step; the minimum carries the height.
    view->setMinimumSize(SettingsView::kIdealSize.width(), std::max(SettingsView::kIdealSize.height(), bottom.y() + 24));
    // Shrinks the window from the temporary 3000 to the measured size and settles again, so the
    // picture is taken of the final layout.
    view->resize(view->minimumSize());
    Fixture::settle();
}

SettingsView* settings(Fixture& f, Tab tab, bool installed = true) {
    return new SettingsView(*f.t, tab, SettingsActions{{}, [installed] { return installed; }, {}, [] { return std::string("Arbeitsrechner"); }});
}

// Registers one state of the General tab. When it is built, the order is account, script, start,
// after, and only then the window, so script changes what the model starts with and after acts on
// the running model. Both may be null and are then skipped. They are copied into the builder,
// which runs long after registration.
void addGeneral(Registry& r, const char* name, std::function<void(Fixture&)> script,
                std::function<void(Fixture&)> after = nullptr, bool installed = true) {
    r.add(State{QStringLiteral("settings-general"), QString::fromLatin1(name),
                [script, after, installed](Fixture& f) -> QWidget* {
                    account(f);
                    if (script) script(f);
                    f.start();
                    if (after) {
                        after(f);
                        Fixture::settle();
                    }
                    return settings(f, Tab::general, installed);
                },
                QSize(), fitContent});
}

// Sends a listener event as the network would. The port comes last here but second in
// ListenerEvent, so mind the order when changing either. It needs a started model, which is why
// the states below pass it as after and not as script.
void listener(Fixture& f, app::ListenerEvent::State state, std::string error, bool denied, std::optional<uint16_t> port) {
    f.t.network->events.listener(app::ListenerEvent{state, port, std::move(error), denied});
}

// A confirmation as the user sees it, next to the tab it belongs to.
QWidget* withBox(SettingsView* view, QMessageBox* box) {
    // The returned sheet owns everything: the layout makes the view its child and the box is given
    // the same parent below, so deleting the sheet deletes both.
    auto* sheet = new QWidget;
    auto* row = new QHBoxLayout(sheet);
    row->setContentsMargins(0, 0, 16, 0);
    row->setSpacing(16);
    row->addWidget(view);
    // Without a box the sheet simply holds the tab.
    if (box) {
        // The Qt::Widget flag turns the dialog from a window of its own into an ordinary child
        // that the row can place. setParent() also hides a widget, hence the explicit show()
        // afterwards.
        box->setParent(sheet, Qt::Widget);
        // A window paints its own background but a child widget does not by default, so the sheet
        // would show through the box.
        box->setAutoFillBackground(true);
        row->addWidget(box, 0, Qt::AlignVCenter);
        box->show();
    }
    return sheet;
}

const Registration settingsStates([](Registry& r) {
    // General: helper status.
    addGeneral(r, "helper-not-registered", nullptr);
    // Helper states set the registry's status in script, before the start, so the model does not
    // first see another one.
    addGeneral(r, "helper-enabled", [](Fixture& f) { f.t.registry.currentStatus = ServiceStatus::enabled; });
    addGeneral(r, "helper-write-error", [](Fixture& f) {
        // Three things have to meet for this state: an enabled helper, a block with hosts to hand
        // to it, and a transport whose scripted result is an error text. They are all in place
        // before the start.
        f.t.registry.currentStatus = ServiceStatus::enabled;
        f.t.transport.callResults = {std::string("Helfer antwortet nicht.")};
        f.t.core->activate("p1", now(f) - 600);
        f.t.core->script.block = DesktopBlock{.active = true, .profileIds = {"p1"}, .domains = {"youtube.com"}, .hosts = {"youtube.com"}};
    });
    addGeneral(r, "helper-requires-approval", [](Fixture& f) { f.t.registry.currentStatus = ServiceStatus::requiresApproval; });
    addGeneral(r, "helper-not-found", [](Fixture& f) { f.t.registry.currentStatus = ServiceStatus::notFound; });
    addGeneral(r, "helper-unknown", [](Fixture& f) { f.t.registry.currentStatus = ServiceStatus::unknown; });
    // General: login item and installation.
    addGeneral(r, "login-on", nullptr, [](Fixture& f) { f.t->loginItem().setEnabled(true); });
    addGeneral(r, "login-error", nullptr, [](Fixture& f) { f.t->loginItem().setEnabled(false); });
    // The only state that passes false for installed. The two nulls are needed to reach that last
    // parameter.
    addGeneral(r, "not-installed", nullptr, nullptr, false);
    // General: WLAN reception.
    addGeneral(r, "lan-ready", nullptr, [](Fixture& f) { listener(f, app::ListenerEvent::State::ready, {}, false, 51234); });
    // Sends no listener event at all, so reception stays as the start left it.
    addGeneral(r, "lan-starting", nullptr);
    // A failure and a refusal differ in both the listener state and the denied flag: failed with
    // false here, waiting with true in lan-refused.
    addGeneral(r, "lan-error", nullptr,
               [](Fixture& f) { listener(f, app::ListenerEvent::State::failed, "Daemon not running", false, {}); });
    addGeneral(r, "lan-refused", nullptr,
               [](Fixture& f) { listener(f, app::ListenerEvent::State::waiting, "Access denied", true, {}); });
    // Registered directly instead of through addGeneral(), because the result is a sheet with a
    // box beside the tab and fitContent() would cast it to the wrong type.
    r.add(State{QStringLiteral("settings-general"), QStringLiteral("approval-box"),
                [](Fixture& f) -> QWidget* {
                    account(f);
                    f.t.registry.currentStatus = ServiceStatus::requiresApproval;
                    f.start();
                    SettingsView* view = settings(f, Tab::general);
                    // Goes through the real button, so the box is the one a user would get. The
                    // click has to come before approvalBox() is read.
                    view->general()->approvalButton()->click();
                    return withBox(view, view->general()->approvalBox());
                }});

    // Devices.
    r.add(State{QStringLiteral("settings-devices"), QStringLiteral("account"), [](Fixture& f) -> QWidget* {
                    account(f);
                    f.start();
                    return settings(f, Tab::devices);
                }});
    // Leaves out account(), so the model starts with no scripted account, device or peer.
    r.add(State{QStringLiteral("settings-devices"), QStringLiteral("no-account"), [](Fixture& f) -> QWidget* {
                    f.start();
                    return settings(f, Tab::devices);
                }});
    r.add(State{QStringLiteral("settings-devices"), QStringLiteral("blocked"), [](Fixture& f) -> QWidget* {
                    account(f);
                    f.t.core->activate("p1", now(f) - 600);
                    // The activation and the block are scripted separately and share the id p1.
                    // The activation dates from 600 seconds ago, which is 13:55.
                    f.t.core->script.block = DesktopBlock{.active = true, .fullScreen = true, .profileIds = {"p1"}};
                    f.start();
                    return settings(f, Tab::devices);
                }});
    r.add(State{QStringLiteral("settings-devices"), QStringLiteral("last-error"), [](Fixture& f) -> QWidget* {
                    account(f);
                    // Index 1 is the MacBook, in the order accountWithPeers() fills the list. The
                    // edit belongs after account(), which creates the entries, and before the
                    // start, so the model reads the changed peer.
                    f.t.core->script.peers[1].inSync = false;
                    f.t.core->script.peers[1].lastError = "Verbindung abgebrochen: timeout";
                    f.start();
                    // Shown on the running model and settled before the window is built, so the
                    // tab has both the peer's error and the notice from its first layout.
                    f.t->showNotice("Gerät nicht gefunden. Sind beide im selben WLAN und ist kivo auf dem Computer geöffnet?");
                    Fixture::settle();
                    return settings(f, Tab::devices);
                }});
    r.add(State{QStringLiteral("settings-devices"), QStringLiteral("remove-box"), [](Fixture& f) -> QWidget* {
                    account(f);
                    f.start();
                    SettingsView* view = settings(f, Tab::devices);
                    // front() needs a list that is not empty. account() provides for that with two
                    // devices besides this computer, and the model has them once it is started.
                    view->devices()->confirmRemoval(f.t->otherDevices().front());
                    return withBox(view, view->devices()->removeBox());
                }});
    r.add(State{QStringLiteral("settings-devices"), QStringLiteral("unpair-box"), [](Fixture& f) -> QWidget* {
                    account(f);
                    f.start();
                    SettingsView* view = settings(f, Tab::devices);
                    // Same order as for the removal: ask for the confirmation first, then read the
                    // box it created.
                    view->devices()->confirmUnpair();
                    return withBox(view, view->devices()->unpairBox());
                }});

    // Profiles.
    r.add(State{QStringLiteral("settings-profiles"), QStringLiteral("empty-no-account"), [](Fixture& f) -> QWidget* {
                    f.start();
                    return settings(f, Tab::profiles);
                }});
    r.add(State{QStringLiteral("settings-profiles"), QStringLiteral("empty-account"), [](Fixture& f) -> QWidget* {
                    account(f);
                    f.start();
                    return settings(f, Tab::profiles);
                }});
    r.add(State{QStringLiteral("settings-profiles"), QStringLiteral("cards"),
                [](Fixture& f) -> QWidget* {
                    account(f);
                    // Comes before the start and before the profiles are shown, so that the ids in
                    // the custom card can be matched to names.
                    installedApps(f);
                    auto& core = *f.t.core;
                    const std::string self = core.selfId();
                    // Off here; running elsewhere; whole screen; custom with lists; running here.
                    core.addProfile(Profile{.id = "off", .name = "Lesen", .color = "#16A34A", .deviceIds = {"phone"}});
                    core.addProfile(Profile{.id = "elsewhere", .name = "Abendruhe", .color = "#FF5A36", .deviceIds = {"phone"}});
                    core.addProfile(Profile{.id = "screen", .name = "Prüfung", .color = "#0EA5E9", .deviceIds = {self, "phone"}});
                    // Two of the app ids exist in installedApps(), while com.example.Removed does
                    // not, so the card also has to show an app without an entry. The domains cover
                    // a plain name and a wildcard.
                    core.addProfile(Profile{.id = "custom", .name = "Deep Work", .color = "#4F46E5", .deviceIds = {self, "phone"},
                                            .apps = {"firefox-esr", "org.telegram.desktop", "com.example.Removed"},
                                            .domains = {"youtube.com", "*.reddit.com"}});
                    // Has no lists and starts out as a whole-screen profile. The prepare step
                    // finds it by this id and switches its card over, so the id must match there.
                    core.addProfile(Profile{.id = "emptied", .name = "Social Media", .color = "#C7C2FF", .deviceIds = {self}});
                    core.activate("elsewhere", now(f) - 300);
                    // 1800 seconds back is a start at 13:35, and 300 for the profile above is
                    // 14:00.
                    core.activate("custom", now(f) - 1800);
                    f.start();
                    return settings(f, Tab::profiles);
                },
                QSize(),
                [](Fixture& f, QWidget* w) {
                    auto* view = static_cast<SettingsView*>(w);
                    // A card switched to "Apps & Websites" with empty lists, and a half-typed website.
                    if (ProfileSection* s = view->profiles()->section("emptied")) s->setCustom(true);
                    // Fills the field without submitting it, so the text stays an unfinished entry
                    // and the profile's domains do not change. A section that is not found is
                    // skipped.
                    if (ProfileSection* s = view->profiles()->section("custom")) s->domainField()->setText("news.ycombinator.com");
                    // Has to be last, since the changes above can alter the height of the cards
                    // that it measures.
                    fitContent(f, w);
                }});
    // Needs no account, since the dialog takes the entries directly and is returned as the
    // top-level widget.
    r.add(State{QStringLiteral("settings-profiles"), QStringLiteral("app-picker"), [](Fixture& f) -> QWidget* {
                    installedApps(f);
                    f.start();
                    auto* dialog = new AppPickerDialog(f.t.entries);
                    // Rows are picked by position in the dialog's own list, so it needs at least
                    // five. Two separate rows show that several apps can be selected together.
                    dialog->list()->item(1)->setSelected(true);
                    dialog->list()->item(4)->setSelected(true);
                    return dialog;
                }});
});

}  // namespace
}  // namespace kivo::ui::gallery
