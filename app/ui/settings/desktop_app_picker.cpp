/*
 * Filters and sorts the desktop entries, shows them in a modal multi-selection list and returns
 * copies of the ones picked. choose() runs the dialog, whose constructor takes its entries from
 * offered() and makes one list item per entry. Each item carries two keys: its position in
 * entries_, which chosen() uses to get back to the entry, and the desktop id, which the list uses
 * to redraw fallback icons when the appearance changes. The index is held by reference throughout,
 * so it must outlive the picker and the dialog.
 */
#include "ui/settings/desktop_app_picker.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "texts/strings_de.h"
#include "ui/components/app_chrome.h"
#include "ui/components/pill_button.h"
#include "ui/settings/app_icon.h"
#include "ui/theme/appearance.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

constexpr int kIconPx = 18;
constexpr QSize kDialogSize{380, 460};

// The list keeps its colours in a QPalette and the fallback icons as pixmaps; both follow the
// appearance the dialog is shown in.
class EntryList : public QListWidget {
public:
    explicit EntryList(const app::DesktopEntryIndex& index) : index_(index) {
        setFrameShape(QFrame::NoFrame);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setIconSize(QSize(kIconPx, kIconPx));
        setUniformItemSizes(true);
        setFont(ui::font(FontRole::medium, 13));
        syncColors();
    }

protected:
    bool event(QEvent* e) override {
        const bool result = QListWidget::event(e);
        // The base class handles the event first, so the colours are resolved against the state
        // the widget has after it.
        if (isAppearanceEvent(e)) syncColors();
        return result;
    }

private:
    void syncColors() {
        QPalette p = palette();
        const QColor ink = Palette::ink.resolve(this);
        p.setColor(QPalette::Base, Palette::field.resolve(this));
        p.setColor(QPalette::Text, ink);
        p.setColor(QPalette::Highlight, Palette::indigo);
        p.setColor(QPalette::HighlightedText, Palette::cream);
        // setPalette() itself sends a palette change event to this widget. Applying only a palette
        // that differs keeps syncColors() from setting itself off again through event().
        if (p != palette()) setPalette(p);
        for (int row = 0; row < count(); ++row) {
            QListWidgetItem* it = item(row);
            const std::string id = it->data(Qt::UserRole + 1).toString().toStdString();
            // Only fallback icons have the ink baked into their pixmap, so items with an icon of
            // their own are left alone. During construction the list is still empty and this loop
            // does nothing.
            if (ownAppIcon(id, index_).isNull()) it->setIcon(appIcon(id, index_, this));
        }
    }

    const app::DesktopEntryIndex& index_;
};

}  // namespace

// Returns copies, so the result stays valid independently of the index. Entries that share an id
// are reduced to the one find() returns, compared by address and not by content.
std::vector<app::DesktopEntry> DesktopAppPicker::offered(const app::DesktopEntryIndex& index) {
    std::vector<app::DesktopEntry> list;
    for (const app::DesktopEntry& e : index.entries()) {
        // The entry the desktop shows for its id: a user's copy hides the system's, in the menu as here.
        if (index.find(e.id) != &e) continue;
        if (e.type != "Application" || e.noDisplay || e.hidden) continue;
        list.push_back(e);
    }
    std::stable_sort(list.begin(), list.end(), [](const app::DesktopEntry& a, const app::DesktopEntry& b) {
        // Names are compared by the user's locale; equal names are ordered by id, so two apps with
        // the same name keep a fixed order between openings.
        const int c = QString::fromStdString(a.name).localeAwareCompare(QString::fromStdString(b.name));
        return c != 0 ? c < 0 : a.id < b.id;
    });
    return list;
}

std::optional<std::vector<app::DesktopEntry>> DesktopAppPicker::choose(QWidget* parent) {
    AppPickerDialog dialog(index_, parent);
    // A modal loop inside the button's action: the edit is saved only once the dialog closed.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // The entries are copied out while the dialog, a local object, still exists.
    return dialog.chosen();
}

AppPickerDialog::AppPickerDialog(const app::DesktopEntryIndex& index, QWidget* parent)
    : QDialog(parent), entries_(DesktopAppPicker::offered(index)), list_(new EntryList(index)) {
    setWindowTitle(qs(texts::appPickerTitle));
    setModal(true);
    resize(kDialogSize);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    outer->addWidget(new AppChrome(body));
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(12);
    for (size_t i = 0; i < entries_.size(); ++i) {
        const app::DesktopEntry& e = entries_[i];
        auto* item = new QListWidgetItem(appIcon(e.id, index, list_), QString::fromStdString(e.name), list_);
        // The position in entries_ is the link back from item to entry, so entries_ must not be
        // reordered or shortened once the items exist.
        item->setData(Qt::UserRole, int(i));
        item->setData(Qt::UserRole + 1, QString::fromStdString(e.id));
        item->setToolTip(QString::fromStdString(e.id));
    }
    col->addWidget(list_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new PillButton(qs(texts::screensCancelButton), PillKind::outline, true);
    auto* add = new PillButton(qs(texts::screensAddButton), PillKind::indigo, true);
    add->setObjectName(QStringLiteral("addButton"));
    buttons->addWidget(cancel);
    buttons->addWidget(add);
    col->addLayout(buttons);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(add, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    // An empty selection cannot be confirmed with the button. The direct call below sets the
    // initial state, since no selection signal has arrived yet and nothing is selected.
    auto follow = [this, add] { add->setEnabled(!list_->selectedItems().isEmpty()); };
    connect(list_, &QListWidget::itemSelectionChanged, this, follow);
    follow();
}

std::vector<app::DesktopEntry> AppPickerDialog::chosen() const {
    std::vector<app::DesktopEntry> out;
    // Walking the rows gives list order whatever the order of clicking: picking row 4 and then row
    // 1 returns row 1's entry first.
    for (int row = 0; row < list_->count(); ++row) {
        const QListWidgetItem* item = list_->item(row);
        if (item->isSelected()) out.push_back(entries_[size_t(item->data(Qt::UserRole).toInt())]);
    }
    return out;
}

}  // namespace kivo::ui
