// The pairing screen over a real model on fakes: the offer with its grouped code and countdown,
// one renewal at expiry, the hints, the success view with its switches, the keys, and the QR code
// decoded back from the rendered window.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "core_error.h"
#include "screens_test_support.h"
#include "texts/strings_de.h"
#include "ui/components/pill_button.h"
#include "ui/components/text_block.h"
#include "ui/components/toggle_switch.h"
#include "ui/components/warn_box.h"
#include "ui/pairing/paired_profile_row.h"
#include "ui/pairing/pairing_code.h"
#include "ui/pairing/pairing_success.h"
#include "ui/pairing/pairing_view.h"
#include "ui/pairing/qr_view.h"
#include "ui/theme/palette.h"

namespace kivo::ui {
namespace {

using app::test::FakeCore;
using app::test::kMonday1405;
using app::test::qs;
using app::test::settle;
using app::test::TestModel;
using app::test::TestModelOptions;
using namespace std::chrono_literals;

// The length counts characters, not bytes: "ÄÖÜabc" is nine bytes in UTF-8 but six characters, so
// it is grouped. A space counts as well: "12 345" has six characters and splits after "12 ", which
// leaves two spaces in a row.
TEST(PairingCodeTest, SixCharactersAreTwoGroupsOfThreeAnythingElseStaysAsItIs) {
    const std::pair<QString, QString> cases[] = {
        {"482915", "482 915"}, {"12345", "12345"}, {"1234567", "1234567"},
        {"", ""},              {"ÄÖÜabc", "ÄÖÜ abc"}, {"12 345", "12  345"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(formatPairingCode(in), out) << in.toStdString();
}

// Tests give the fake core an offer with offerExpiringIn() and then call open(). A test that has
// to act on the model before the view exists starts t itself and sets started, so that open() does
// not start it a second time.
class PairingTest : public ::testing::Test {
protected:
    void SetUp() override {
        t.clock.set(app::Date(std::chrono::duration<double>(double(kMonday1405))));
        t.core->script.hasAccount = true;
        t.core->addDevice({FakeCore::kSelfId, "Testrechner", app::Platform::linux});
    }
    void offerExpiringIn(double seconds, std::string qr = "kivo://pair?t=1") {
        // The fake keeps an offer while it is valid; the first one is given here.
        t.core->script.offer = app::PairingOffer{.qr = std::move(qr), .code = "482915", .deviceId = FakeCore::kSelfId,
                                                 .expiresAt = kMonday1405 + int64_t(seconds)};
        // expiresAt holds whole seconds, so 599.2 becomes 599 there and the 0.2 is kept here.
        // open() then sets the clock back by 0.2, which leaves 599.2 seconds to run.
        if (seconds != double(int64_t(seconds))) fraction = seconds - double(int64_t(seconds));
    }
    PairingView& open() {
        if (!started) t.start();
        started = true;
        settle();
        // A fractional remaining time: the clock moves back by what the whole seconds leave over.
        if (fraction != 0) t.clock.set(app::Date(std::chrono::duration<double>(double(kMonday1405) - fraction)));
        // Both callbacks write to one log, so the order between them can be checked as well. When
        // a test calls open() again, the new view is built before the assignment destroys the
        // previous one.
        view = std::make_unique<PairingView>(*t, t.clock, PairingActions{[this] { log.push_back("close"); },
                                                                        [this] { log.push_back("settings"); }});
        view->show();
        // The view has to be the active window for keyboard focus and shortcuts, which the key
        // tests rely on.
        QApplication::setActiveWindow(view.get());
        settle();
        return *view;
    }

    // The view is declared after t and is destroyed before it, while the model it was built on
    // still exists.
    TestModel t{TestModelOptions{.withLock = false}};
    std::unique_ptr<PairingView> view;
    std::vector<std::string> log;
    bool started = false;
    double fraction = 0;
};

TEST_F(PairingTest, OpeningClearsTheLastResultAndShowsTheOfferGrouped) {
    offerExpiringIn(600);
    t.start();
    started = true;
    // The result arrives before any view is open. Opening must drop it, or the window would greet
    // the user with the success of an earlier pairing.
    t->handleLanOutcome(app::LanOutcome::paired("old-phone"));
    ASSERT_TRUE(t->pairedDeviceName().has_value());
    // Forgets the calls made so far, so the count below covers only what opening the view asks
    // for.
    t.core->clearCalls();
    PairingView& v = open();
    EXPECT_FALSE(t->pairedDeviceName().has_value());
    EXPECT_EQ(t.core->count("pairingOffer"), 1);
    EXPECT_EQ(v.state(), PairingView::State::offer);
    EXPECT_EQ(v.codeText(), "482 915");
    EXPECT_EQ(v.validityText(), "Code gilt noch 10:00");
    EXPECT_FALSE(v.qrImage().isNull());
    EXPECT_TRUE(v.timerRunning());
}

// The rest is rounded up to whole seconds: 599.2 and 599.1 both show as 600, which is 10:00, and
// 598.95 shows as 599, which is 9:59. Rounding down would reach 0:00 while the code is still
// valid.
TEST_F(PairingTest, TheCountdownRoundsUp) {
    offerExpiringIn(599.2);
    PairingView& v = open();
    EXPECT_EQ(v.validityText(), "Code gilt noch 10:00");
    t.clock.advance(0.1s);
    // tick() is called by hand, so the line is updated at a known moment and the test does not
    // wait for the view's timer.
    v.tick();
    EXPECT_EQ(v.validityText(), "Code gilt noch 10:00");
    t.clock.advance(0.15s);
    v.tick();
    EXPECT_EQ(v.validityText(), "Code gilt noch 9:59");
}

TEST_F(PairingTest, AtExpiryExactlyOneNewOfferIsRequestedAndTheLineCountsFromIt) {
    offerExpiringIn(5);
    PairingView& v = open();
    ASSERT_EQ(t.core->count("pairingOffer"), 1);
    t.clock.advance(4s);
    v.tick();
    // One second is left, so the code is still valid and nothing has been requested yet.
    EXPECT_EQ(v.validityText(), "Code gilt noch 0:01");
    const std::string firstQr = v.offer()->qr;

    // Now exactly zero seconds remain, and that already counts as expired.
    t.clock.advance(1s);
    v.tick();
    EXPECT_EQ(t.core->count("pairingOffer"), 2);
    ASSERT_TRUE(v.offer().has_value());
    EXPECT_NE(v.offer()->qr, firstQr);
    // The replacement comes from the fake and runs for 300 seconds. The line must count from its
    // expiry, not from that of the old offer.
    EXPECT_EQ(v.validityText(), "Code gilt noch 5:00");
    // Three more ticks with a valid offer: 300 - 3 = 297 seconds, shown as 4:57, and no further
    // request. A renewal repeated at each tick would raise the count.
    for (int i = 0; i < 3; ++i) {
        t.clock.advance(1s);
        v.tick();
    }
    EXPECT_EQ(t.core->count("pairingOffer"), 2);
    EXPECT_EQ(v.validityText(), "Code gilt noch 4:57");
}

// The core ends an offer before its time in several ways; the screen then shows no code (the ended
// view) and asks for no new one by itself.
TEST_F(PairingTest, AnOfferWithdrawnByTheCoreShowsTheEndedViewAndNoCode) {
    // One way in which an offer may end: act does it to the model, and ended says whether the
    // screen is expected to give the offer up.
    struct Case {
        const char* name;
        std::function<void(TestModel&)> act;
        bool ended;
    };
    // The same outcome serves two cases. With the offer still in the core it changes nothing; with
    // the offer gone it leads to the ended view. So the core's state decides, not the failure by
    // itself.
    const auto wrongCode = app::LanOutcome::failed(std::nullopt, app::LanFailure::pairingCode, "wrong pairing code");
    const Case cases[] = {
        {"a wrong code: the offer stays", [&](TestModel& m) { m->handleLanOutcome(wrongCode); }, false},
        {"the fifth wrong code withdraws it",
         [&](TestModel& m) {
             m.core->script.offer.reset();
             // The offer is removed before the outcome is handled, because the outcome is what
             // makes the model look at the core again.
             m->handleLanOutcome(wrongCode);
         },
         true},
        {"any later session finds it gone",
         [](TestModel& m) {
             m.core->script.offer.reset();
             m->handleLanOutcome(app::LanOutcome::synced("phone", true));
         },
         true},
        {"leaving the account drops it", [](TestModel& m) { m->leaveAccount(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rounds share one model and one clock, and an ended round leaves the clock 700
        // seconds ahead. Without this reset the next offer would start from the wrong time.
        t.clock.set(app::Date(std::chrono::duration<double>(double(kMonday1405))));
        offerExpiringIn(600);
        PairingView& v = open();
        ASSERT_EQ(v.state(), PairingView::State::offer);
        // From here on the requests are counted afresh, so the zero checked at the end of the
        // round leaves out the one made by opening.
        t.core->clearCalls();

        c.act(t);
        settle();
        if (!c.ended) {
            EXPECT_EQ(v.state(), PairingView::State::offer);
            EXPECT_EQ(v.codeText(), "482 915");
            EXPECT_TRUE(v.timerRunning());
            continue;
        }
        EXPECT_EQ(v.state(), PairingView::State::ended);
        EXPECT_EQ(v.codeText(), QString());
        EXPECT_TRUE(v.qrImage().isNull());
        EXPECT_EQ(v.validityText(), QString());
        ASSERT_NE(v.newCodeButton(), nullptr);
        EXPECT_EQ(v.newCodeButton()->text(), "Neuer Code");
        // With the timer stopped there is no countdown left that could reach zero and trigger the
        // renewal used for an expired offer.
        EXPECT_FALSE(v.timerRunning());
        // It waits for the user: no new offer, however long the window stays open.
        t.clock.advance(700s);
        // 700 seconds lie beyond the 600 of the offer. Even a tick made by hand at that point must
        // not bring a new one.
        v.tick();
        settle();
        EXPECT_EQ(t.core->count("pairingOffer"), 0);
        EXPECT_EQ(v.state(), PairingView::State::ended);
    }
}

TEST_F(PairingTest, FromTheEndedViewTheUserAsksForANewCode) {
    offerExpiringIn(600);
    PairingView& v = open();
    const std::string firstQr = v.offer()->qr;
    t.core->script.offer.reset();
    // Same sequence as the withdrawal after too many wrong codes: the offer is already gone from
    // the core when the failure is reported.
    t->handleLanOutcome(app::LanOutcome::failed(std::nullopt, app::LanFailure::pairingCode, "wrong pairing code"));
    settle();
    ASSERT_EQ(v.state(), PairingView::State::ended);
    // The notice says why.
    ASSERT_NE(v.noticeBox(), nullptr);
    EXPECT_EQ(v.noticeBox()->text(), qs(texts::lanFailedPairingCode));
    t.core->clearCalls();

    QTest::mouseClick(v.newCodeButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(t.core->count("pairingOffer"), 1);
    EXPECT_EQ(v.state(), PairingView::State::offer);
    ASSERT_TRUE(v.offer().has_value());
    EXPECT_NE(v.offer()->qr, firstQr);
    EXPECT_FALSE(v.qrImage().isNull());
    // The new offer has the fake's own 300 seconds, not the 600 given at the start. Together with
    // the different QR text this shows that the old offer was not simply displayed again.
    EXPECT_EQ(v.validityText(), "Code gilt noch 5:00");
    EXPECT_TRUE(v.timerRunning());

    // Ended again: Return asks for the next code, Escape closes.
    t.core->script.offer.reset();
    t->handleLanOutcome(app::LanOutcome::failed(std::nullopt, app::LanFailure::pairingCode, "wrong pairing code"));
    settle();
    ASSERT_EQ(v.state(), PairingView::State::ended);
    QTest::keyClick(&v, Qt::Key_Return);
    settle();
    // Counted since clearCalls(): the click was the first request, Return is the second.
    EXPECT_EQ(t.core->count("pairingOffer"), 2);
    EXPECT_EQ(v.state(), PairingView::State::offer);
    // Return must only ask for a code here. In the success view the same key closes the window.
    EXPECT_TRUE(log.empty());
    t.core->script.offer.reset();
    t->handleLanOutcome(app::LanOutcome::synced("phone", true));
    settle();
    ASSERT_EQ(v.state(), PairingView::State::ended);
    QTest::keyClick(&v, Qt::Key_Escape);
    EXPECT_EQ(log, (std::vector<std::string>{"close"}));
}

TEST_F(PairingTest, ANewCodeThatCannotBeHadShowsTheProgressIndicator) {
    offerExpiringIn(600);
    PairingView& v = open();
    t.core->script.offer.reset();
    t->handleLanOutcome(app::LanOutcome::synced("phone", true));
    settle();
    ASSERT_EQ(v.state(), PairingView::State::ended);
    // The failure is armed only after the view has opened, so the first offer succeeds and just
    // the request from the button fails.
    t.core->fail("pairingOffer", app::CoreError::Storage("keyring locked"));
    QTest::mouseClick(v.newCodeButton(), Qt::LeftButton);
    settle();
    // The view leaves the ended state although no offer came: it asked and has nothing to show,
    // which is the waiting state. The reason goes to the model's notice.
    EXPECT_EQ(v.state(), PairingView::State::waiting);
    EXPECT_TRUE(t->notice().has_value());
}

TEST_F(PairingTest, AnOfferSeenExpiredIsNotShownAndNotRenewedByItself) {
    offerExpiringIn(600);
    t.start();
    started = true;
    settle();
    // The view's clock is past the offer's expiry from the start.
    app::test::ManualClock late;
    // 900 seconds ahead, past the 600 of the offer. The model keeps its own clock and still
    // regards the offer as valid, so only the view can notice the expiry.
    late.set(t.clock.now() + std::chrono::duration<double>(900));
    view = std::make_unique<PairingView>(*t, late, PairingActions{[this] { log.push_back("close"); }, {}});
    view->show();
    settle();
    EXPECT_EQ(view->state(), PairingView::State::ended);
    EXPECT_TRUE(view->qrImage().isNull());
    EXPECT_EQ(view->codeText(), QString());
    // Just the request made on opening. Automatic renewal is for an offer that ran out while it
    // was on display; one that is already expired on arrival leads to the ended view, or two
    // clocks that disagree could cause endless requests.
    EXPECT_EQ(t.core->count("pairingOffer"), 1);
}

TEST_F(PairingTest, AnOfferThatCannotBeRenewedLeavesTheProgressIndicatorWithoutRetry) {
    offerExpiringIn(2);
    PairingView& v = open();
    t.core->fail("pairingOffer", app::CoreError::Storage("keyring locked"));
    t.clock.advance(2s);
    v.tick();
    // The failed renewal is counted too: one request on opening and one at expiry.
    EXPECT_EQ(t.core->count("pairingOffer"), 2);
    EXPECT_EQ(v.state(), PairingView::State::waiting);
    EXPECT_TRUE(t->notice().has_value());
    t.clock.advance(5s);
    v.tick();
    // Still two after another tick. Without an offer there is no expiry to react to, so a failing
    // core is not asked again each second.
    EXPECT_EQ(t.core->count("pairingOffer"), 2);
}

TEST_F(PairingTest, AFailedFirstRequestShowsTheProgressIndicator) {
    // Armed before open(), so the view never has an offer and has nothing to count down. It keeps
    // its width of 400 all the same.
    t.core->fail("pairingOffer", app::CoreError::Storage("keyring locked"));
    PairingView& v = open();
    EXPECT_EQ(v.state(), PairingView::State::waiting);
    EXPECT_FALSE(v.timerRunning());
    EXPECT_EQ(v.sizeHint().width(), 400);
}

TEST_F(PairingTest, AQrTextThatGivesNoImageLeavesOnlyTheCodeOut) {
    // 4000 bytes are more than the largest QR code can hold, which is 2953 bytes. The image
    // therefore stays null, while code and countdown, which do not need it, are still shown.
    offerExpiringIn(600, std::string(4000, 'x'));
    PairingView& v = open();
    EXPECT_EQ(v.state(), PairingView::State::offer);
    EXPECT_TRUE(v.qrImage().isNull());
    // isHidden() asks about the QR widget itself, not about its parents, so it takes up no room in
    // the layout.
    EXPECT_TRUE(v.qrView()->isHidden());
    EXPECT_EQ(v.codeText(), "482 915");
    EXPECT_EQ(v.validityText(), "Code gilt noch 10:00");
}

TEST_F(PairingTest, HintsRefusedNetworkWinsOverTheStartingListener) {
    offerExpiringIn(600);
    PairingView& v = open();
    // The listener has not reported ready yet.
    ASSERT_NE(v.listenerHint(), nullptr);
    EXPECT_EQ(v.listenerHint()->text(), "WLAN-Empfang startet …");
    EXPECT_EQ(v.localNetworkBox(), nullptr);

    // The refusal replaces the hint about the starting listener. Showing both would suggest that
    // waiting helps.
    app::test::listener(t, app::ListenerEvent::State::waiting, "verweigert", true);
    ASSERT_NE(v.localNetworkBox(), nullptr);
    EXPECT_EQ(v.localNetworkBox()->text(), qs(texts::pairingLocalNetworkDenied));
    EXPECT_EQ(v.listenerHint(), nullptr);
}

TEST_F(PairingTest, AReadyListenerNeedsNoHintAndTheNoticeShows) {
    offerExpiringIn(600);
    PairingView& v = open();
    // Once the listener reports ready, neither hint has a reason to be shown. The notice is
    // independent of that and appears on its own.
    t.network->listenerReady();
    settle();
    EXPECT_EQ(v.listenerHint(), nullptr);
    EXPECT_EQ(v.localNetworkBox(), nullptr);
    t->showNotice("Der Code passt nicht.");
    settle();
    ASSERT_NE(v.noticeBox(), nullptr);
    EXPECT_EQ(v.noticeBox()->text(), "Der Code passt nicht.");
}

TEST_F(PairingTest, EscapeOnTheOfferClosesAndAbbrechenToo) {
    offerExpiringIn(600);
    PairingView& v = open();
    // Return has no meaning while an offer is shown, so a stray key press does not close the
    // window.
    QTest::keyClick(&v, Qt::Key_Return);
    EXPECT_TRUE(log.empty());
    QTest::keyClick(&v, Qt::Key_Escape);
    EXPECT_EQ(log, (std::vector<std::string>{"close"}));
    // The close callback only writes to the log, so the view is still there after Escape and the
    // button can be tried on it as well.
    QTest::mouseClick(v.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(log, (std::vector<std::string>{"close", "close"}));
}

TEST_F(PairingTest, SuccessWithoutProfilesSaysSoAndShowsNoList) {
    offerExpiringIn(600);
    // The device is known to the core before the pairing is reported, so the text can use its name
    // instead of only the id from the outcome.
    t.core->addDevice({"phone", "Annas iPhone", app::Platform::ios});
    PairingView& v = open();
    t->handleLanOutcome(app::LanOutcome::paired("phone"));
    settle();
    ASSERT_EQ(v.state(), PairingView::State::success);
    EXPECT_EQ(v.success()->text(), "Mit Annas iPhone. Leg auf dem iPhone ein Profil an, dann erscheint es hier.");
    EXPECT_EQ(v.success()->list(), nullptr);
    // The offer is no longer on display, so its countdown ends with it. A running timer could
    // renew a code behind the success view.
    EXPECT_FALSE(v.timerRunning());

    // Return finishes; Escape does nothing here.
    QTest::keyClick(&v, Qt::Key_Escape);
    EXPECT_TRUE(log.empty());
    QTest::keyClick(&v, Qt::Key_Return);
    // The keys are the reverse of the offer view, where Escape closes and Return does nothing.
    EXPECT_EQ(log, (std::vector<std::string>{"close"}));
}

TEST_F(PairingTest, SettingsClosesThePairingWindowFirstThenOpensTheProfiles) {
    offerExpiringIn(600);
    PairingView& v = open();
    t->handleLanOutcome(app::LanOutcome::paired("phone"));
    settle();
    ASSERT_NE(v.success(), nullptr);
    QTest::mouseClick(v.success()->settingsButton(), Qt::LeftButton);
    // One shared log makes the order part of the check: two separate counters would also accept
    // the settings opening first.
    EXPECT_EQ(log, (std::vector<std::string>{"close", "settings"}));
}

TEST_F(PairingTest, SuccessRowsShowWhereEachProfileRunsAndWhatItBlocks) {
    offerExpiringIn(600);
    const std::string self = FakeCore::kSelfId;
    t.core->addDevice({"phone", "Annas iPhone", app::Platform::ios});
    // The four profiles cover the combinations that matter: running with this computer, running
    // without it, idle without chosen apps or websites, and idle with a domain.
    t.core->addProfile({.id = "here", .name = "Fokus", .color = "#FF5A36", .deviceIds = {self, "phone"}});
    t.core->addProfile({.id = "elsewhere", .name = "Schlaf", .deviceIds = {"phone"}});
    t.core->addProfile({.id = "screen", .name = "Lesen", .deviceIds = {"phone"}});
    t.core->addProfile({.id = "custom", .name = "Arbeit", .deviceIds = {"phone"}, .domains = {"example.com"}});
    t.core->activate("here", kMonday1405);
    t.core->activate("elsewhere", kMonday1405);
    PairingView& v = open();
    t->handleLanOutcome(app::LanOutcome::paired("phone"));
    settle();
    ASSERT_EQ(v.state(), PairingView::State::success);
    EXPECT_EQ(v.success()->text(),
              "Mit Annas iPhone. Wähle, welche Profile auch diesen Computer sperren. Ohne gewählte Apps und Websites "
              "sperren sie den ganzen Bildschirm.");
    ASSERT_NE(v.success()->list(), nullptr);
    const auto rows = v.success()->rows();
    ASSERT_EQ(rows.size(), 4u);

    PairedProfileRow* here = rows[0];
    EXPECT_TRUE(here->hasBorder());
    EXPECT_EQ(here->statusText(), "Läuft – gilt bis zum Scan mit dem vop");
    EXPECT_TRUE(here->toggle()->isChecked());
    // A running profile that already covers this computer cannot be switched off here; otherwise
    // the switch would be a way around the scan. It stays checked and its tooltip gives the
    // reason.
    EXPECT_FALSE(here->toggle()->isEnabled());
    EXPECT_EQ(here->toggle()->toolTip(), "Ein laufendes Profil lässt sich erst nach dem Scan mit dem vop ändern.");
    EXPECT_EQ(here->toggle()->accessibleName(), "Auf diesem Computer");

    PairedProfileRow* elsewhere = rows[1];
    EXPECT_TRUE(elsewhere->hasBorder());
    EXPECT_EQ(elsewhere->statusText(), "Läuft gerade – sperrt sofort");
    EXPECT_EQ(elsewhere->statusColor(), Palette::hot);
    // Joining a running profile is allowed, because that only adds a block. The status line
    // therefore warns, in the hot colour, that it takes effect at once.
    EXPECT_TRUE(elsewhere->toggle()->isEnabled());
    EXPECT_FALSE(elsewhere->toggle()->isChecked());
    EXPECT_EQ(elsewhere->toggle()->toolTip(), "Auf diesem Computer");

    EXPECT_FALSE(rows[2]->hasBorder());
    // Idle profiles show what they would block. This one has neither apps nor domains, which means
    // the whole screen; the next has one domain.
    EXPECT_EQ(rows[2]->statusText(), "Ganzer Bildschirm");
    EXPECT_EQ(rows[3]->statusText(), "Apps & Websites");
}

TEST_F(PairingTest, SwitchesSaveThroughTheModelAndShowWhatIsStored) {
    offerExpiringIn(600);
    const std::string self = FakeCore::kSelfId;
    t.core->addProfile({.id = "p", .name = "Lesen", .deviceIds = {"phone"}});
    // This computer is the profile's only device, so switching it off would leave a profile that
    // applies nowhere.
    t.core->addProfile({.id = "only", .name = "Nur hier", .deviceIds = {self}});
    PairingView& v = open();
    t->handleLanOutcome(app::LanOutcome::paired("phone"));
    settle();
    // The second row is clicked after the first save has gone through the model, so this list
    // relies on the row widgets being kept. The checks on the switches fetch rows() again to read
    // the current state.
    const auto rows = v.success()->rows();
    ASSERT_EQ(rows.size(), 2u);
    t.core->clearCalls();

    QTest::mouseClick(rows[0]->toggle(), Qt::LeftButton);
    settle();
    EXPECT_EQ(t.core->count("upsertProfile"), 1);
    // This computer is appended and the phone stays. A save that replaced the list would end the
    // profile on the other device.
    EXPECT_EQ(t->profile("p")->deviceIds, (std::vector<std::string>{"phone", self}));
    EXPECT_TRUE(v.success()->rows()[0]->toggle()->isChecked());

    // Removing the only device is refused: the switch flips back and the notice shows here.
    QTest::mouseClick(rows[1]->toggle(), Qt::LeftButton);
    settle();
    // Still one: the refusal comes before the core is called, so nothing was stored that would
    // have to be undone.
    EXPECT_EQ(t.core->count("upsertProfile"), 1);
    // The click itself had turned the switch off. It is on again because it shows the stored
    // profile and not the last click.
    EXPECT_TRUE(v.success()->rows()[1]->toggle()->isChecked());
    ASSERT_NE(v.noticeBox(), nullptr);
    EXPECT_EQ(v.noticeBox()->text(), "Ein Profil braucht mindestens ein Gerät.");
}

// The QR code as drawn in the window, decoded by an independent reader, is the offer's exact text.
TEST_F(PairingTest, TheRenderedQrCodeDecodesToTheOffersText) {
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty()) {
        // On a CI run a missing reader is a failure, so this check cannot drop out unnoticed
        // there. On a developer's machine it is only skipped.
        if (qgetenv("CI") == "true") FAIL() << "zbarimg (package zbar-tools) is missing";
        GTEST_SKIP() << "zbarimg (package zbar-tools) is not installed";
    }
    // The text has umlauts and a space on purpose: a wrong encoding on the way into the QR code
    // would change them, while plain letters would survive.
    const std::string text = "kivo://pair?v=1&d=self-device&n=Büro ÄÖÜ&k=Zm9vYmFy-_&c=482915";
    offerExpiringIn(600, text);
    PairingView& v = open();
    ASSERT_FALSE(v.qrImage().isNull());
    // As the window manager of the app does: the window follows the content's size.
    v.resize(v.sizeHint());
    // Lets the layout follow the new size before the window is grabbed; the QR code has to be
    // drawn in full to be readable.
    settle();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("pairing.png"));
    ASSERT_TRUE(v.grab().save(file));

    QProcess zbar;
    // With --raw the output is the bare text without the symbol type in front, and -q keeps the
    // statistics out.
    zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    ASSERT_TRUE(zbar.waitForFinished(10000));
    // The exit code is also non-zero when the image was read but no code was found in it, so an
    // unreadable drawing stops the test here.
    ASSERT_EQ(zbar.exitCode(), 0) << zbar.readAllStandardError().toStdString();
    QByteArray out = zbar.readAllStandardOutput();
    // The reader ends its output with a line break that is not part of the code. Only that one
    // character is removed, so the rest is compared byte for byte.
    if (out.endsWith('\n')) out.chop(1);
    EXPECT_EQ(out.toStdString(), text);
}

}  // namespace
}  // namespace kivo::ui
