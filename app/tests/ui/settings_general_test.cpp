// The settings window's frame (status word, tabs) and its General tab over a real model on fakes.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>

#include "agent/hosts_helper.h"
#include "agent/login_item.h"
#include "screens_test_support.h"
#include "texts/strings_de.h"
#include "ui/components/pill_button.h"
#include "ui/components/text_block.h"
#include "ui/components/toggle_switch.h"
#include "ui/components/warn_box.h"
#include "ui/settings/devices_settings.h"
#include "ui/settings/general_settings.h"
#include "ui/settings/profile_section.h"
#include "ui/settings/profiles_settings.h"
#include "ui/settings/settings_view.h"
#include "ui/settings/tab_pill.h"

namespace kivo::ui {
namespace {

using app::ServiceStatus;
using app::test::FakeCore;
using app::test::qs;
using app::test::settle;
using app::test::TestModel;
using app::test::TestModelOptions;
using Tab = SettingsView::Tab;

// Tests script the fakes in t, open the window on a tab and read back what its page shows. Changes
// made to a fake later are not noticed by themselves: they need a refresh of the model, the helper
// or the login item, then settle() to let the view follow.
class SettingsTest : public ::testing::Test {
protected:
    // Works before open() as well as after it, but a running model sees the account only after
    // refresh().
    void withAccount() {
        t.core->script.hasAccount = true;
        t.core->addDevice({FakeCore::kSelfId, "Testrechner", app::Platform::linux});
    }
    SettingsView& open(Tab tab = Tab::general) {
        // A test may have started the model itself. A core or a start error shows that this has
        // happened, and a second start is then left out.
        if (!t->core() && !t->startError()) t.start();
        settle();
        // The callbacks read the fixture's members when they are called, so a test can flip
        // installed while the window is open.
        view = std::make_unique<SettingsView>(*t, tab, SettingsActions{[this] { ++pairings; }, [this] { return installed; }, {}, {}});
        view->show();
        settle();
        return *view;
    }
    // Fetched anew on each call, because a change of tab replaces the page.
    GeneralSettings& general() {
        EXPECT_NE(view->general(), nullptr);
        return *view->general();
    }
    // Gives the titles in the order of the buttons, so a comparison checks which buttons there are
    // and how they are arranged.
    std::vector<QString> buttonTitles() {
        std::vector<QString> titles;
        for (PillButton* b : general().helperButtons()) titles.push_back(b->text());
        return titles;
    }
    // The fake registry only holds the value. The helper has to read it again before the view can
    // show it.
    void helperStatus(ServiceStatus status) {
        t.registry.currentStatus = status;
        t->helper().refreshStatus();
        settle();
    }

    TestModel t{TestModelOptions{.withLock = false}};
    std::unique_ptr<SettingsView> view;
    bool installed = true;
    int pairings = 0;
};

// The block is active from the start, yet without an account the word speaks of pairing. Only once
// the account exists does the block decide between "Gesperrt" and "Frei".
TEST_F(SettingsTest, StatusWordFollowsAccountBeforeBlock) {
    t.core->script.block = {.active = true, .fullScreen = true};
    SettingsView& v = open();
    EXPECT_EQ(v.statusWord(), "Nicht gekoppelt");
    withAccount();
    t->refresh();
    settle();
    EXPECT_EQ(v.statusWord(), "Gesperrt");
    t.core->script.block = {};
    t->refresh();
    settle();
    EXPECT_EQ(v.statusWord(), "Frei");
}

// The custom mode set on the first profiles page serves as a marker: it is view state that was
// never saved, so finding it empty after the return proves the page was built anew.
TEST_F(SettingsTest, OpensOnTheGivenTabAndBuildsATabAnewWhenItIsShownAgain) {
    withAccount();
    t.core->addProfile({.id = "p1", .name = "Fokus", .deviceIds = {FakeCore::kSelfId}});
    SettingsView& v = open(Tab::profiles);
    EXPECT_EQ(v.tab(), Tab::profiles);
    EXPECT_TRUE(v.pill(Tab::profiles)->isSelected());
    EXPECT_FALSE(v.pill(Tab::general)->isSelected());
    EXPECT_EQ(v.pill(Tab::devices)->text(), "GERÄTE");
    ASSERT_NE(v.profiles(), nullptr);
    v.profiles()->section("p1")->setCustom(true);
    EXPECT_TRUE(v.profiles()->customMode().contains("p1"));

    QTest::mouseClick(v.pill(Tab::devices), Qt::LeftButton);
    EXPECT_EQ(v.tab(), Tab::devices);
    ASSERT_NE(v.devices(), nullptr);
    EXPECT_EQ(v.profiles(), nullptr);
    QTest::mouseClick(v.pill(Tab::profiles), Qt::LeftButton);
    ASSERT_NE(v.profiles(), nullptr);
    EXPECT_TRUE(v.profiles()->customMode().isEmpty());
}

TEST_F(SettingsTest, AChangeOfTabDropsAPendingConfirmationWithoutRunningIt) {
    withAccount();
    t.core->addDevice({"phone", "Annas iPhone", app::Platform::ios});
    SettingsView& v = open(Tab::devices);
    QTest::mouseClick(v.devices()->removeButton("phone"), Qt::LeftButton);
    // A QPointer turns null when its object is destroyed, so the test can see that the box is gone
    // without touching a dead pointer.
    QPointer<QMessageBox> box = v.devices()->removeBox();
    ASSERT_FALSE(box.isNull());
    v.showTab(Tab::general);
    settle();
    EXPECT_TRUE(box.isNull());
    // Closing the box must not count as an answer: the device stays.
    EXPECT_EQ(t.core->count("removeDevice"), 0);
}

// Walks one open page through the statuses, so it also shows that buttons from the previous status
// go away. Waiting for approval is the only case with two buttons, since the helper can then be
// approved or removed.
TEST_F(SettingsTest, HelperStatusTextsAndButtons) {
    struct Case {
        ServiceStatus status;
        const char* text;
        std::vector<QString> buttons;
    };
    const QString setUp = qs(texts::helperSetUpButton), approval = qs(texts::helperShowApprovalButton),
                  remove = qs(texts::helperRemoveButton);
    const Case cases[] = {
        {ServiceStatus::notRegistered, "Nicht eingerichtet", {setUp}},
        {ServiceStatus::enabled, "Eingerichtet", {remove}},
        {ServiceStatus::requiresApproval, "Wartet auf Freigabe durch einen Administrator", {approval, remove}},
        {ServiceStatus::notFound, "Nicht gefunden", {setUp}},
        {ServiceStatus::unknown, "Unbekannt", {setUp}},
    };
    open();
    for (const Case& c : cases) {
        helperStatus(c.status);
        EXPECT_EQ(general().helperStatus(), c.text);
        EXPECT_EQ(buttonTitles(), c.buttons) << c.text;
    }
    // 7 matches none of the statuses in the table, so the text must fall back instead of coming
    // out empty.
    EXPECT_EQ(GeneralSettings::helperStatusText(static_cast<ServiceStatus>(7), false), "Unbekannt");
}

// Everything is scripted before open(): the helper is enabled, the block has a host to write, and
// the first call on the transport returns an error. The failed write thus happens while the model
// starts.
TEST_F(SettingsTest, AnEnabledHelperThatFailedToWriteSaysSoWithItsError) {
    withAccount();
    t.registry.currentStatus = ServiceStatus::enabled;
    t.transport.callResults = {std::string("Helfer antwortet nicht.")};
    t.core->script.block = {.active = true, .hosts = {"example.com"}};
    open();
    // Checks the model first, so that a failure further down points to the view.
    ASSERT_TRUE(t->helper().hasWriteError());
    EXPECT_EQ(general().helperStatus(), "Eingerichtet, Fehler beim Schreiben");
    ASSERT_NE(general().helperError(), nullptr);
    EXPECT_EQ(general().helperError()->text(), "Helfer antwortet nicht.");
}

// A block of the screen or of apps alone lists no hosts, so the helper may go. With a host listed
// the button is disabled, and it comes back as soon as the block ends.
TEST_F(SettingsTest, RemovingTheHelperIsRefusedOnlyWhileABlockHoldsWebsites) {
    withAccount();
    t.registry.currentStatus = ServiceStatus::enabled;
    open();
    EXPECT_TRUE(general().removeButton()->isEnabled());
    t.core->script.block = {.active = true, .fullScreen = true, .apps = {"firefox"}};
    t->refresh();
    settle();
    EXPECT_TRUE(general().removeButton()->isEnabled());
    t.core->script.block = {.active = true, .domains = {"example.com"}, .hosts = {"example.com"}};
    t->refresh();
    settle();
    EXPECT_FALSE(general().removeButton()->isEnabled());
    t.core->script.block = {};
    t->refresh();
    settle();
    EXPECT_TRUE(general().removeButton()->isEnabled());
}

// Follows the helper through a full round: set up calls the registry once and gives
// "Eingerichtet", remove calls it once and returns to "Nicht eingerichtet".
TEST_F(SettingsTest, HelperButtonsSetUpShowTheApprovalAndRemove) {
    open();
    QTest::mouseClick(general().setUpButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(t.registry.registerCalls, 1);
    EXPECT_EQ(general().helperStatus(), "Eingerichtet");

    QTest::mouseClick(general().removeButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(t.registry.unregisterCalls, 1);
    EXPECT_EQ(general().helperStatus(), "Nicht eingerichtet");

    // The round above does not lead to this status, so it is set by hand to bring up the approval
    // button.
    helperStatus(ServiceStatus::requiresApproval);
    QTest::mouseClick(general().approvalButton(), Qt::LeftButton);
    QMessageBox* box = general().approvalBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), "Website-Helfer freigeben");
    EXPECT_TRUE(box->text().contains("systemctl unmask com.tarnholm.kivo.mac.helper.socket"));
    // Any way of closing will do here. What matters is that the page then forgets its box, so
    // approvalBox() is null again.
    box->buttons().first()->click();
    settle();
    EXPECT_EQ(general().approvalBox(), nullptr);
}

TEST_F(SettingsTest, LoginToggleIsOnOnlyWhenEnabledAndShowsWhatTheItemReads) {
    open();
    ToggleSwitch* toggle = general().loginToggle();
    EXPECT_FALSE(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    settle();
    EXPECT_EQ(t->loginItem().status(), ServiceStatus::enabled);
    EXPECT_TRUE(toggle->isChecked());

    // Switched off in the desktop's startup settings: waits for approval, the switch shows off.
    QFile file(t.autostartDir + QStringLiteral("/com.tarnholm.kivo.mac.agent.desktop"));
    // Appending keeps the file that the login item wrote when it was switched on. In an autostart
    // entry, Hidden=true means that the desktop does not start it.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    file.close();
    // The file was changed without the login item, so it has to read it again. The status is then
    // no longer enabled, and the switch goes off although the file still exists.
    t->loginItem().refresh();
    settle();
    ASSERT_EQ(t->loginItem().status(), ServiceStatus::requiresApproval);
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(SettingsTest, LoginErrorLineAndNotInstalledWarning) {
    installed = false;
    open();
    ASSERT_NE(general().notInstalledBox(), nullptr);
    EXPECT_EQ(general().notInstalledBox()->text(), qs(texts::generalNotInstalled));
    EXPECT_EQ(general().loginError(), nullptr);
    // Switching off with no file: the login item's error shows as the card's error line.
    t->loginItem().setEnabled(false);
    settle();
    ASSERT_NE(general().loginError(), nullptr);
    EXPECT_EQ(general().loginError()->text(), QString::fromStdString(*t->loginItem().lastError()));
    installed = true;
    // Asks the installed callback again, so the warning goes away in the open window.
    general().sync();
    EXPECT_EQ(general().notInstalledBox(), nullptr);
}

// Each event replaces the row's text: an error is shown as it came, a ready listener with its port
// if it has one. The box about the local network depends on the denied flag and not on the error,
// so the failed state without it shows none.
TEST_F(SettingsTest, ReceptionRowFollowsTheListener) {
    open();
    ASSERT_TRUE(general().showsReceptionRow());
    EXPECT_EQ(general().receptionText(), "Startet …");
    app::test::listener(t, app::ListenerEvent::State::failed, "Adresse belegt");
    EXPECT_EQ(general().receptionText(), "Adresse belegt");
    EXPECT_EQ(general().localNetworkBox(), nullptr);
    app::test::listener(t, app::ListenerEvent::State::ready, {}, false, 50505);
    EXPECT_EQ(general().receptionText(), "Bereit (Port 50505)");
    app::test::listener(t, app::ListenerEvent::State::ready, {}, false, std::nullopt);
    EXPECT_EQ(general().receptionText(), "Bereit");
    app::test::listener(t, app::ListenerEvent::State::waiting, "verweigert", true);
    ASSERT_NE(general().localNetworkBox(), nullptr);
    EXPECT_EQ(general().localNetworkBox()->text(), qs(texts::generalLocalNetworkDenied));
}

TEST_F(SettingsTest, WithoutALanServiceTheWlanCardHasOnlyItsLabelAndDescription) {
    t.options.coreError = std::make_exception_ptr(std::runtime_error("kaputt"));
    // Started here with the scripted error, so open() finds a start error and does not start
    // again.
    t.start();
    open();
    EXPECT_EQ(t->lan(), nullptr);
    EXPECT_FALSE(general().showsReceptionRow());
    EXPECT_EQ(general().localNetworkBox(), nullptr);
}

}  // namespace
}  // namespace kivo::ui
