// How the profiles tab describes an app: from an installed entry or from a bare id, equality and
// hashing over all three fields, and the icon an entry names.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "agent/app_info.h"
#include "fake_desktop_entries.h"

using namespace kivo::app;
using namespace kivo::app::test;

TEST(AppInfo, FromAnEntryOrABareId) {
    DesktopEntryIndex index = fakeDesktopEntries({fakeEntry("org.example.Game", "Spiel")});
    const AppInfo game = AppInfo::forId("org.example.Game", index);
    EXPECT_EQ(game.name, "Spiel");
    EXPECT_EQ(game.url, std::optional<QString>("/usr/share/applications/org.example.Game.desktop"));
    const AppInfo gone = AppInfo::forId("org.example.Gone", index);
    EXPECT_EQ(gone, (AppInfo{"org.example.Gone", "org.example.Gone", std::nullopt}));

    // Values that differ only in their location are different.
    AppInfo moved = game;
    moved.url = "/opt/elsewhere.desktop";
    AppInfo none = game;
    none.url.reset();
    EXPECT_NE(game, moved);
    EXPECT_NE(game, none);
    EXPECT_EQ(qHash(game), qHash(AppInfo::forId("org.example.Game", index)));
    EXPECT_NE(qHash(game), qHash(none));
}

TEST(AppInfo, IconFromTheEntryFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(dir.path() + "/icon.png"));
    QFile entry(dir.path() + "/app.desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(("[Desktop Entry]\nType=Application\nName=App\nIcon=" + dir.path() + "/icon.png\n").toUtf8());
    entry.close();

    EXPECT_FALSE((AppInfo{"app", "App", dir.path() + "/app.desktop"}).icon().isNull());
    // Without a file, the "app.dashed" symbol of the interface's resources; they are not linked here.
    EXPECT_TRUE((AppInfo{"app", "App", std::nullopt}).icon().isNull());
}
