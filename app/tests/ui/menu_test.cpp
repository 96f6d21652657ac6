// The menu window over a real model on fakes: status word, main block, posters, devices card,
// warnings, notice and rows.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "agent/hosts_helper.h"
#include "screens_test_support.h"
#include "texts/strings_de.h"
#include "ui/components/pill_button.h"
#include "ui/components/sync_badge.h"
#include "ui/components/warn_box.h"
#include "ui/components/kivo_label.h"
#include "ui/components/wordmark.h"
#include "ui/menu/active_poster.h"
#include "ui/menu/header_row.h"
#include "ui/menu/menu_cards.h"
#include "ui/menu/menu_content.h"
#include "ui/menu/menu_row.h"
#include "ui/menu/poster_title.h"
#include "ui/theme/palette.h"

namespace kivo::ui {
namespace {

using app::test::kMonday1405;
using app::test::qs;
using app::test::settle;
using app::test::TestModel;
using app::test::TestModelOptions;
using namespace std::chrono_literals;

// The lowest row with ink in columns [from, to) of the image: the baseline of text without
// descenders ("kivo", the status words in capitals), give or take the round letters' overshoot.
int lowestInkedRow(const QImage& image, int from, int to) {
    // The background is sampled at the top of the middle column, so that pixel must be free of
    // ink. If text reached it, the ink colour would be taken for the background and the comparison
    // below would turn around.
    const QColor background = image.pixelColor(image.width() / 2, 0);
    // The scan runs upwards from the bottom edge, so the first row with a hit is the lowest one.
    // The result counts from the top of the image, and a larger number means lower down.
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = from; x < to; ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added, so faint antialiased edges do not count as
            // ink. A pixel that differs by 40 in each channel sums to exactly 120 and is passed
            // over; 41 in each gives 123 and is a hit.
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) > 120)
                return y;
        }
    }
    // No ink in the range, which is also the answer for an empty range. Callers have to rule out
    // -1 before comparing two results, because two blank areas would otherwise look perfectly
    // aligned.
    return -1;
}

// Checks the alignment on rendered pixels instead of on font metrics or widget geometry, so a
// shift from any cause shows up, whether it comes from the layout, the font or the painting.
TEST(HeaderRowTest, TheStatusWordSitsOnTheBaselineOfTheWordmark) {
    // The menu's header (wordmark 26) and the settings' header (wordmark 30), each status word.
    for (const qreal wordmarkSize : {26.0, 30.0}) {
        for (const char* word : {"Frei", "Gesperrt", "Nicht gekoppelt"}) {
            auto* status = new KivoLabel(QString::fromUtf8(word), Palette::inkMuted, 10.5);
            HeaderRow row(new Wordmark(wordmarkSize, Palette::accent), status);
            // The width is fixed at 292 while the height is the one the row asks for itself, so
            // the text is not stretched or squeezed vertically before it is measured.
            row.resize(292, row.sizeHint().height());
            const QImage image = row.grab().toImage();
            // The two scans cover separate columns: the wordmark from the left edge to the end of
            // its widget, the status word from its own x to the right edge. Overlapping ranges
            // would report the lower of the two for both.
            const int wordmarkBottom = lowestInkedRow(image, 0, row.leading()->width());
            const int statusBottom = lowestInkedRow(image, status->x(), image.width());
            ASSERT_GE(wordmarkBottom, 0);
            ASSERT_GE(statusBottom, 0);
            // One pixel of difference is allowed for the overshoot of round letters: rows 20 and
            // 21 pass, 20 and 22 fail.
            EXPECT_LE(std::abs(wordmarkBottom - statusBottom), 1) << wordmarkSize << " " << word;
        }
    }
}

// Tests first script the fakes (withAccount, addRunning, t.core->script) and then call open(). On
// t, the dot reaches the fakes and the arrow the model. A change to the core's script after open()
// reaches the menu only after t->refresh() and settle().
class MenuTest : public ::testing::Test {
protected:
    // The clock stands one hour after kMonday1405, at 15:05. A profile activated at kMonday1405
    // has therefore been running for exactly 1:00:00 in these tests.
    void SetUp() override { t.clock.set(app::Date(std::chrono::duration<double>(double(kMonday1405 + 3600)))); }

    // Registers this computer as a device of the account as well, under kSelfId. The devices card
    // has to leave that entry out, so a test with only this setup expects an empty card.
    void withAccount() {
        t.core->script.hasAccount = true;
        t.core->addDevice({app::test::FakeCore::kSelfId, "Testrechner", app::Platform::linux});
    }
    // Makes the profile run and assigns it to this computer, but leaves script.block alone.
    // Whether anything is blocked here is a separate statement, which a test makes by setting
    // script.block itself.
    void addRunning(const std::string& id, const std::string& name, int64_t since,
                    std::optional<int64_t> pausedUntil = std::nullopt) {
        t.core->addProfile({.id = id, .name = name, .color = "#4F46E5", .deviceIds = {app::test::FakeCore::kSelfId}});
        t.core->activate(id, since, pausedUntil);
    }
    // The model is started and settled before the menu is built, so the first layout already shows
    // the scripted state. The second settle() lets the shown window finish its own pending work.
    MenuContent& open() {
        t.start();
        settle();
        // The four callbacks only count, in the order pairing, settings, emergency, quit. Nothing
        // is opened or ended by a click, so a test can go on using the same menu afterwards.
        menu = std::make_unique<MenuContent>(*t, t.clock, MenuActions{[this] { ++pairings; }, [this] { ++settings; },
                                                                      [this] { ++emergencies; }, [this] { ++quits; }});
        menu->show();
        settle();
        return *menu;
    }
    std::vector<QString> rowTitles() const {
        std::vector<QString> titles;
        for (MenuRow* r : menu->visibleRows()) titles.push_back(r->text());
        return titles;
    }

    // The menu is declared after t and is therefore destroyed before it, while the model and the
    // clock it was built from still exist. Swapping the two members would reverse that.
    TestModel t{TestModelOptions{.withLock = false}};
    std::unique_ptr<MenuContent> menu;
    int pairings = 0, settings = 0, emergencies = 0, quits = 0;
};

// Nothing is scripted before open(), so the core has no account. There is no pairing row in this
// state; the card in the main block carries the pairing button instead.
TEST_F(MenuTest, WithoutAccountItOffersPairingAndOnlySettingsAndQuit) {
    MenuContent& m = open();
    EXPECT_EQ(m.statusWord(), "Nicht gekoppelt");
    EXPECT_EQ(m.main(), MenuContent::Main::unpaired);
    ASSERT_NE(m.unpairedCard(), nullptr);
    EXPECT_EQ(m.devicesCard(), nullptr);
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Einstellungen …", "kivo beenden"}));
    // The card's button opens the pairing window.
    auto* button = m.unpairedCard()->findChild<PillButton*>(QStringLiteral("unpairedPairButton"));
    ASSERT_NE(button, nullptr);
    // The button is found by its object name, so renaming it in the card breaks this test even if
    // the button still works.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(pairings, 1);
}

// Compared with the unpaired state, the devices card appears and pairing moves into the rows as
// their first entry.
TEST_F(MenuTest, AccountWithoutRunningProfileIsFree) {
    withAccount();
    MenuContent& m = open();
    EXPECT_EQ(m.statusWord(), "Frei");
    EXPECT_EQ(m.main(), MenuContent::Main::free);
    ASSERT_NE(m.freeCard(), nullptr);
    ASSERT_NE(m.devicesCard(), nullptr);
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Gerät koppeln …", "Einstellungen …", "kivo beenden"}));
    EXPECT_TRUE(m.quitRow()->isEnabled());
    EXPECT_TRUE(m.quitRow()->toolTip().isEmpty());
    // No other devices: the text and no rows.
    EXPECT_TRUE(m.devicesCard()->showsEmptyText());
    EXPECT_TRUE(m.devicesCard()->rowIds().empty());
}

// The profile runs but script.block keeps its default, so the status word follows the block on
// this computer and not the running profile. The poster still counts from the activation: 14:05 to
// 15:05 is 1:00:00.
TEST_F(MenuTest, RunningProfileWithoutBlockHereIsFreeWithAnIndigoPoster) {
    withAccount();
    addRunning("p1", "Fokus", kMonday1405);
    MenuContent& m = open();
    EXPECT_EQ(m.statusWord(), "Frei");
    ASSERT_EQ(m.posters().size(), 1u);
    ActivePoster* p = m.posters()[0];
    EXPECT_EQ(p->fillColor(), Palette::indigo);
    EXPECT_EQ(p->labelText(), "Gesperrt seit 14:05");
    EXPECT_EQ(p->titleText(), "FOKUS");
    EXPECT_EQ(p->elapsed(), "1:00:00");
    EXPECT_EQ(p->elapsedColor(), Palette::lilac);
    EXPECT_EQ(p->description(), qs(texts::posterNotHereText));
    // The same text is compared twice, with the constant and with its wording, so an edit to the
    // constant is noticed here too.
    EXPECT_EQ(p->description(), "Gilt gerade nicht für diesen Computer.");
}

TEST_F(MenuTest, FullScreenBlockLocksAndDisablesQuitWithItsTooltip) {
    withAccount();
    addRunning("p1", "Fokus", kMonday1405);
    // The block is scripted before open() and names p1, the profile that runs. With fullScreen
    // set, the poster explains the locked screen instead of saying that the profile does not apply
    // here.
    t.core->script.block = {.active = true, .fullScreen = true, .profileIds = {"p1"}};
    MenuContent& m = open();
    EXPECT_EQ(m.statusWord(), "Gesperrt");
    ASSERT_EQ(m.posters().size(), 1u);
    EXPECT_EQ(m.posters()[0]->description(),
              "Der ganze Bildschirm ist gesperrt. Scanne den vop mit deinem iPhone, dann ist dieser Computer sofort "
              "wieder frei.");
    EXPECT_FALSE(m.quitRow()->isEnabled());
    EXPECT_DOUBLE_EQ(m.quitRow()->currentOpacity(), 0.4);
    EXPECT_EQ(m.quitRow()->toolTip(), "Während eine Sperre läuft, bleibt kivo an.");
    // A disabled row does not quit, and shows no hover fill.
    QTest::mouseClick(m.quitRow(), Qt::LeftButton);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(m.quitRow()->showsHoverFill());

    // The block ends: quit is allowed again and goes through the action it was given.
    t.core->script.block = {};
    // Changing the script does not notify anyone. The model has to read the core again, and
    // settle() then lets the menu redraw before the checks.
    t->refresh();
    settle();
    EXPECT_TRUE(m.quitRow()->isEnabled());
    EXPECT_TRUE(m.quitRow()->toolTip().isEmpty());
    QTest::mouseClick(m.quitRow(), Qt::LeftButton);
    // Exactly one: the click on the disabled row was dropped and not delivered late once the row
    // was enabled again.
    EXPECT_EQ(quits, 1);
}

TEST_F(MenuTest, AppsAndWebsitesBlockDescribesItself) {
    withAccount();
    addRunning("p1", "Fokus", kMonday1405);
    // Same running profile as in the full-screen test, but with fullScreen off and one app listed.
    // The status word stays "Gesperrt"; only the explanation on the poster differs.
    t.core->script.block = {.active = true, .fullScreen = false, .profileIds = {"p1"}, .apps = {"firefox"}};
    MenuContent& m = open();
    EXPECT_EQ(m.statusWord(), "Gesperrt");
    EXPECT_EQ(m.posters()[0]->description(),
              "Gewählte Apps und Websites sind gesperrt. Scanne den vop mit deinem iPhone, um sie freizugeben.");
}

TEST_F(MenuTest, PausedProfileIsHotAndCreamAndTheStatusSaysPause) {
    withAccount();
    // The pause ends at kMonday1405 + 3900 seconds, which is 15:10. The clock stands at 15:05, so
    // 300 seconds of it are left.
    addRunning("p1", "Fokus", kMonday1405, kMonday1405 + 3600 + 300);
    MenuContent& m = open();
    EXPECT_EQ(m.statusWord(), "Pause");
    ActivePoster* p = m.posters()[0];
    EXPECT_TRUE(p->isPaused());
    EXPECT_EQ(p->fillColor(), Palette::hot);
    EXPECT_EQ(p->labelText(), "Notfall-Pause bis 15:10");
    EXPECT_EQ(p->elapsedColor(), Palette::cream);
    EXPECT_EQ(p->description(),
              "Danach sperrt es automatisch wieder. Scanne den vop, um das Profil ganz zu beenden.");

    // Another profile still blocks: the status is "Gesperrt" although a poster shows the pause.
    addRunning("p2", "Arbeit", kMonday1405);
    // The block names only p2, so p1 stays paused while p2 locks the screen. An active block takes
    // precedence over a pause in the status word.
    t.core->script.block = {.active = true, .fullScreen = true, .profileIds = {"p2"}};
    t->refresh();
    settle();
    EXPECT_EQ(m.statusWord(), "Gesperrt");
    ASSERT_EQ(m.posters().size(), 2u);
    EXPECT_TRUE(m.posters()[0]->isPaused());

    // A pause that ended is shown as ended at the next redraw.
    t.core->script.block = {};
    // One second more than the 300 that were left, so it is now 15:10:01. The stored activation of
    // p1 still carries its pause; that it is over follows from the clock alone.
    t.clock.advance(301s);
    t->refresh();
    settle();
    EXPECT_EQ(m.statusWord(), "Frei");
    EXPECT_FALSE(m.posters()[0]->isPaused());
    EXPECT_EQ(m.posters()[0]->fillColor(), Palette::indigo);
}

TEST_F(MenuTest, OnlyTheFirstOfTwoPostersExplainsAndOffersTheEmergencyExit) {
    withAccount();
    addRunning("p1", "Fokus", kMonday1405);
    // p2 starts a minute after p1 and must take the second place. Explanation and emergency button
    // belong to the first poster only, so the order decides which one carries them.
    addRunning("p2", "Arbeit", kMonday1405 + 60);
    MenuContent& m = open();
    ASSERT_EQ(m.posters().size(), 2u);
    EXPECT_EQ(m.posters()[0]->profileId(), "p1");
    EXPECT_FALSE(m.posters()[0]->description().isEmpty());
    EXPECT_TRUE(m.posters()[0]->emergencyButton()->isVisible());
    EXPECT_TRUE(m.posters()[1]->description().isEmpty());
    EXPECT_FALSE(m.posters()[1]->emergencyButton()->isVisible());
    QTest::mouseClick(m.posters()[0]->emergencyButton(), Qt::LeftButton);
    EXPECT_EQ(emergencies, 1);

    // The first one ends: the remaining poster is kept and becomes the first.
    ActivePoster* second = m.posters()[1];
    t.core->deactivate("p1");
    t->refresh();
    settle();
    ASSERT_EQ(m.posters().size(), 1u);
    // Comparing pointers shows that the widget itself moved up, since a rebuilt poster for p2
    // would have another address. Its button was hidden at position two and has to be shown now.
    EXPECT_EQ(m.posters()[0], second);
    EXPECT_TRUE(second->emergencyButton()->isVisible());
}

TEST_F(MenuTest, AProfileMissingFromTheConfigurationIsCalledProfil) {
    withAccount();
    // An activation without a matching addProfile: the id is known as running but has no name, so
    // the poster falls back to a fixed title, in capitals like the others.
    t.core->activate("ghost", kMonday1405);
    MenuContent& m = open();
    ASSERT_EQ(m.posters().size(), 1u);
    EXPECT_EQ(m.posters()[0]->titleText(), "PROFIL");
}

// All three titles get the same width of 284 and start at size 32. The fitted size moves between
// 32 and a floor of 16, and text is cut only once the floor is reached.
TEST(PosterTitleTest, ALongNameShrinksToTwoLinesThenIsCut) {
    PosterTitle shortName("FOKUS", 32, -1.2, Palette::cream);
    EXPECT_DOUBLE_EQ(shortName.fittedSize(284), 32);
    EXPECT_EQ(shortName.shownLines(284), QStringList{"FOKUS"});

    PosterTitle longName("KONZENTRIERTE ARBEIT AM WOCHENENDE OHNE ABLENKUNG", 32, -1.2, Palette::cream);
    // This name is too wide at 32 but fits on two lines somewhere above or at the floor. The exact
    // size depends on the font, so only its limits are checked.
    const qreal size = longName.fittedSize(284);
    EXPECT_LT(size, 32);
    EXPECT_GE(size, 16);
    EXPECT_LE(longName.shownLines(284).size(), 2);

    // Three words of 40 wide letters cannot fit on two lines even at size 16. The size stops at
    // the floor, and the second line ends with an ellipsis (U+2026) in place of the rest.
    PosterTitle tooLong(QString(40, u'W') + " " + QString(40, u'W') + " " + QString(40, u'W'), 32, -1.2, Palette::cream);
    EXPECT_DOUBLE_EQ(tooLong.fittedSize(284), 16);
    const QStringList lines = tooLong.shownLines(284);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
}

TEST_F(MenuTest, ThePosterCountsUpEverySecond) {
    withAccount();
    // Started 59 seconds before the fixture's 15:05, so the poster opens at 0:59. One second later
    // it has to roll over to 1:00, and below an hour no hour field is shown.
    addRunning("p1", "Fokus", kMonday1405 + 3600 - 59);
    MenuContent& m = open();
    ActivePoster* p = m.posters()[0];
    EXPECT_EQ(p->elapsed(), "0:59");
    // The poster's own one-second timer picks up the clock; nothing else redraws it.
    t.clock.advance(1s);
    // The test clock stands still after the advance, so the text is exactly 1:00 however late the
    // timer fires. Waiting longer cannot overshoot it.
    EXPECT_TRUE(app::test::waitUntil([&] { return p->elapsed() == "1:00"; }));
}

TEST_F(MenuTest, AFailedStartShowsTheStartErrorAndNothingElse) {
    // The error has to be set before open(), because starting the model is what raises it. Its
    // message appears after the fixed text in the box.
    t.options.coreError = std::make_exception_ptr(std::runtime_error("kaputt"));
    MenuContent& m = open();
    EXPECT_EQ(m.main(), MenuContent::Main::startError);
    ASSERT_NE(m.startErrorBox(), nullptr);
    EXPECT_EQ(m.startErrorBox()->text(), "kivo konnte nicht starten: kaputt");
    EXPECT_EQ(m.devicesCard(), nullptr);
    EXPECT_EQ(m.networkWarning(), nullptr);
    EXPECT_EQ(m.statusWord(), "Nicht gekoppelt");
}

TEST_F(MenuTest, DevicesAreListedInOrderWithoutThisComputer) {
    withAccount();
    t.core->addDevice({"phone", "Annas iPhone", app::Platform::ios});
    t.core->addDevice({"mac", "Büro", app::Platform::macos});
    MenuContent& m = open();
    EXPECT_FALSE(m.devicesCard()->showsEmptyText());
    // The order is the one in which the devices were added. withAccount() added this computer
    // first, and it must not appear.
    EXPECT_EQ(m.devicesCard()->rowIds(), (std::vector<std::string>{"phone", "mac"}));
    QWidget* row = m.devicesCard()->row("phone");
    ASSERT_NE(row, nullptr);
    // A row keeps its widgets while the device stays.
    t.core->addDevice({"phone", "Annas neues iPhone", app::Platform::ios});
    t->refresh();
    settle();
    // The device came back with the same id and a new name. The equal pointer shows that rows are
    // matched by id and updated in place.
    EXPECT_EQ(m.devicesCard()->row("phone"), row);
}

TEST_F(MenuTest, BadgesFollowTheSyncStateOfAListeningPeer) {
    withAccount();
    t.core->addDevice({"mac", "Büro", app::Platform::macos});
    // Only the Mac gets a peer entry, and it listens for connections. The iPhone is a known device
    // without one, which is what separates "nicht im WLAN" from "noch nie" below.
    t.core->script.peers = {{.deviceId = "mac", .name = "Büro", .platform = app::Platform::macos, .listens = true}};
    t.core->addDevice({"phone", "Annas iPhone", app::Platform::ios});
    MenuContent& m = open();
    // Looks the row up again at each call, so no check holds on to a badge from before an update.
    auto badge = [&](const std::string& id) { return m.devicesCard()->row(id)->findChild<SyncBadge*>(); };
    ASSERT_NE(badge("mac"), nullptr);
    EXPECT_EQ(badge("mac")->kind(), SyncBadge::Kind::notOnLan);
    EXPECT_EQ(badge("mac")->text(), "nicht im WLAN");
    // A device without any peer status: "noch nie".
    EXPECT_EQ(badge("phone")->text(), "noch nie");

    // Browsing sees it: a sync starts at once (the spinner), then it is in sync.
    app::test::browseSees(t, {"mac"});
    EXPECT_EQ(badge("mac")->kind(), SyncBadge::Kind::syncing);
    // The fake network holds the sync open until finishOldest(), which is why the spinner could be
    // observed. The peer is marked as in sync first, so the state is already right when the
    // outcome arrives.
    t.core->script.peers[0].inSync = true;
    t.network->finishOldest(app::LanOutcome::synced("mac", true));
    settle();
    EXPECT_EQ(badge("mac")->kind(), SyncBadge::Kind::inSync);
    EXPECT_EQ(badge("mac")->text(), "synchron");
}

TEST_F(MenuTest, RefusedLocalNetworkWinsOverAListenerError) {
    withAccount();
    MenuContent& m = open();
    EXPECT_EQ(m.networkWarning(), nullptr);

    app::test::listener(t, app::ListenerEvent::State::failed, "Adresse belegt");
    ASSERT_NE(m.networkWarning(), nullptr);
    EXPECT_EQ(m.networkWarning()->text(), "WLAN-Empfang gestört: Adresse belegt");

    // The last argument marks the event as refused access. The box then shows its own fixed text,
    // and the "Zugriff verweigert" passed in the event appears nowhere.
    app::test::listener(t, app::ListenerEvent::State::waiting, "Zugriff verweigert", true);
    ASSERT_NE(m.networkWarning(), nullptr);
    EXPECT_EQ(m.networkWarning()->text(), qs(texts::menuLocalNetworkDenied));
}

TEST_F(MenuTest, AListenerErrorWhileReadyShowsNoBox) {
    withAccount();
    MenuContent& m = open();
    app::test::listener(t, app::ListenerEvent::State::failed, "Adresse belegt");
    // The box must be there first; otherwise its absence at the end would prove nothing.
    ASSERT_NE(m.networkWarning(), nullptr);
    // Ready clears the error; a later error text alone (while ready) would not show either.
    t.network->listenerReady(50505);
    settle();
    EXPECT_TRUE(t->lan()->listenerReady());
    EXPECT_EQ(m.networkWarning(), nullptr);
}

TEST_F(MenuTest, WebsiteWarningNamesAMissingOrSilentHelperAndOpensTheSettings) {
    withAccount();
    addRunning("p1", "Fokus", kMonday1405);
    // The block is not full-screen and has domains and hosts, so it depends on the helper to take
    // effect. Without website entries there would be nothing to warn about.
    t.core->script.block = {.active = true, .profileIds = {"p1"}, .domains = {"example.com"}, .hosts = {"example.com"}};
    MenuContent& m = open();
    ASSERT_TRUE(t->helper().hasWriteError());
    ASSERT_NE(m.websiteWarning(), nullptr);
    EXPECT_EQ(m.websiteWarning()->text(), "Websites werden gerade nicht gesperrt: Website-Helfer fehlt.");
    QTest::mouseClick(m.websiteSetUpButton(), Qt::LeftButton);
    EXPECT_EQ(settings, 1);

    // Registered and enabled, but the daemon does not answer.
    t.registry.currentStatus = app::ServiceStatus::enabled;
    // One scripted answer, an error text for the next call. The second reapplyIfNeeded() further
    // down is given no error and succeeds.
    t.transport.callResults = {std::string("Helfer antwortet nicht.")};
    t->helper().reapplyIfNeeded();
    settle();
    // hasWriteError() is true both for a missing and for a silent helper. Only the status tells
    // them apart, so it is checked before the wording.
    ASSERT_EQ(t->helper().status(), app::ServiceStatus::enabled);
    ASSERT_TRUE(t->helper().hasWriteError());
    ASSERT_NE(m.websiteWarning(), nullptr);
    EXPECT_EQ(m.websiteWarning()->text(), "Websites werden gerade nicht gesperrt: Website-Helfer antwortet nicht.");

    // Written: no warning.
    t->helper().reapplyIfNeeded();
    settle();
    EXPECT_FALSE(t->helper().hasWriteError());
    EXPECT_EQ(m.websiteWarning(), nullptr);
}

TEST_F(MenuTest, TheNoticeShowsUntilTheModelClearsIt) {
    withAccount();
    MenuContent& m = open();
    t->showNotice("Erste");
    settle();
    ASSERT_NE(m.noticeBox(), nullptr);
    EXPECT_EQ(m.noticeBox()->text(), "Erste");
    t->showNotice("Zweite");
    settle();
    EXPECT_EQ(m.noticeBox()->text(), "Zweite");
    // The notice expires through the scheduler, not through t.clock, so advancing the clock would
    // leave it standing.
    t.scheduler.advance(6s);
    settle();
    EXPECT_EQ(m.noticeBox(), nullptr);
}

TEST_F(MenuTest, RowsTriggerTheirActionsAndHoverOnlyWhileEnabled) {
    withAccount();
    MenuContent& m = open();
    QTest::mouseClick(m.pairRow(), Qt::LeftButton);
    QTest::mouseClick(m.settingsRow(), Qt::LeftButton);
    EXPECT_EQ(pairings, 1);
    EXPECT_EQ(settings, 1);
    // The events are built and sent by hand, so the test does not depend on where the real pointer
    // is. sendEvent() delivers them before it returns, which is why no settle() follows.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(m.settingsRow(), &enter);
    EXPECT_TRUE(m.settingsRow()->showsHoverFill());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(m.settingsRow(), &leave);
    EXPECT_FALSE(m.settingsRow()->showsHoverFill());
}

TEST_F(MenuTest, TheMenuIsThreeHundredTwentyWideAndGrowsWithItsContent) {
    withAccount();
    MenuContent& m = open();
    EXPECT_EQ(m.sizeHint().width(), 320);
    const int before = m.sizeHint().height();
    t->showNotice("Ein Hinweis, der lang genug ist, um in der schmalen Menüleiste auf mehrere Zeilen umzubrechen.");
    settle();
    // The width stays at 320, so a long notice has to wrap and make the menu taller. Requiring
    // more than 40 pixels catches a box whose text is clipped or left out of the size hint.
    EXPECT_GT(m.sizeHint().height(), before + 40);
}

}  // namespace
}  // namespace kivo::ui
