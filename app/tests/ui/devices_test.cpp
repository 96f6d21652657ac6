// The Devices tab over a real model on fakes: this computer's name, the device rows with their last
// error, the pair button, and the two confirmations.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "core_error.h"
#include "user_message.h"
#include "screens_test_support.h"
#include "texts/strings_de.h"
#include "ui/components/pill_button.h"
#include "ui/components/warn_box.h"
#include "ui/settings/devices_settings.h"

namespace kivo::ui {
namespace {

using app::test::FakeCore;
using app::test::qs;
using app::test::settle;
using app::test::TestModel;
using app::test::TestModelOptions;

// Drives the Devices settings view with real clicks over an AppModel whose core is a fake. A test
// first scripts the core (account, devices, peers, a running block or a failure), then calls
// open(), which starts the model and shows the view. Clicks and confirmations then run through the
// model into the fake core, and the test checks both the calls counted there and what the view
// shows afterwards. Since refreshes are queued, settle() has to run between a change and the check
// of its effect.
class DevicesTest : public ::testing::Test {
protected:
    // Call before open(), so that the account and this computer's own entry are there when the
    // model starts. That entry must never show up as a row.
    void withAccount() {
        t.core->script.hasAccount = true;
        // The account's name for this computer differs from the host's.
        t.core->addDevice({FakeCore::kSelfId, "Arbeitsrechner", app::Platform::linux});
    }
    // The first settle() lets the model's queued start work finish before the view is built on it,
    // the second lets the shown view catch up. The reference stays valid until the fixture is
    // destroyed or open() runs again.
    DevicesSettings& open() {
        t.start();
        settle();
        // The first action only counts, so no pairing window opens; the second supplies the host
        // name used when there is no account.
        view = std::make_unique<DevicesSettings>(*t, DevicesActions{[this] { ++pairings; }, [] { return std::string("werkbank"); }});
        view->show();
        settle();
        return *view;
    }
    // Clicks the button of the given role in an open confirmation.
    static void answer(QMessageBox* box, const char* which) {
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(box->isVisible());
        auto* button = box->findChild<QPushButton*>(QString::fromLatin1(which));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    TestModel t{TestModelOptions{.withLock = false}};
    // Declared after the model and so destroyed before it, while the model it refers to still
    // exists.
    std::unique_ptr<DevicesSettings> view;
    int pairings = 0;
};

TEST_F(DevicesTest, WithoutOtherDevicesOnlyThisComputerAndThePairButton) {
    withAccount();
    DevicesSettings& v = open();
    // The account's name wins over the host name "werkbank".
    EXPECT_EQ(v.thisComputerName(), "Arbeitsrechner");
    EXPECT_TRUE(v.rowIds().empty());
    ASSERT_NE(v.unpairCard(), nullptr);
    QTest::mouseClick(v.pairButton(), Qt::LeftButton);
    EXPECT_EQ(pairings, 1);
}

TEST_F(DevicesTest, WithoutAccountThereIsNoUnpairCardAndTheHostNameStandsIn) {
    DevicesSettings& v = open();
    EXPECT_EQ(v.unpairCard(), nullptr);
    EXPECT_EQ(v.thisComputerName(), "werkbank");
    EXPECT_FALSE(v.pairButton()->isHidden());
}

TEST_F(DevicesTest, RowsListTheOtherDevicesWithTheirLastError) {
    withAccount();
    t.core->addDevice({"phone", "Annas iPhone", app::Platform::ios});
    t.core->addDevice({"mac", "Büro", app::Platform::macos});
    t.core->script.peers = {{.deviceId = "mac", .name = "Büro", .platform = app::Platform::macos, .listens = true,
                             .lastError = "Verbindung abgebrochen"}};
    DevicesSettings& v = open();
    // In the order they were added, with this computer's own entry left out.
    EXPECT_EQ(v.rowIds(), (std::vector<std::string>{"phone", "mac"}));
    EXPECT_EQ(v.rowError("mac"), "Verbindung abgebrochen");
    // The phone has no peer entry at all, which must read as an empty error and not borrow the one
    // of the other device.
    EXPECT_EQ(v.rowError("phone"), "");
}

TEST_F(DevicesTest, WhileABlockRunsUnpairingIsRefusedButRemovingIsNot) {
    withAccount();
    t.core->addDevice({"phone", "Annas iPhone", app::Platform::ios});
    // Set before open(), so the view is built while the block is already running.
    t.core->script.block = {.active = true, .fullScreen = true};
    DevicesSettings& v = open();
    EXPECT_FALSE(v.unpairButton()->isEnabled());
    EXPECT_EQ(v.unpairText(), qs(texts::devicesUnpairBlocked));
    EXPECT_TRUE(v.removeButton("phone")->isEnabled());
    t.core->script.block = {};
    // Changing the script alone tells nobody; refresh() makes the model read the core again, and
    // settle() delivers the change to the view.
    t->refresh();
    settle();
    EXPECT_TRUE(v.unpairButton()->isEnabled());
    EXPECT_EQ(v.unpairText(),
              "Der Computer wird von deinen Geräten getrennt. Profile und Verlauf auf diesem Computer werden gelöscht, "
              "das iPhone behält alles.");
}

TEST_F(DevicesTest, ConfirmedRemovalRemovesTheDevice) {
    withAccount();
    t.core->addDevice({"phone", "Annas iPhone", app::Platform::ios});
    DevicesSettings& v = open();
    // The click returns while the confirmation is open, so the box must not block in a nested
    // event loop; otherwise the test could not answer it.
    QTest::mouseClick(v.removeButton("phone"), Qt::LeftButton);
    QMessageBox* box = v.removeBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Annas iPhone entfernen?");
    EXPECT_EQ(box->informativeText(), "Das Gerät bekommt keine Profile und Sperren mehr von diesem Computer.");
    // The view remembers which device the open box is about, and must forget it on either answer.
    ASSERT_TRUE(v.removeTarget().has_value());
    answer(box, "confirm");
    EXPECT_EQ(t.core->count("removeDevice"), 1);
    EXPECT_TRUE(v.rowIds().empty());
    EXPECT_FALSE(v.removeTarget().has_value());
    EXPECT_EQ(v.removeBox(), nullptr);
}

TEST_F(DevicesTest, CancelledRemovalRunsNothing) {
    withAccount();
    t.core->addDevice({"phone", "Annas iPhone", app::Platform::ios});
    DevicesSettings& v = open();
    QTest::mouseClick(v.removeButton("phone"), Qt::LeftButton);
    answer(v.removeBox(), "cancel");
    // Checked at the core, so a removal that started and merely left the row in place would still
    // be noticed.
    EXPECT_EQ(t.core->count("removeDevice"), 0);
    EXPECT_FALSE(v.removeTarget().has_value());
    EXPECT_EQ(v.rowIds(), (std::vector<std::string>{"phone"}));
}

TEST_F(DevicesTest, ARefusedRemovalClosesTheBoxKeepsTheDeviceAndShowsTheNotice) {
    withAccount();
    t.core->addDevice({"phone", "Annas iPhone", app::Platform::ios});
    // Makes the core refuse the call, so the error has to travel through the model and come out as
    // its notice.
    t.core->fail("removeDevice", app::CoreError::NotFound());
    DevicesSettings& v = open();
    QTest::mouseClick(v.removeButton("phone"), Qt::LeftButton);
    answer(v.removeBox(), "confirm");
    EXPECT_EQ(v.removeBox(), nullptr);
    EXPECT_EQ(v.rowIds(), (std::vector<std::string>{"phone"}));
    ASSERT_TRUE(t->notice().has_value());
    ASSERT_NE(v.noticeBox(), nullptr);
    EXPECT_EQ(v.noticeBox()->text(), QString::fromStdString(*t->notice()));
    // Compares with the message made from the same error, so a new wording does not break this
    // test.
    EXPECT_EQ(t->notice(), app::userMessage(std::make_exception_ptr(app::CoreError::NotFound())));
}

TEST_F(DevicesTest, ConfirmedUnpairingLeavesTheAccount) {
    withAccount();
    t.core->addDevice({"phone", "Annas iPhone", app::Platform::ios});
    DevicesSettings& v = open();
    QTest::mouseClick(v.unpairButton(), Qt::LeftButton);
    QMessageBox* box = v.unpairBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Diesen Computer entkoppeln?");
    EXPECT_EQ(box->informativeText(),
              "Profile und Verlauf auf diesem Computer werden gelöscht. Zum erneuten Koppeln den QR-Code wieder mit "
              "dem iPhone scannen.");
    answer(box, "confirm");
    EXPECT_EQ(t.core->count("leaveAccount"), 1);
    // The model itself has to lose the account; the view's missing card and empty rows follow from
    // that.
    EXPECT_FALSE(t->hasAccount());
    EXPECT_EQ(v.unpairCard(), nullptr);
    EXPECT_TRUE(v.rowIds().empty());
}

TEST_F(DevicesTest, CancelledUnpairingRunsNothing) {
    withAccount();
    DevicesSettings& v = open();
    QTest::mouseClick(v.unpairButton(), Qt::LeftButton);
    answer(v.unpairBox(), "cancel");
    EXPECT_EQ(t.core->count("leaveAccount"), 0);
    // The card exists only with an account, so its presence shows that the computer is still
    // paired.
    EXPECT_NE(v.unpairCard(), nullptr);
}

}  // namespace
}  // namespace kivo::ui
