// The window manager on the offscreen platform: one window per id, the sizes it gives its content,
// the fixed windows that follow their content, and the close handling (the pairing window withdraws
// the pairing offer exactly once).

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include "agent/windows.h"
#include "test_model.h"

namespace kivo::app {
namespace {

// Content with a size hint the test sets.
class SizedContent final : public QWidget {
public:
    explicit SizedContent(QSize hint) : hint_(hint) {}
    QSize sizeHint() const override { return hint_; }
    void setHint(QSize hint) {
        hint_ = hint;
        updateGeometry();
    }

private:
    QSize hint_;
};

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(Windows, OpeningAnOpenWindowOnlyBringsItToTheFront) {
    Windows windows;
    int built = 0;
    auto content = [&]() -> QWidget* {
        ++built;
        return new SizedContent({400, 300});
    };
    windows.open(Windows::ID::emergency, QStringLiteral("Notfall-Entsperrung"), false, nullptr, content);
    QWidget* first = windows.window(Windows::ID::emergency);
    windows.open(Windows::ID::emergency, QStringLiteral("anders"), true, nullptr, content);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(windows.window(Windows::ID::emergency), first);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Notfall-Entsperrung"));
    int topLevels = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) topLevels += w->isVisible() && w->windowTitle() == first->windowTitle();
    EXPECT_EQ(topLevels, 1);

    // Closed, the id opens a new window with fresh content.
    windows.close(Windows::ID::emergency);
    settle();
    EXPECT_FALSE(windows.isOpen(Windows::ID::emergency));
    windows.open(Windows::ID::emergency, QStringLiteral("Notfall-Entsperrung"), false, nullptr, content);
    EXPECT_EQ(built, 2);
    windows.close(Windows::ID::emergency);
    settle();
}

TEST(Windows, SmallContentGetsTheMinimumSizeAndAResizableWindowItsFittingSizeAsMinimum) {
    Windows windows;
    windows.open(Windows::ID::settings, QStringLiteral("kivo – Einstellungen"), true, nullptr,
                 [] { return new SizedContent({200, 80}); });
    QWidget* settings = windows.window(Windows::ID::settings);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->size(), QSize(320, 120));
    EXPECT_EQ(settings->minimumSize(), QSize(200, 80));
    settings->resize(150, 50);
    EXPECT_EQ(settings->size(), QSize(200, 80));

    windows.open(Windows::ID::pairing, QStringLiteral("Gerät koppeln"), false, nullptr,
                 [] { return new SizedContent({200, 80}); });
    EXPECT_EQ(windows.window(Windows::ID::pairing)->size(), QSize(320, 120));

    windows.open(Windows::ID::emergency, QStringLiteral("Notfall-Entsperrung"), false, nullptr,
                 [] { return new SizedContent({440, 600}); });
    EXPECT_EQ(windows.window(Windows::ID::emergency)->size(), QSize(440, 600));
}

// Opens the pairing window (a fixed one) around content of the given size hint, laid out.
SizedContent* openFixedPairing(Windows& windows, QSize hint) {
    SizedContent* content = nullptr;
    windows.open(Windows::ID::pairing, QStringLiteral("Gerät koppeln"), false, nullptr, [&] {
        content = new SizedContent(hint);
        return content;
    });
    settle();
    return content;
}

TEST(Windows, AFixedWindowFollowsItsContentAndKeepsItsTopLeftCorner) {
    Windows windows;
    SizedContent* content = openFixedPairing(windows, {400, 300});
    QWidget* window = windows.window(Windows::ID::pairing);
    const QPoint topLeft = window->pos();
    ASSERT_EQ(window->size(), QSize(400, 300));

    content->setHint({400, 340});
    settle();
    EXPECT_EQ(window->size(), QSize(400, 340));
    EXPECT_EQ(window->pos(), topLeft);

    // Changes of at most half a point, and sizes of 1 x 1 or less, are ignored.
    windows.resize(Windows::ID::pairing, QSizeF(400.5, 339.5));
    EXPECT_EQ(window->size(), QSize(400, 340));
    windows.resize(Windows::ID::pairing, QSizeF(1, 1));
    windows.resize(Windows::ID::pairing, QSizeF(0.5, 700));
    EXPECT_EQ(window->size(), QSize(400, 340));
    windows.resize(Windows::ID::pairing, QSizeF(380, 341));
    EXPECT_EQ(window->size(), QSize(380, 341));
    EXPECT_EQ(window->pos(), topLeft);
    // Nothing for an id that is not open.
    windows.resize(Windows::ID::emergency, QSizeF(500, 500));
    EXPECT_FALSE(windows.isOpen(Windows::ID::emergency));
}

TEST(Windows, AFixedWindowThatGrowsPastTheScreensBottomMovesUpJustEnough) {
    Windows windows;
    SizedContent* content = openFixedPairing(windows, {400, 300});
    QWidget* window = windows.window(Windows::ID::pairing);
    const QRect area = window->screen()->availableGeometry();
    const int x = window->x();
    // Taller than the room below its centred top edge, still shorter than the screen.
    content->setHint({400, area.height() - 20});
    settle();
    EXPECT_EQ(window->x(), x);
    EXPECT_LE(window->frameGeometry().bottom(), area.bottom());
    EXPECT_GE(window->y(), area.top());
    EXPECT_EQ(window->height(), area.height() - 20);
}

TEST(Windows, ClosingThePairingWindowWithdrawsTheOfferOnce) {
    test::TestModel model(test::TestModelOptions{.withLock = false});
    model.core->script.hasAccount = true;
    model.start();
    Windows windows;
    std::function<void()> closeFromContent;
    std::function<void()> openProfiles;
    std::vector<SettingsTab> tabs;
    Windows::Contents contents;
    contents.pairing = [&](std::function<void()> close, std::function<void()> profiles) -> QWidget* {
        closeFromContent = std::move(close);
        openProfiles = std::move(profiles);
        return new SizedContent({400, 500});
    };
    contents.settings = [&](SettingsTab tab) -> QWidget* {
        tabs.push_back(tab);
        return new SizedContent({600, 400});
    };
    windows.setContents(*model, contents);
    const int before = model.core->count("cancelPairing");

    // The close button.
    windows.openPairing();
    ASSERT_TRUE(windows.isOpen(Windows::ID::pairing));
    windows.window(Windows::ID::pairing)->close();
    settle();
    EXPECT_FALSE(windows.isOpen(Windows::ID::pairing));
    EXPECT_EQ(model.core->count("cancelPairing"), before + 1);
    windows.close(Windows::ID::pairing);  // not open: nothing
    EXPECT_EQ(model.core->count("cancelPairing"), before + 1);

    // The content's own close, called twice (a double click): one withdrawal.
    windows.openPairing();
    QWidget* second = windows.window(Windows::ID::pairing);
    closeFromContent();
    closeFromContent();
    second->close();
    settle();
    EXPECT_EQ(model.core->count("cancelPairing"), before + 2);

    // "Einstellungen" after pairing: the pairing window closes (one withdrawal) and the settings open
    // on the profiles tab; an open settings window only comes to the front and keeps its tab.
    windows.openSettings(SettingsTab::general);
    windows.openPairing();
    openProfiles();
    settle();
    EXPECT_FALSE(windows.isOpen(Windows::ID::pairing));
    EXPECT_EQ(model.core->count("cancelPairing"), before + 3);
    EXPECT_EQ(tabs, std::vector<SettingsTab>{SettingsTab::general});
    windows.close(Windows::ID::settings);
    settle();
    windows.openPairing();
    openProfiles();
    settle();
    EXPECT_EQ(tabs, (std::vector<SettingsTab>{SettingsTab::general, SettingsTab::profiles}));
    EXPECT_TRUE(windows.isOpen(Windows::ID::settings));
    EXPECT_EQ(windows.window(Windows::ID::settings)->windowTitle(), QStringLiteral("kivo – Einstellungen"));
}

}  // namespace
}  // namespace kivo::app
