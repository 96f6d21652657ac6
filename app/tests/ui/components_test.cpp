// The design components on the offscreen platform: fonts, appearance switches, pills, segments,
// poster words, fields, warning boxes, symbols and the vop picture.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "ui/components/app_chrome.h"
#include "ui/components/card.h"
#include "ui/components/pill_button.h"
#include "ui/components/pill_field.h"
#include "ui/components/pill_segment.h"
#include "ui/components/poster_word.h"
#include "ui/components/vop_picture.h"
#include "ui/components/warn_box.h"
#include "ui/theme/appearance.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/theme/symbols.h"

namespace kivo::ui {
namespace {

// Builds the design widgets straight on the stack, drives them with synthetic mouse, key, hover
// and accessibility input, and checks either their accessors or the pixels they paint. Widgets are
// shown only where a test needs a real window, such as for repaints, screen coordinates or a
// laid-out height; the others are sized by hand and grabbed. The fixture registers the fonts
// before each test, because text widths and size hints depend on them. Some tests replace the
// application-wide palette, so the fixture puts the default back afterwards and no test inherits a
// dark system from the one before.
class Components : public ::testing::Test {
protected:
    // Runs once per test in the same process, so registerFonts() has to succeed on repeated calls
    // too. A failure here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(registerFonts()); }
    // Also runs when a test body returned early from an ASSERT, so the dark palette cannot leak
    // into the next test.
    void TearDown() override { QApplication::setPalette(QPalette()); }
};

// Renders the widget even when it was never shown. The conversion to unpremultiplied ARGB32 lets
// the tests compare pixels directly with palette colours.
QImage grabImage(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// Counts paint events of one widget.
class PaintCounter : public QObject {
public:
    // Declare the counter after the widget it watches: it is then destroyed first, and Qt drops
    // the filter with it.
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        // False passes the event on, so the widget still paints while it is being counted.
        return false;
    }
};

// Changes just the window colour and its text colour; the tests expect isDark() to turn true from
// these two alone.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::WindowText, Qt::white);
    return p;
}

TEST_F(Components, FontsResolveToTheBundledLatoInFourStyles) {
    const std::pair<FontRole, const char*> roles[] = {
        {FontRole::medium, "Medium"}, {FontRole::demiBold, "Semibold"}, {FontRole::bold, "Bold"}, {FontRole::heavy, "Heavy"}};
    for (const auto& [role, style] : roles) {
        // QFontInfo describes the font Qt really resolved, not the one requested, so a silent
        // fallback to a system font fails here.
        const QFontInfo info(font(role, 13));
        EXPECT_EQ(info.family(), QStringLiteral("Lato")) << style;
        EXPECT_EQ(info.styleName(), QString::fromLatin1(style));
        EXPECT_EQ(QString::fromLatin1(styleName(role)), QString::fromLatin1(style));
    }
    // Sizes are pixels: 10.5 px at 96 dpi.
    EXPECT_NEAR(QFontInfo(font(FontRole::bold, 10.5)).pixelSize(), 10.5, 0.51);
    // Lato's digits share one advance, so countdowns do not wobble.
    const QFontMetricsF m(font(FontRole::heavy, 40, -1));
    // Compares each digit with the zero, at the heavy style and with the letter spacing of -1 that
    // the font call asks for.
    for (QChar d : QStringLiteral("0123456789")) EXPECT_DOUBLE_EQ(m.horizontalAdvance(d), m.horizontalAdvance(QChar(u'0')));
}

TEST_F(Components, AShownComponentRepaintsDarkWhenTheSystemPaletteTurnsDark) {
    auto* content = new QWidget;
    content->setFixedSize(60, 40);
    AppChrome chrome(content);
    chrome.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chrome));
    // Pins the light starting point. Without it the dark check at the end could pass for a widget
    // that had been dark all along.
    EXPECT_EQ(grabImage(chrome).pixel(5, 5), Palette::paper.resolve(false).rgb());

    // Installed after the window was exposed and grabbed, so those earlier paints are not counted.
    PaintCounter paints(&chrome);
    QApplication::setPalette(darkPalette());
    // Waits for a repaint the widget asked for by itself. This has to come before the next grab,
    // because grabbing sends a paint event too and would raise the count.
    QTRY_VERIFY_WITH_TIMEOUT(paints.count > 0, 5000);
    EXPECT_TRUE(isDark(&chrome));
    EXPECT_EQ(grabImage(chrome).pixel(5, 5), Palette::paper.resolve(true).rgb());
}

TEST_F(Components, AForcedAppearanceWinsOverTheSystemAndReachesChildFields) {
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* card = new Card(16);
    auto* field = new PillField(QStringLiteral("z. B."), QStringLiteral("OK"));
    layout->addWidget(card);
    layout->addWidget(field);
    root.resize(300, 200);

    // Set on the root but read on the card and the field, which shows that children take the
    // forced appearance from an ancestor.
    forceAppearance(&root, Appearance::dark);
    EXPECT_TRUE(isDark(card));
    EXPECT_EQ(grabImage(*card).pixel(card->width() / 2, card->height() / 2), Palette::card.resolve(true).rgb());
    // The line edit is checked through its palette rather than by pixels: the appearance has to be
    // written into that palette for the typed text to change colour.
    EXPECT_EQ(field->lineEdit()->palette().color(QPalette::Text), Palette::ink.resolve(true));

    // A forced light card inside a dark system (the lock screen's emergency card).
    QApplication::setPalette(darkPalette());
    // System and forced appearance now disagree, dark against light, so a card that merely
    // followed the system would fail.
    forceAppearance(&root, Appearance::light);
    EXPECT_FALSE(isDark(card));
    EXPECT_EQ(field->lineEdit()->palette().color(QPalette::Text), Palette::ink.resolve(false));
    // The system palette is still dark, so clearing must flip the card from light to dark: it
    // falls back to the system, not to a fixed default.
    clearForcedAppearance(&root);
    EXPECT_TRUE(isDark(card));
}

TEST_F(Components, ADisabledPillIsDrawnAtFortyPercentAndNeverLifts) {
    QWidget white;  // first, so it is destroyed after the pill it holds
    PillButton enabled(QStringLiteral("Pause anfragen"), PillKind::indigo);
    PillButton disabled(QStringLiteral("Pause anfragen"), PillKind::indigo);
    disabled.setEnabled(false);
    // No layout manages these two pills, so they get their preferred size by hand before pixels
    // and positions mean anything.
    for (PillButton* b : {&enabled, &disabled}) b->resize(b->sizeHint());

    EXPECT_DOUBLE_EQ(enabled.currentOpacity(), 1.0);
    EXPECT_DOUBLE_EQ(disabled.currentOpacity(), 0.4);

    // The fill of the disabled pill over white: 40 % indigo.
    white.setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, Qt::white);
    white.setPalette(pal);
    // As a child of the white widget the pill is drawn into the same grab, which blends its
    // translucent fill with a known background.
    disabled.setParent(&white);
    white.resize(disabled.size());
    const QColor px = grabImage(white).pixelColor(8, disabled.height() / 2);
    // White contributes 255 * 0.6 = 153 and the fill 40 % of its own channel; a channel of 100,
    // say, would give 153 + 40 = 193. The tolerance of 2 absorbs rounding in the blend.
    EXPECT_NEAR(px.red(), qRound(255 * 0.6 + Palette::indigo.red() * 0.4), 2);
    EXPECT_NEAR(px.blue(), qRound(255 * 0.6 + Palette::indigo.blue() * 0.4), 2);
    disabled.setParent(nullptr);

    for (PillButton* b : {&enabled, &disabled}) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        // Hover is simulated by sending the enter event directly, since the pills are not on
        // screen and no pointer moves over them. The disabled pill gets the same event.
        QApplication::sendEvent(b, &enter);
    }
    // The lift is reached over time, so this polls for up to two seconds. Checking the disabled
    // pill only afterwards gives it the same time to lift wrongly.
    QTRY_COMPARE_WITH_TIMEOUT(enabled.currentLift(), 1.0, 2000);
    EXPECT_DOUBLE_EQ(disabled.currentLift(), 0.0);

    // Pressed: 0.8 and no lift.
    enabled.setDown(true);
    EXPECT_DOUBLE_EQ(enabled.currentOpacity(), 0.8);
    // Read without waiting, from a pill that was fully lifted a moment ago: pressing must drop the
    // lift at once.
    EXPECT_DOUBLE_EQ(enabled.currentLift(), 0.0);
}

TEST_F(Components, APillTakesClicksOnlyInsideItsCapsule) {
    PillButton pill(QStringLiteral("Schließen"), PillKind::outline);
    pill.resize(pill.sizeHint());
    QSignalSpy clicks(&pill, &PillButton::clicked);
    // The point lies within the widget's rectangle, so the pill itself has to reject it by its
    // shape.
    QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(0, 1));  // the corner outside the round end
    EXPECT_EQ(clicks.count(), 0);
    QTest::mouseClick(&pill, Qt::LeftButton, {}, pill.rect().center());
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(Components, ASegmentWithoutMatchingSelectionShowsNoneAndAClickSelects) {
    PillSegment segment({{QVariant(false), QStringLiteral("Ganzer Bildschirm")}, {QVariant(true), QStringLiteral("Apps & Websites")}});
    segment.resize(320, segment.sizeHint().height());
    // A string equals neither of the two boolean values, so the segment must report index -1
    // instead of keeping or guessing an option.
    segment.setSelection(QVariant(QStringLiteral("other")));
    EXPECT_EQ(segment.selectedIndex(), -1);
    const QImage none = grabImage(segment);
    const QColor ink = Palette::ink.resolve(false);
    for (int i = 0; i < 2; ++i) {
        const QRectF r = segment.segmentRect(i);
        // Samples 6 px in from the left end at half height, the same spot that must be ink once
        // the option is chosen below.
        EXPECT_NE(none.pixelColor(QPoint(int(r.left() + 6), int(r.center().y()))), ink) << i;
    }

    QSignalSpy picks(&segment, &PillSegment::selected);
    QTest::mouseClick(&segment, Qt::LeftButton, {}, segment.segmentRect(1).center().toPoint());
    ASSERT_EQ(picks.count(), 1);
    // The signal carries the option's value, here true, and not its index.
    EXPECT_EQ(picks.at(0).at(0), QVariant(true));
    // Nobody is connected that would call setSelection(), so the segment has updated its own
    // selection on the click.
    EXPECT_EQ(segment.selectedIndex(), 1);
    const QRectF chosen = segment.segmentRect(1);
    EXPECT_EQ(grabImage(segment).pixelColor(QPoint(int(chosen.left() + 6), int(chosen.center().y()))), ink);
}

TEST_F(Components, ASegmentsOptionsAreRadioButtonsThatAssistiveTechnologyCanPress) {
    QWidget window;
    auto* segment = new PillSegment({{QVariant(false), QStringLiteral("Ganzer Bildschirm")}, {QVariant(true), QStringLiteral("Apps & Websites")}}, &window);
    // The offset of 10, 20 inside the window matters: an option rectangle given in the segment's
    // own or the window's coordinates would miss the screen rectangle expected below.
    segment->setGeometry(10, 20, 320, segment->sizeHint().height());
    segment->setSelection(QVariant(false));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(segment);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->childCount(), 2);
    QAccessibleInterface* apps = nullptr;
    for (int i = 0; i < group->childCount(); ++i) {
        QAccessibleInterface* option = group->child(i);
        ASSERT_NE(option, nullptr) << i;
        // Compares pointers: asking twice must return the same interface object, so a client can
        // hold on to an option.
        EXPECT_EQ(option, group->child(i)) << "the same option each time";
        EXPECT_EQ(group->indexOfChild(option), i);
        EXPECT_EQ(option->parent(), group);
        EXPECT_EQ(option->role(), QAccessible::RadioButton);
        EXPECT_FALSE(option->state().invisible);
        EXPECT_EQ(option->state().checked, i == 0) << i;
        // segmentRect() is fractional and local; toAlignedRect() widens it to whole pixels before
        // it is moved to screen coordinates.
        const QRect local = segment->segmentRect(i).toAlignedRect();
        EXPECT_EQ(option->rect(), QRect(segment->mapToGlobal(local.topLeft()), local.size())) << i;
        // The reverse lookup: a screen point in the middle of an option must lead back to that
        // option.
        EXPECT_EQ(group->childAt(option->rect().center().x(), option->rect().center().y()), option) << i;
        if (option->text(QAccessible::Name) == QStringLiteral("Apps & Websites")) apps = option;
    }
    ASSERT_NE(apps, nullptr) << "found by its title";
    EXPECT_EQ(group->child(0)->text(QAccessible::Name), QStringLiteral("Ganzer Bildschirm"));

    // A press is a pick, as a click is.
    QSignalSpy picks(segment, &PillSegment::selected);
    QAccessibleActionInterface* action = apps->actionInterface();
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
    action->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(picks.count(), 1);
    EXPECT_EQ(picks.at(0).at(0), QVariant(true));
    EXPECT_EQ(segment->selectedIndex(), 1);
    // This interface was fetched before the press, so its state must be read live from the segment
    // and not stored at creation.
    EXPECT_TRUE(apps->state().checked);
    EXPECT_FALSE(group->child(0)->state().checked);

    // Disabled: no pick; hidden: the options are invisible too.
    segment->setEnabled(false);
    EXPECT_TRUE(group->child(0)->state().disabled);
    // Invokes the action directly on the disabled segment. The count stays at the one earlier
    // pick, so the press itself has to check for the disabled state.
    group->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(picks.count(), 1);
    EXPECT_EQ(segment->selectedIndex(), 1);
    segment->hide();
    EXPECT_TRUE(apps->state().invisible);
}

TEST_F(Components, APosterWordShrinksToHalfThenElides) {
    PosterWord word(QStringLiteral("Notfall"), 50, Palette::accent);
    // The hint is the width the word needs at its full size of 50, which the fractions below are
    // measured against.
    const int full = word.sizeHint().width();
    word.resize(full, word.sizeHint().height());
    EXPECT_DOUBLE_EQ(word.fittedSize(), 50);
    EXPECT_EQ(word.shownText(), QStringLiteral("NOTFALL"));

    // At 70 % of the width the word needs a size of roughly 35, still above the lower limit of 25,
    // so it shrinks without losing letters.
    word.resize(full * 7 / 10, word.height());
    EXPECT_GT(word.fittedSize(), 25);
    EXPECT_LT(word.fittedSize(), 50);
    EXPECT_EQ(word.shownText(), QStringLiteral("NOTFALL"));

    // At 30 % it would need about 15. The size stops at 25, half of 50, and the text is cut with
    // an ellipsis (U+2026) instead.
    word.resize(full * 3 / 10, word.height());
    EXPECT_DOUBLE_EQ(word.fittedSize(), 25);
    EXPECT_TRUE(word.shownText().endsWith(QChar(0x2026))) << word.shownText().toStdString();
}

TEST_F(Components, ReturnInAFieldTriggersEvenWithItsButtonDisabled) {
    PillField field(QStringLiteral("z. B. example.com"), QStringLiteral("Hinzufügen"));
    field.setButtonEnabled(false);
    QSignalSpy triggered(&field, &PillField::triggered);
    QTest::keyClicks(field.lineEdit(), QStringLiteral("kivo.app"));
    QTest::keyClick(field.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(triggered.count(), 1);
    // The field keeps its text after Return; clearing it is left to whoever handles the signal.
    EXPECT_EQ(field.text(), QStringLiteral("kivo.app"));
    // The click on the disabled button must add nothing, so the count stays at the one from
    // Return.
    QTest::mouseClick(field.button(), Qt::LeftButton, {}, field.button()->rect().center());
    EXPECT_EQ(triggered.count(), 1);
}

TEST_F(Components, AWarnBoxGrowsWithItsTextInsteadOfCuttingIt) {
    QWidget host;
    auto* box = new WarnBox(QStringLiteral("Lokales Netzwerk ist nicht freigegeben: Der Avahi-Dienst verweigert kivo den Zugriff. "
                               "Ein Administrator muss ihn erlauben."));
    ASSERT_TRUE(box->hasHeightForWidth());
    const int wide = box->heightForWidth(900);
    const int narrow = box->heightForWidth(200);
    // The narrow width is less than a quarter of the wide one, so the wrapped text has to take
    // more than twice the height.
    EXPECT_GT(narrow, wide * 2);
    auto* layout = new QVBoxLayout(&host);
    // Without margins the box gets the full 200 px of the host, which makes its height comparable
    // with the value computed for 200.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    // The stretch takes the spare part of the 600 px, so the box is tall because its text needs it
    // and not because it fills the window.
    layout->addStretch(1);
    host.resize(200, 600);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_GE(box->height(), narrow);
}

TEST_F(Components, EverySymbolRendersInTheAskedColourAndUnknownNamesGiveNothing) {
    const char* names[] = {"exclamationmark.triangle.fill", "chevron.right", "qrcode", "gearshape", "power",
                           "checkmark.circle.fill", "arrow.triangle.2.circlepath", "wifi.slash", "iphone",
                           "candybarphone", "laptopcomputer", "desktopcomputer", "ipad", "globe", "xmark", "app.dashed"};
    for (const char* name : names) {
        const QImage img = Symbols::pixmap(QString::fromLatin1(name), 24, Palette::hot, 2.0).toImage();
        // 24 logical pixels at a device pixel ratio of 2.0 make 48 × 48 real ones.
        ASSERT_EQ(img.size(), QSize(48, 48)) << name;
        int opaque = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // Skips partly transparent pixels, since antialiased edges can carry rounded
                // colours; fully covered ones must match exactly.
                if (c.alpha() == 255) {
                    ++opaque;
                    EXPECT_EQ(c.rgb(), Palette::hot.rgb()) << name;
                }
            }
        }
        // Rules out an empty picture, for which the colour check above would pass without
        // comparing anything.
        EXPECT_GT(opaque, 40) << name;
    }
    EXPECT_TRUE(Symbols::pixmap(QStringLiteral("no.such.symbol"), 24, Palette::hot).isNull());
}

TEST_F(Components, TheVopPictureCastsItsShadowDownwards) {
    VopPicture picture(100);
    picture.resize(picture.sizeHint());
    // Rendered at ratio 1.0, so the coordinates of pictureRect() can be used as pixel positions in
    // the image.
    const QImage img = VopPicture::render(100, 1.0).convertToFormat(QImage::Format_ARGB32);
    const QRectF square = picture.pictureRect();
    EXPECT_GT(img.pixelColor(square.center().toPoint()).alpha(), 250);
    // Just below the picture the shadow is darker than just above it.
    const int below = qAlpha(img.pixel(int(square.center().x()), int(square.bottom()) + 4));
    // Two pixels above the top edge, clamped to row 0 in case the picture starts closer to the
    // border than that.
    const int above = qAlpha(img.pixel(int(square.center().x()), qMax(0, int(square.top()) - 2)));
    // Asks for a visible shadow in its own right; the comparison alone would also accept a barely
    // tinted pixel over an empty one.
    EXPECT_GT(below, 20);
    EXPECT_GT(below, above);
}

}  // namespace
}  // namespace kivo::ui
