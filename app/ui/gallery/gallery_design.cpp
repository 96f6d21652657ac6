// Gallery sheets of the design system: every component in its variants, and every symbol.

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "gallery_registry.h"
#include "ui/components/app_chrome.h"
#include "ui/components/card.h"
#include "ui/components/color_dot.h"
#include "ui/components/kivo_label.h"
#include "ui/components/pill_button.h"
#include "ui/components/pill_field.h"
#include "ui/components/pill_segment.h"
#include "ui/components/poster_word.h"
#include "ui/components/setting_row.h"
#include "ui/components/spinner.h"
#include "ui/components/symbol_view.h"
#include "ui/components/text_block.h"
#include "ui/components/toggle_switch.h"
#include "ui/components/vop_picture.h"
#include "ui/components/warn_box.h"
#include "ui/components/wordmark.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"

namespace kivo::ui::gallery {
namespace {

// A strip in the brand indigo, for the pills made for it (ghost, cream).
class IndigoStrip : public QWidget {
protected:
    // The strip paints its own background, so the pills laid out on it appear against the colour
    // they are made for.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Palette::indigo);
    }
};

// Adds a horizontal row at the end of the column and returns it for filling. The column's layout
// takes ownership through addLayout(), so callers only borrow the pointer.
QHBoxLayout* row(QVBoxLayout* column, int spacing = 8) {
    auto* r = new QHBoxLayout;
    r->setSpacing(spacing);
    column->addLayout(r);
    return r;
}

// Fills one column from top to bottom and wraps it in the window chrome last. The variants are set
// by hand and no model is involved, so the sheet looks the same whatever the fixture holds.
QWidget* componentsSheet() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(14);

    auto* header = row(column);
    // Bottom alignment puts the large wordmark and the much smaller label on a common lower edge;
    // the stretch between them pushes them to opposite sides.
    header->addWidget(new Wordmark(30, Palette::accent), 0, Qt::AlignBottom);
    header->addStretch(1);
    header->addWidget(new KivoLabel(QStringLiteral("kivo ist aktiv"), Palette::inkMuted, 10.5), 0, Qt::AlignBottom);

    column->addWidget(new PosterWord(QStringLiteral("Notfall."), 50, Palette::accent));
    // The long name gets only 260 pixels, which shows how the poster word copes when its width is
    // limited.
    auto* narrow = new PosterWord(QStringLiteral("Ein sehr langer Profilname"), 40, Palette::ink);
    narrow->setFixedWidth(260);
    column->addWidget(narrow, 0, Qt::AlignHCenter);

    auto* pills = row(column);
    // std::pair deduces const char* for each title, so literals of different lengths still give
    // pairs of one type, which the braced list needs. The titles are decoded as UTF-8 because
    // "Schließen" is not plain ASCII.
    for (auto [kind, title] : {std::pair{PillKind::outline, "Schließen"}, std::pair{PillKind::indigo, "Koppeln"},
                               std::pair{PillKind::deep, "Beenden"}, std::pair{PillKind::hot, "Pause"},
                               std::pair{PillKind::danger, "Entfernen"}}) {
        pills->addWidget(new PillButton(QString::fromUtf8(title), kind));
    }
    pills->addStretch(1);
    auto* small = row(column);
    // The same five kinds in the same order as the row above, now in the small form, so the two
    // rows can be compared. Ghost and cream are left to the indigo strip below.
    for (auto kind : {PillKind::outline, PillKind::indigo, PillKind::deep, PillKind::hot, PillKind::danger}) {
        small->addWidget(new PillButton(QStringLiteral("Klein"), kind, true));
    }
    auto* disabled = new PillButton(QStringLiteral("Aus"), PillKind::indigo, true);
    disabled->setEnabled(false);
    small->addWidget(disabled);
    small->addStretch(1);

    auto* strip = new IndigoStrip;
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(14, 12, 14, 12);
    stripRow->addWidget(new PillButton(QStringLiteral("Notfall-Entsperrung"), PillKind::ghost));
    stripRow->addWidget(new PillButton(QStringLiteral("Cream"), PillKind::cream));
    stripRow->addWidget(new PillButton(QStringLiteral("Klein"), PillKind::ghost, true));
    stripRow->addStretch(1);
    stripRow->addWidget(new KivoLabel(QStringLiteral("Fokus ist aktiv"), Palette::lilac, 11));
    column->addWidget(strip);

    auto* segment = new PillSegment({{QVariant(false), QStringLiteral("Ganzer Bildschirm")}, {QVariant(true), QStringLiteral("Apps & Websites")}});
    // The selection names an option's value, not its position: true stands for "Apps & Websites",
    // the second entry.
    segment->setSelection(QVariant(true));
    column->addWidget(segment);
    // No selection is set on this one, so it shows the segment as it looks before a value has been
    // chosen.
    auto* unmatched = new PillSegment({{QVariant(1), QStringLiteral("Locker")}, {QVariant(2), QStringLiteral("Normal")}, {QVariant(3), QStringLiteral("Streng")}});
    column->addWidget(unmatched);

    auto* field = new PillField(QStringLiteral("z. B. example.com"), QStringLiteral("Hinzufügen"));
    field->setButtonEnabled(false);
    column->addWidget(field);

    column->addWidget(new WarnBox(QStringLiteral("Lokales Netzwerk ist nicht freigegeben: Der Avahi-Dienst verweigert kivo "
                                                 "den Zugriff. Ein Administrator muss ihn erlauben.")));
    // The same box with a button passed as second argument, next to the text-only form above.
    column->addWidget(new WarnBox(QStringLiteral("Helfer antwortet nicht."), new PillButton(QStringLiteral("Erneut"), PillKind::cream, true)));

    auto* card = new Card(16);
    card->contentLayout()->setSpacing(10);
    auto* on = new ToggleSwitch(QStringLiteral("Auf diesem Computer"));
    on->setChecked(true);
    card->contentLayout()->addWidget(new SettingRow(QStringLiteral("Beim Anmelden starten"), on));
    card->contentLayout()->addWidget(new SettingRow(QStringLiteral("Aus"), new ToggleSwitch(QStringLiteral("Aus"))));
    // Checked and disabled together, to set the locked "on" position beside the two switches that
    // can still be used.
    auto* off = new ToggleSwitch(QStringLiteral("Gesperrt"));
    off->setChecked(true);
    off->setEnabled(false);
    card->contentLayout()->addWidget(new SettingRow(QStringLiteral("Gesperrt (aus)"), off));
    auto* marks = new QHBoxLayout;
    marks->setSpacing(10);
    // The last entry is deliberately no colour value, so the row also shows what the dot draws for
    // text it cannot read as a colour.
    for (const char* hex : {"#FF5A36", "#16A34A", "#4F46E5", "kein Hex"}) marks->addWidget(new ColorDot(QString::fromLatin1(hex)));
    marks->addWidget(new Spinner(12));
    marks->addWidget(new Spinner(24));
    marks->addStretch(1);
    card->contentLayout()->addLayout(marks);
    card->contentLayout()->addWidget(new TextBlock(QStringLiteral("Karten tragen Inhalt an der vorderen Kante; Text bricht um "
                                                                  "und wird nie abgeschnitten."),
                                                   ui::font(FontRole::medium, 13), Palette::inkMuted));
    column->addWidget(card);

    column->addWidget(new VopPicture(84), 0, Qt::AlignHCenter);

    auto* chrome = new AppChrome(content);
    // The fixed width makes the wrapping texts break at the same place on each run. With the 24
    // pixel margins on both sides, at most 520 - 48 = 472 pixels remain for the column.
    chrome->setFixedWidth(520);
    return chrome;
}

// Lays the symbols out in blocks of eight columns and three rows, each symbol standing above its
// own smaller copies so that the sizes can be compared.
QWidget* symbolsSheet() {
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setSpacing(14);
    const char* names[] = {"exclamationmark.triangle.fill", "chevron.right", "qrcode", "gearshape", "power",
                           "checkmark.circle.fill", "arrow.triangle.2.circlepath", "wifi.slash", "iphone",
                           "candybarphone", "laptopcomputer", "desktopcomputer", "ipad", "globe", "xmark", "app.dashed"};
    int i = 0;
    for (const char* name : names) {
        const QString n = QString::fromLatin1(name);
        // i / 8 picks the block and i % 8 the column. For i = 9, "candybarphone", the block is 1
        // and the column 1, so the sizes 48, 16 and 11 land in grid rows 3, 4 and 5. The 16 names
        // fill two blocks, six rows in all.
        grid->addWidget(new SymbolView(n, 48, Palette::ink), (i / 8) * 3, i % 8, Qt::AlignCenter);
        grid->addWidget(new SymbolView(n, 16, Palette::accent), (i / 8) * 3 + 1, i % 8, Qt::AlignCenter);
        grid->addWidget(new SymbolView(n, 11, Palette::hot), (i / 8) * 3 + 2, i % 8, Qt::AlignCenter);
        ++i;
    }
    return new AppChrome(content);
}

// A namespace-scope object, so its constructor receives this callback without a call from
// elsewhere naming the sheets. Both builders ignore the fixture they are handed.
const Registration design([](Registry& r) {
    r.add(State{QStringLiteral("design"), QStringLiteral("components"), [](Fixture&) { return componentsSheet(); }});
    r.add(State{QStringLiteral("design"), QStringLiteral("symbols"), [](Fixture&) { return symbolsSheet(); }});
});

}  // namespace
}  // namespace kivo::ui::gallery
