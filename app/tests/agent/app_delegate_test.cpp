// The app delegate in one process, over a model on fakes: the instance message parser, the move
// hook's schedule, the quit rule, the hand-over and the "show" request. The same code runs as real
// processes in lifecycle_process_test.cpp.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "agent/app_delegate.h"
#include "agent/app_model.h"
#include "agent/single_instance.h"
#include "agent/windows.h"
#include "platform/session_events.h"
#include "test_model.h"
#include "texts/strings_de.h"

namespace kivo::app {
namespace {

using namespace std::chrono_literals;

// Checks instance messages and process ids as plain tables, then drives an AppDelegate whose
// outside effects are replaced by recorders. Each delegate test builds its own DelegateFixture and
// calls launch() first. It then emits the signals of the single-instance object or the session
// events by hand, so no second process takes part. Results are read back from the recorded exit
// statuses and settings tabs, the model's state and the running file on disk.
TEST(InstanceMessage, ParseTable) {
    struct Case {
        std::string line;
        std::optional<InstanceMessage> message;
    };
    // Matching is exact in case and blanks, and "handover" counts only with its space. What
    // follows that space is kept as raw text, even when empty or signed; whether it is a number is
    // parseProcessId's question.
    const Case cases[] = {
        {"show", ShowMessage{}},
        {"handover 123", HandoverMessage{"123"}},
        {"handover ", HandoverMessage{""}},
        {"handover +123", HandoverMessage{"+123"}},
        {"show ", std::nullopt},
        {"Show", std::nullopt},
        {"handover", std::nullopt},
        {"", std::nullopt},
        {"quit", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseInstanceMessage(c.line), c.message) << "'" << c.line << "'";
    // The encoded form ends in a newline, while the lines parsed above carry none.
    EXPECT_EQ(encodeInstanceMessage(ShowMessage{}), "show\n");
    EXPECT_EQ(encodeInstanceMessage(HandoverMessage{"42"}), "handover 42\n");
}

TEST(InstanceMessage, ProcessIdTable) {
    struct Case {
        std::string text;
        std::optional<int32_t> pid;
    };
    // The whole text must be one decimal number with at most one sign. 2147483647 still fits, and
    // one more gives nullopt instead of wrapping or clamping. Zero and negative numbers parse too,
    // so a result is not yet a usable process id.
    const Case cases[] = {
        {"123", 123},
        {"+123", 123},
        {"-5", -5},
        {"0", 0},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"+-1", std::nullopt},
        {"1.0", std::nullopt},
        {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE: a digit, but not 0 to 9
    };
    for (const Case& c : cases) EXPECT_EQ(parseProcessId(c.text), c.pid) << "'" << c.text << "'";
}

class ScriptedSessionEvents final : public SessionEvents {};

// A delegate over a TestModel, with the single-instance rule on a private directory.
struct DelegateFixture {
    DelegateFixture() {
        AppDelegate::Parts parts;
        parts.instance.directory = runtime.path() + QStringLiteral("/kivo");
        parts.instance.ownIdentifier = std::optional<std::string>("com.example.kivo-test");
        auto events = std::make_unique<ScriptedSessionEvents>();
        // The move below empties the unique_ptr, so the address is kept here for emitting signals
        // later. It does not own the object.
        session = events.get();
        parts.sessionEvents = std::move(events);
        parts.watchSignals = false;
        parts.withTray = false;
        parts.windows = &windows;
        parts.launchedAsAgent = [] { return false; };
        // A real exit would end the test program. This one returns, so the delegate's code after
        // it still runs.
        parts.exitNow = [this](int status) { exits.push_back(status); };

        ViewFactories views;
        // Each call logs its tab, so the list also counts how often a settings window was built.
        // The label has no parent and the fixture keeps no pointer to it.
        views.windows.settings = [this](SettingsTab tab) -> QWidget* {
            settingsTabs.push_back(tab);
            return new QLabel(QStringLiteral("settings"));
        };
        delegate = std::make_unique<AppDelegate>(*model, std::move(views), std::move(parts));
    }

    // The scripted block reaches the model only through refresh(). A failed assertion here leaves
    // just this helper; the calling test runs on.
    void activateBlock() {
        model.core->script.block = DesktopBlock{.active = true, .fullScreen = false, .profileIds = {"p1"},
                                                .apps = {"org.example.app"}, .domains = {}, .hosts = {}};
        model->refresh();
        ASSERT_TRUE(model->block().active);
    }

    QTemporaryDir runtime;
    test::TestModel model{test::TestModelOptions{.withLock = false}};
    Windows windows;
    ScriptedSessionEvents* session = nullptr;
    std::vector<int> exits;
    std::vector<SettingsTab> settingsTabs;
    // Declared last so that it is destroyed first, while the model and windows it was given still
    // exist.
    std::unique_ptr<AppDelegate> delegate;
};

TEST(AppDelegate, LaunchStartsTheModel) {
    DelegateFixture f;
    f.delegate->launch();
    EXPECT_TRUE(f.delegate->singleInstance().listening()) << f.delegate->singleInstance().skippedReason().toStdString();
    EXPECT_NE(f.model->core(), nullptr);
    EXPECT_TRUE(f.exits.empty());
}

TEST(AppDelegate, QuitRuleRefusesDuringABlockUntilThePowerOffNotice) {
    DelegateFixture f;
    f.delegate->launch();
    EXPECT_TRUE(f.delegate->requestQuit()) << "no block: quitting is allowed";

    f.activateBlock();
    EXPECT_FALSE(f.delegate->requestQuit());
    ASSERT_TRUE(f.model->notice().has_value());
    EXPECT_EQ(*f.model->notice(), texts::quitRefusedNotice);

    // The block is still active, so the signal alone turns the refusal into permission. No event
    // loop runs in between: the model must be told within the emit.
    emit f.session->shuttingDown();
    EXPECT_TRUE(f.model->systemIsShuttingDown());
    EXPECT_TRUE(f.delegate->requestQuit());
}

TEST(AppDelegate, HandOverRemovesTheRunningFileAndEndsWithStatusZero) {
    DelegateFixture f;
    f.delegate->launch();
    f.activateBlock();
    const std::filesystem::path running = f.model->runningFilePath();
    // Without this check, the file's absence after the hand-over would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(running));

    emit f.delegate->singleInstance().handoverRequested(4242);
    // The braces make a list with one element, 0: exactly one exit.
    EXPECT_EQ(f.exits, std::vector<int>{0});
    EXPECT_TRUE(f.delegate->handingOver());
    EXPECT_FALSE(std::filesystem::exists(running));
    // Were the process still there, the quit rule would let it go.
    EXPECT_TRUE(f.delegate->requestQuit());
}

TEST(AppDelegate, HandOverWithoutARunningFileStillEnds) {
    DelegateFixture f;
    f.delegate->launch();
    // Unlike above, no block is activated first, and the exit must still come once with status 0.
    emit f.delegate->singleInstance().handoverRequested(4242);
    EXPECT_EQ(f.exits, std::vector<int>{0});
}

TEST(AppDelegate, ShowOpensTheSettingsOnTheGeneralTabOnce) {
    DelegateFixture f;
    f.delegate->launch();
    emit f.delegate->singleInstance().showRequested(4242);
    emit f.delegate->singleInstance().showRequested(4243);
    EXPECT_TRUE(f.windows.isOpen(Windows::ID::settings));
    // One entry after two requests means the second did not build another window.
    EXPECT_EQ(f.settingsTabs, std::vector<SettingsTab>{SettingsTab::general});
    f.windows.close(Windows::ID::settings);
}

}  // namespace
}  // namespace kivo::app
