// The Profiles tab over a real model on fakes and a scripted app chooser: the empty states, what a
// card shows, and every edit with its save count, refusals and notices.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "core_error.h"
#include "fake_desktop_entries.h"
#include "screens_test_support.h"
#include "texts/strings_de.h"
#include "ui/components/pill_button.h"
#include "ui/components/pill_field.h"
#include "ui/components/pill_segment.h"
#include "ui/components/text_block.h"
#include "ui/components/toggle_switch.h"
#include "ui/settings/app_picker.h"
#include "ui/settings/desktop_app_picker.h"
#include "ui/settings/profile_section.h"
#include "ui/settings/profiles_settings.h"
#include "user_message.h"

namespace kivo::ui {
namespace {

using app::test::fakeEntry;
using app::test::FakeCore;
using app::test::qs;
using app::test::settle;
using app::test::TestModel;
using app::test::TestModelOptions;

// Answers each choose() with the next scripted choice (none = cancelled).
class FakeAppPicker final : public AppPicker {
public:
    // One answer is used up per choose(), and std::nullopt stands for a cancelled chooser. The
    // front is taken without a check, so a test must queue at least as many answers as it opens
    // the chooser.
    std::deque<std::optional<std::vector<app::DesktopEntry>>> answers;
    int calls = 0;
    std::optional<std::vector<app::DesktopEntry>> choose(QWidget*) override {
        ++calls;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// A profile counts as being on this computer when its deviceIds hold this id, which withAccount()
// also registers as a device.
const std::string kSelf = FakeCore::kSelfId;

// A file manager of the user's own making: the user's entry says FileManager, which makes nothing
// part of the desktop.
app::DesktopEntry myFiles() {
    // Shares its category with org.gnome.Nautilus from open(), which is refused as exempt.
    // Together the two show that the category alone does not exempt an app.
    return app::test::asUserEntry(fakeEntry("my-files", "Meine Dateien", {"/usr/bin/game"}, {"FileManager"}));
}

// A test first scripts the fake core, then calls open(), which starts the model and shows the tab.
// Edits are made through real clicks and keys, and their effects run as queued work, so settle()
// has to come before anything is read back. Results are checked on three sides: the calls counted
// by the core, the profile the model holds, and what the card shows.
class ProfilesTest : public ::testing::Test {
protected:
    // Called before open(), so the first load already finds the account. The phone is there so
    // that a profile can belong to another device only.
    void withAccount() {
        t.core->script.hasAccount = true;
        t.core->addDevice({kSelf, "Testrechner", app::Platform::linux});
        t.core->addDevice({"phone", "Annas iPhone", app::Platform::ios});
    }
    // The order matters: the entries must be in place before the view receives them, and the model
    // must have started and settled before the view is built over it.
    ProfilesSettings& open() {
        t.entries = app::test::fakeDesktopEntries({fakeEntry("firefox", "Firefox"), fakeEntry("org.gnome.Nautilus", "Dateien", {}, {"FileManager"}),
                                                   fakeEntry("com.tarnholm.kivo.mac", "kivo"), fakeEntry("code", "Code"),
                                                   myFiles()});
        t.start();
        settle();
        view = std::make_unique<ProfilesSettings>(*t, picker, t.entries, ProfilesActions{[this] { ++pairings; }});
        view->show();
        settle();
        // Drops what was recorded while starting, so saves() counts only the edits the test itself
        // makes.
        t.core->clearCalls();
        return *view;
    }
    // Looks the section up by profile id on every call, so a test need not hold a pointer across a
    // save or refresh.
    ProfileSection& card(const std::string& id) {
        ProfileSection* s = view->section(id);
        EXPECT_NE(s, nullptr) << id;
        return *s;
    }
    // Counts attempts, not successes: a call that fail() makes throw is counted too, as the
    // refused saves below expect 1.
    int saves() const { return t.core->count("upsertProfile"); }
    // The segment is one widget with several parts, so the click has to hit the centre of the
    // wanted part. Index 0 is the whole screen, index 1 apps and websites. A null segment ends
    // only this helper, not the calling test.
    static void pick(PillSegment* segment, int index) {
        ASSERT_NE(segment, nullptr);
        QTest::mouseClick(segment, Qt::LeftButton, {}, segment->segmentRect(index).center().toPoint());
        settle();
    }

    TestModel t{TestModelOptions{.withLock = false}};
    FakeAppPicker picker;
    // Declared after the model and the picker, so it is destroyed before them and never outlives
    // what it was built on.
    std::unique_ptr<ProfilesSettings> view;
    int pairings = 0;
};

TEST_F(ProfilesTest, EmptyStatesWithAndWithoutAccount) {
    // Without an account the empty state shows whatever the configuration holds.
    t.core->addProfile({.id = "p1", .name = "Fokus", .deviceIds = {kSelf}});
    ProfilesSettings& v = open();
    EXPECT_TRUE(v.showsEmptyState());
    EXPECT_EQ(v.emptyText(), "Koppel diesen Computer mit deinem iPhone. Profile legst du in kivo auf dem iPhone an.");
    ASSERT_NE(v.emptyPairButton(), nullptr);
    QTest::mouseClick(v.emptyPairButton(), Qt::LeftButton);
    EXPECT_EQ(pairings, 1);

    // Pairing is now done and the same view has to follow on refresh: the text loses its first
    // sentence and the pair button goes.
    t.core->script.hasAccount = true;
    // The profile from the start of the test must go too, since with an account it would get a
    // card and the empty state would not show.
    t.core->script.config.profiles.clear();
    t->refresh();
    settle();
    EXPECT_TRUE(v.showsEmptyState());
    EXPECT_EQ(v.emptyText(), "Profile legst du in kivo auf dem iPhone an.");
    EXPECT_EQ(v.emptyPairButton(), nullptr);
}

// The order comes from the configuration, but the widgets belong to the profile ids: a reordering
// moves the existing cards instead of building new ones.
TEST_F(ProfilesTest, CardsFollowTheConfigurationsOrderAndKeepTheirField) {
    withAccount();
    t.core->addProfile({.id = "a", .name = "Fokus", .deviceIds = {kSelf}});
    t.core->addProfile({.id = "b", .name = "Schlaf", .deviceIds = {"phone"}});
    ProfilesSettings& v = open();
    ASSERT_EQ(v.sections().size(), 2u);
    EXPECT_EQ(v.sections()[0]->profileId(), "a");
    // Profile "a" lists nothing and so starts on the whole screen. This switches its card to apps
    // and websites, where there is a website field to type into.
    card("a").setCustom(true);
    card("a").domainField()->setText("halb.getippt");
    // Kept to compare identities later. Finding the same pointer at index 1 proves that the card
    // was moved, which is why the half-typed text survives.
    ProfileSection* a = &card("a");

    // Changes the core's configuration behind the model's back, so the new order arrives only with
    // the refresh.
    std::swap(t.core->script.config.profiles[0], t.core->script.config.profiles[1]);
    t->refresh();
    settle();
    ASSERT_EQ(v.sections().size(), 2u);
    EXPECT_EQ(v.sections()[0]->profileId(), "b");
    EXPECT_EQ(v.sections()[1], a);
    EXPECT_EQ(a->domainField()->text(), "halb.getippt");
}

TEST_F(ProfilesTest, AProfileNotOnThisComputerShowsOnlyItsHeaderAndTheSwitch) {
    withAccount();
    // The profile does list an app, which shows that the missing lists follow from the device and
    // not from empty content.
    t.core->addProfile({.id = "p", .name = "Schlaf", .deviceIds = {"phone"}, .apps = {"firefox"}});
    open();
    ProfileSection& c = card("p");
    EXPECT_FALSE(c.toggle()->isChecked());
    EXPECT_EQ(c.segment(), nullptr);
    EXPECT_EQ(c.appList(), nullptr);
    EXPECT_EQ(c.websiteList(), nullptr);
    EXPECT_EQ(c.wholeScreenNote(), nullptr);
    EXPECT_FALSE(c.showsActiveBadge());
    EXPECT_EQ(c.runningWarning(), nullptr);
}

// Both profiles run, so both get the badge and the border. The warning is tied to the switch being
// off: only for "elsewhere" would turning it on lock this computer at once.
TEST_F(ProfilesTest, RunningProfilesAreMarkedAndWarnOnlyWhenNotHere) {
    withAccount();
    t.core->addProfile({.id = "elsewhere", .name = "Schlaf", .deviceIds = {"phone"}});
    t.core->addProfile({.id = "here", .name = "Fokus", .deviceIds = {kSelf}});
    t.core->activate("elsewhere", 1'700'000'000);
    t.core->activate("here", 1'700'000'000);
    open();
    EXPECT_TRUE(card("elsewhere").showsActiveBadge());
    EXPECT_TRUE(card("elsewhere").hasBorder());
    ASSERT_NE(card("elsewhere").runningWarning(), nullptr);
    EXPECT_EQ(card("elsewhere").runningWarning()->text(), "Läuft gerade – einschalten sperrt diesen Computer sofort.");
    EXPECT_TRUE(card("here").showsActiveBadge());
    EXPECT_TRUE(card("here").hasBorder());
    EXPECT_EQ(card("here").runningWarning(), nullptr);
}

// A stored profile means the whole screen when both its lists are empty. Picking apps and websites
// with nothing listed therefore leaves nothing to store, and the choice lives in the view alone
// until an entry is added.
TEST_F(ProfilesTest, WholeScreenToAppsAndWebsitesSavesNothingAndShowsTheHint) {
    withAccount();
    t.core->addProfile({.id = "p", .name = "Fokus", .deviceIds = {kSelf}});
    open();
    ProfileSection& c = card("p");
    ASSERT_NE(c.segment(), nullptr);
    EXPECT_EQ(c.segment()->selectedIndex(), 0);
    ASSERT_NE(c.wholeScreenNote(), nullptr);
    EXPECT_EQ(c.wholeScreenNote()->text(), "Der Computer zeigt „Hol deinen vop“, bis du den vop scannst.");
    EXPECT_EQ(c.appList(), nullptr);

    pick(c.segment(), 1);
    EXPECT_EQ(saves(), 0);
    EXPECT_EQ(c.segment()->selectedIndex(), 1);
    EXPECT_NE(c.appList(), nullptr);
    EXPECT_NE(c.websiteList(), nullptr);
    ASSERT_NE(c.wholeScreenHint(), nullptr);
    EXPECT_EQ(c.wholeScreenNote(), nullptr);

    // Back to the whole screen with both lists empty: still nothing saved.
    pick(c.segment(), 0);
    EXPECT_EQ(saves(), 0);
    EXPECT_EQ(c.segment()->selectedIndex(), 0);
}

// Going back to the whole screen means emptying the lists. Both must go in a single upsert, so
// saves() is 1 and not 2, and the other fields, checked by the name, must come through unchanged.
TEST_F(ProfilesTest, WholeScreenWithEntriesSavesOnceWithBothListsEmptied) {
    withAccount();
    t.core->addProfile({.id = "p", .name = "Fokus", .deviceIds = {kSelf}, .apps = {"firefox"}, .domains = {"example.com"}});
    open();
    ProfileSection& c = card("p");
    EXPECT_EQ(c.segment()->selectedIndex(), 1);
    pick(c.segment(), 0);
    EXPECT_EQ(saves(), 1);
    const app::Profile stored = *t->profile("p");
    EXPECT_TRUE(stored.apps.empty());
    EXPECT_TRUE(stored.domains.empty());
    EXPECT_EQ(stored.name, "Fokus");
    EXPECT_EQ(card("p").segment()->selectedIndex(), 0);
}

// Traced: {firefox, firefox, code} becomes {code} with one click and one save, then {} with the
// second. Empty lists alone would read as the whole screen, so the selected index 1 at the end has
// to come from the view's own state.
TEST_F(ProfilesTest, RemovingTheLastEntryKeepsAppsAndWebsitesWithTheHint) {
    withAccount();
    t.core->addProfile({.id = "p", .name = "Fokus", .deviceIds = {kSelf}, .apps = {"firefox", "firefox", "code"}});
    open();
    ProfileSection& c = card("p");
    EXPECT_EQ(c.appNames(), (QStringList{"Firefox", "Firefox", "Code"}));
    // Every equal entry goes; the rest keeps its order.
    QTest::mouseClick(c.removeAppButton("firefox"), Qt::LeftButton);
    settle();
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(t->profile("p")->apps, (std::vector<std::string>{"code"}));
    // "code" is still listed and decides the mode by itself, so the view has nothing to remember
    // for this profile yet.
    EXPECT_EQ(view->customMode().contains("p"), false);

    QTest::mouseClick(card("p").removeAppButton("code"), Qt::LeftButton);
    settle();
    EXPECT_EQ(saves(), 2);
    EXPECT_TRUE(t->profile("p")->apps.empty());
    EXPECT_EQ(card("p").segment()->selectedIndex(), 1);
    EXPECT_NE(card("p").wholeScreenHint(), nullptr);
}

TEST_F(ProfilesTest, AnAppNotInstalledIsShownByItsId) {
    withAccount();
    // No entry in open() has this id, so there is no name to look up and the row falls back to the
    // id as stored.
    t.core->addProfile({.id = "p", .name = "Fokus", .deviceIds = {kSelf}, .apps = {"org.example.Gone"}});
    open();
    EXPECT_EQ(card("p").appNames(), (QStringList{"org.example.Gone"}));
}

// The first answer brings only "firefox", which is already listed, and the second is a cancelled
// chooser. Both clicks do reach the chooser, as calls shows, but neither changes the list, so the
// core is not called.
TEST_F(ProfilesTest, ChoosingOnlyListedAppsSavesNothingAndACancelledChooserNeither) {
    withAccount();
    t.core->addProfile({.id = "p", .name = "Fokus", .deviceIds = {kSelf}, .apps = {"firefox"}});
    open();
    picker.answers = {std::vector<app::DesktopEntry>{fakeEntry("firefox", "Firefox")}, std::nullopt};
    QTest::mouseClick(card("p").addAppButton(), Qt::LeftButton);
    settle();
    QTest::mouseClick(card("p").addAppButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(picker.calls, 2);
    EXPECT_EQ(saves(), 0);
}

// Of the three choices only "code" passes: {firefox} becomes {firefox, code}. The refused ones are
// skipped without stopping the rest, and the accepted ones are saved together, not one by one.
TEST_F(ProfilesTest, ExemptAppsAreRefusedTheOthersAddedWithOneSave) {
    withAccount();
    t.core->addProfile({.id = "p", .name = "Fokus", .deviceIds = {kSelf}, .apps = {"firefox"}});
    open();
    picker.answers = {std::vector<app::DesktopEntry>{fakeEntry("com.tarnholm.kivo.mac", "kivo"), fakeEntry("code", "Code"),
                                                     fakeEntry("org.gnome.Nautilus", "Dateien", {}, {"FileManager"})}};
    QTest::mouseClick(card("p").addAppButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(t->profile("p")->apps, (std::vector<std::string>{"firefox", "code"}));
    // The last refusal's notice stays.
    EXPECT_EQ(t->notice(), "Dateien kann kivo nicht sperren.");
}

// The counterpart to the refusal of org.gnome.Nautilus: the category is the same, but the entry is
// the user's, so it is saved and no notice appears.
TEST_F(ProfilesTest, AUsersOwnEntryInFileManagerIsAddedLikeAnyApp) {
    withAccount();
    t.core->addProfile({.id = "p", .name = "Fokus", .deviceIds = {kSelf}, .apps = {"firefox"}});
    open();
    picker.answers = {std::vector<app::DesktopEntry>{myFiles()}};
    QTest::mouseClick(card("p").addAppButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(t->profile("p")->apps, (std::vector<std::string>{"firefox", "my-files"}));
    EXPECT_FALSE(t->notice().has_value());
}

// Two notices compete here. Refusing kivo sets the first, then the save for "code" fails and its
// message takes over, so the user reads why nothing was added. The card shows the profile as the
// model holds it, so "Code" does not appear.
TEST_F(ProfilesTest, ARefusedSaveReplacesTheExemptNoticeAndTheListStays) {
    withAccount();
    t.core->addProfile({.id = "p", .name = "Fokus", .deviceIds = {kSelf}, .apps = {"firefox"}});
    t.core->activate("p", 1'700'000'000);
    open();
    t.core->fail("upsertProfile", app::CoreError::ProfileActive());
    picker.answers = {std::vector<app::DesktopEntry>{fakeEntry("com.tarnholm.kivo.mac", "kivo"), fakeEntry("code", "Code")}};
    QTest::mouseClick(card("p").addAppButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(t->notice(), app::userMessage(std::make_exception_ptr(app::CoreError::ProfileActive())));
    EXPECT_EQ(card("p").appNames(), (QStringList{"Firefox"}));
}

TEST_F(ProfilesTest, TheWebsiteFieldAddsNormalisedDomainsAndEmptiesAfterASave) {
    withAccount();
    t.core->addProfile({.id = "p", .name = "Fokus", .deviceIds = {kSelf}, .domains = {"example.com"}});
    open();
    PillField* field = card("p").domainField();
    field->setText("  https://www.News.example.org/a?b#c ");
    EXPECT_TRUE(field->button()->isEnabled());
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    settle();
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(t->profile("p")->domains, (std::vector<std::string>{"example.com", "news.example.org"}));
    EXPECT_EQ(card("p").domainField()->text(), "");

    // Already listed: the unchanged profile is saved and the field empties.
    field->setText("EXAMPLE.com");
    // Normalised to example.com, which is the first entry, so the list must not grow. Unlike the
    // app chooser, the field still saves, hence the count of 2. The field pointer dates from
    // before the first save, so the card must have kept its widget.
    QTest::mouseClick(field->button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(saves(), 2);
    EXPECT_EQ(t->profile("p")->domains, (std::vector<std::string>{"example.com", "news.example.org"}));
    EXPECT_EQ(field->text(), "");
}

// A disabled button does not stop the Return key, so the key's path has to check the input itself.
// Rejected text stays in the field for correcting, and no notice is raised.
TEST_F(ProfilesTest, InvalidWebsiteInputDisablesTheButtonAndReturnDoesNothing) {
    withAccount();
    t.core->addProfile({.id = "p", .name = "Fokus", .deviceIds = {kSelf}, .domains = {"example.com"}});
    open();
    PillField* field = card("p").domainField();
    EXPECT_FALSE(field->button()->isEnabled());
    // Typed text arrives through the field (keyClicks knows only ASCII).
    field->lineEdit()->insert(QStringLiteral("bücher"));
    EXPECT_FALSE(field->button()->isEnabled());
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    settle();
    EXPECT_EQ(saves(), 0);
    EXPECT_FALSE(t->notice().has_value());
    EXPECT_EQ(field->text(), "bücher");
    // The button follows the text on each change, so valid input enables it again without any save
    // in between.
    field->setText("buecher.de");
    EXPECT_TRUE(field->button()->isEnabled());
}

// The field is emptied only after a successful save. When the core refuses, the typed text stays
// for another try and the list keeps showing what is stored.
TEST_F(ProfilesTest, AFailedWebsiteSaveKeepsTheFieldAndShowsTheCoresText) {
    withAccount();
    t.core->addProfile({.id = "p", .name = "Fokus", .deviceIds = {kSelf}, .domains = {"example.com"}});
    open();
    t.core->fail("upsertProfile", app::CoreError::ProfileActive());
    PillField* field = card("p").domainField();
    field->setText("news.example.org");
    QTest::mouseClick(field->button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(field->text(), "news.example.org");
    EXPECT_EQ(t->notice(), app::userMessage(std::make_exception_ptr(app::CoreError::ProfileActive())));
    EXPECT_EQ(card("p").domainTexts(), (QStringList{"example.com"}));
}

// The same rule as for the last app: with both lists empty the card stays on apps and websites and
// shows the hint instead of jumping to the whole screen.
TEST_F(ProfilesTest, RemovingTheLastWebsiteKeepsAppsAndWebsites) {
    withAccount();
    t.core->addProfile({.id = "p", .name = "Fokus", .deviceIds = {kSelf}, .domains = {"example.com"}});
    open();
    QTest::mouseClick(card("p").removeDomainButton("example.com"), Qt::LeftButton);
    settle();
    EXPECT_EQ(saves(), 1);
    EXPECT_TRUE(t->profile("p")->domains.empty());
    EXPECT_EQ(card("p").segment()->selectedIndex(), 1);
    EXPECT_NE(card("p").wholeScreenHint(), nullptr);
}

// Switching "only" off would leave it without a device, so the model refuses before it calls the
// core, and the switch has to return to on. Switching "phone" on makes it two devices, which is
// saved once and brings up the card's content. The profile id "phone" merely happens to equal a
// device id.
TEST_F(ProfilesTest, TheSwitchGoesThroughTheModelWhichKeepsTheLastDevice) {
    withAccount();
    t.core->addProfile({.id = "only", .name = "Fokus", .deviceIds = {kSelf}});
    t.core->addProfile({.id = "phone", .name = "Schlaf", .deviceIds = {"phone"}});
    open();
    QTest::mouseClick(card("only").toggle(), Qt::LeftButton);
    settle();
    EXPECT_EQ(saves(), 0);
    EXPECT_TRUE(card("only").toggle()->isChecked());
    EXPECT_EQ(t->notice(), "Ein Profil braucht mindestens ein Gerät.");

    QTest::mouseClick(card("phone").toggle(), Qt::LeftButton);
    settle();
    EXPECT_EQ(saves(), 1);
    EXPECT_TRUE(card("phone").toggle()->isChecked());
    EXPECT_NE(card("phone").segment(), nullptr);
}

TEST_F(ProfilesTest, WithoutACoreNothingIsSavedOrReported) {
    // Must be set before start(), which is when the model tries to create its core.
    t.options.coreError = std::make_exception_ptr(std::runtime_error("kaputt"));
    t.start();
    settle();
    // The tab shows its empty state; a card built anyway saves nothing.
    QSet<QString> custom;
    const app::Profile p{.id = "p", .name = "Fokus", .deviceIds = {kSelf}, .domains = {"example.com"}};
    // Built directly, without the tab, with its own set for the custom mode. That way the edits
    // can be called on a card even though the tab would show none.
    ProfileSection section(*t, picker, t.entries, custom, p);
    section.removeDomain("example.com");
    section.domainField()->setText("news.example.org");
    section.addDomain();
    EXPECT_EQ(t.core->count("upsertProfile"), 0);
    EXPECT_FALSE(t->notice().has_value());
    // Nothing was saved, so the text stays, just as after a refused save.
    EXPECT_EQ(section.domainField()->text(), "news.example.org");
}

// Traced: Chat falls away because its first entry is the hidden copy, although a visible one
// follows. Game is offered once, under the name from its first entry. The Link entry is left out,
// and Code comes first in the result although it is last in the index.
TEST(DesktopAppPickerOffers, TheEntryTheDesktopShowsForEachId) {
    // The index keeps every folder's entry of an id; the chooser shows the first folder's, and only
    // when the desktop's menu would: a user's hidden copy removes an app here as there.
    app::DesktopEntry hiddenCopy = app::test::asUserEntry(fakeEntry("org.example.Chat", "Chat"));
    hiddenCopy.hidden = true;
    const app::DesktopEntryIndex index = app::test::fakeDesktopEntries({
        app::test::asUserEntry(fakeEntry("org.example.Game", "Mein Spiel")),
        hiddenCopy,
        fakeEntry("org.example.Game", "Spiel"),
        fakeEntry("org.example.Chat", "Chat"),
        fakeEntry("org.example.Url", "Link", {}, {}, true),
        fakeEntry("code", "Code"),
    });
    std::vector<std::pair<std::string, std::string>> offered;
    // Reduced to id and name, which is enough to tell which of two entries with the same id was
    // chosen.
    for (const app::DesktopEntry& e : DesktopAppPicker::offered(index)) offered.emplace_back(e.id, e.name);
    EXPECT_EQ(offered, (std::vector<std::pair<std::string, std::string>>{{"code", "Code"},
                                                                          {"org.example.Game", "Mein Spiel"}}));
}

}  // namespace
}  // namespace kivo::ui
