/*
 * Draws one profile as a card and turns edits into a changed copy of the profile that is handed to
 * the model or the core. The handlers leave profile_ alone; it is replaced only in sync(), which
 * the owning tab calls with the stored state. refresh() derives what is visible from profile_, the
 * model and customMode_, so it can run at any time and also undoes a control whose change was not
 * stored. customMode_ is shared with the tab and matters only while both lists are empty.
 */
#include "ui/settings/profile_section.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "agent/app_blocker.h"
#include "agent/app_info.h"
#include "agent/app_model.h"
#include "texts/strings_de.h"
#include "ui/components/card.h"
#include "ui/components/color_dot.h"
#include "ui/components/kivo_label.h"
#include "ui/components/pill_button.h"
#include "ui/components/pill_field.h"
#include "ui/components/pill_segment.h"
#include "ui/components/setting_row.h"
#include "ui/components/symbol_view.h"
#include "ui/components/text_block.h"
#include "ui/components/text_line.h"
#include "ui/components/themed.h"
#include "ui/components/toggle_switch.h"
#include "ui/settings/app_icon.h"
#include "ui/settings/app_picker.h"
#include "ui/settings/normalized_domain.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/theme/symbols.h"
#include "ui/theme/text_case.h"
#include "ui/ui_text.h"
#include "user_message.h"

namespace kivo::ui {

namespace {

constexpr int kIconPx = 18;

// "AKTIV" on an indigo capsule.
class ActiveBadge : public QWidget {
public:
    ActiveBadge() {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(qs(texts::profileActiveBadge));
    }
    // The size policy is fixed, so this is the badge's real size: the text rounded up plus 9 px at
    // each side and 3 px above and below. A text 33.2 px wide gives 34 + 18 = 52 px.
    QSize sizeHint() const override {
        const QFontMetricsF m(badgeFont());
        return QSize(int(std::ceil(m.horizontalAdvance(qs(texts::profileActiveBadge)))) + 2 * 9,
                     int(std::ceil(m.height())) + 2 * 3);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        QPainterPath capsule;
        // A radius of half the height turns the short sides into half circles.
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(capsule, Palette::indigo);
        const QFont f = badgeFont();
        const QFontMetricsF m(f);
        p.setFont(f);
        p.setPen(Palette::cream);
        const QString text = qs(texts::profileActiveBadge);
        // drawText() with a point expects the baseline, not the top edge, so the ascent is added
        // to the top of the vertically centred line.
        p.drawText(QPointF((width() - m.horizontalAdvance(text)) / 2.0, (height() - m.height()) / 2.0 + m.ascent()), text);
    }

private:
    static QFont badgeFont() { return ui::font(FontRole::bold, 10, 1); }
};

class Divider : public Themed<QWidget> {
public:
    Divider() {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    // The colour is resolved while painting, so a repaint after a change of appearance picks up
    // the new one.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::hairline.resolve(this)); }
};

// The remove button of a list row: a small bold cross in a round 22 × 22 hit area.
class RemoveButton : public Themed<QAbstractButton> {
public:
    RemoveButton() {
        setFixedSize(22, 22);
        setToolTip(qs(texts::screensRemoveButton));
        setAccessibleName(qs(texts::screensRemoveButton));
        setCursor(Qt::ArrowCursor);
    }

protected:
    // Leaves the corners of the square dead by measuring from its centre at (11, 11). A press at
    // (2, 2) is 9 px off on both axes, 81 + 81 = 162 > 121, and misses.
    bool hitButton(const QPoint& pos) const override {
        const QPointF d = QPointF(pos) - QRectF(rect()).center();
        return d.x() * d.x() + d.y() * d.y() <= 11.0 * 11.0;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown()) p.setOpacity(0.6);
        const QPixmap x = Symbols::pixmap(QStringLiteral("xmark"), 10, Palette::inkMuted.resolve(this), devicePixelRatioF());
        p.drawPixmap(QPointF((width() - 10) / 2.0, (height() - 10) / 2.0), x);
    }
};

// A row of a list: leading widget, text, remove button, 2 px above and below.
QWidget* listRow(QWidget* leading, const QString& text, QAbstractButton* remove, const QString& objectName) {
    // The row starts without a parent and belongs to the list once its layout takes it. The
    // leading widget, label and button become its children, so deleting the row deletes them too.
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    layout->addWidget(leading, 0, Qt::AlignVCenter);
    auto* label = new TextLine(text, ui::font(FontRole::medium, 13), Palette::ink);
    // appNames() finds the label by this name; change both together.
    label->setObjectName(QStringLiteral("rowText"));
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(remove, 0, Qt::AlignVCenter);
    return row;
}

// Returns an unparented container without margins and hands its layout out through `out`. The
// caller must add the widget to a layout, which then gives it a parent.
QWidget* column(int spacing, QVBoxLayout** out) {
    auto* w = new QWidget;
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    *out = l;
    return w;
}

// The icon of an app, 18 × 18; the fallback symbol follows the appearance.
class AppIcon : public Themed<QWidget> {
public:
    AppIcon(std::string id, const app::DesktopEntryIndex& entries) : id_(std::move(id)), entries_(entries) {
        setFixedSize(kIconPx, kIconPx);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The icon is looked up on each paint rather than kept, because the result can depend on
        // the widget's current appearance.
        appIcon(id_, entries_, this).paint(&p, rect());
    }

private:
    std::string id_;
    // Only a reference: the index must outlive the row.
    const app::DesktopEntryIndex& entries_;
};

}  // namespace

ProfileSection::ProfileSection(app::AppModel& model, AppPicker& picker, const app::DesktopEntryIndex& entries,
                               QSet<QString>& customMode, const app::Profile& profile, QWidget* parent)
    : QWidget(parent),
      model_(model),
      picker_(picker),
      entries_(entries),
      customMode_(customMode),
      profile_(profile),
      card_(new Card(16, this)),
      dot_(new ColorDot(QString())),
      name_(new TextLine(QString(), ui::font(FontRole::heavy, 18), Palette::ink)),
      badge_(new ActiveBadge),
      toggle_(new ToggleSwitch(qs(texts::profileAppliesHere))),
      warning_(new TextBlock(qs(texts::profileRunningWarning), ui::font(FontRole::demiBold, 11.5), DynamicColor(Palette::hot))),
      segment_(new PillSegment({{QVariant(false), qs(texts::modeWholeScreen)}, {QVariant(true), qs(texts::modeAppsAndWebsites)}})),
      addApp_(new PillButton(qs(texts::profileAddApp), PillKind::outline, true)),
      field_(new PillField(qs(texts::profileDomainPlaceholder), qs(texts::screensAddButton))),
      hint_(new TextBlock(qs(texts::profileWholeScreenHint), ui::font(FontRole::medium, 11.5), Palette::inkMuted)),
      note_(new TextBlock(qs(texts::profileWholeScreenNote), ui::font(FontRole::medium, 11.5), Palette::inkMuted)) {
    // Builds the widget tree once; afterwards only the app and website rows are created and
    // deleted, the rest is shown, hidden or refilled. The widgets made without a parent in the
    // initialiser list get theirs when they are added to a layout below.
    setObjectName(QString::fromStdString("profile:" + profile.id));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card_);

    QVBoxLayout* col = nullptr;
    card_->contentLayout()->addWidget(column(10, &col));

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(dot_, 0, Qt::AlignVCenter);
    header->addWidget(name_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(badge_, 0, Qt::AlignVCenter);
    col->addLayout(header);
    col->addWidget(new Divider);
    col->addWidget(new SettingRow(qs(texts::profileAppliesHere), toggle_));
    warning_->setObjectName(QStringLiteral("runningWarning"));
    col->addWidget(warning_);

    // The nesting carries the visibility rules: hiding onThisComputer_ takes the segment, the
    // lists and the note with it, and hiding custom_ takes both lists and the hint.
    QVBoxLayout* here = nullptr;
    onThisComputer_ = column(10, &here);
    col->addWidget(onThisComputer_);
    here->addWidget(segment_);

    QVBoxLayout* lists = nullptr;
    custom_ = column(10, &lists);
    here->addWidget(custom_);

    QVBoxLayout* apps = nullptr;
    QWidget* appList = column(6, &apps);
    // appList() looks the widget up by this name, as websiteList() does with its own.
    appList->setObjectName(QStringLiteral("appList"));
    auto* appsLabel = new KivoLabel(qs(texts::profileAppsLabel), Palette::accent, 10.5);
    apps->addSpacing(4);
    apps->addWidget(appsLabel);
    QVBoxLayout* appRowsLayout = nullptr;
    // The rows get a box of their own, so syncAppRows() can append to its layout without counting
    // past the label above or the button below.
    appRows_ = column(6, &appRowsLayout);
    apps->addWidget(appRows_);
    apps->addSpacing(2);
    apps->addWidget(addApp_, 0, Qt::AlignLeft);
    lists->addWidget(appList);

    QVBoxLayout* sites = nullptr;
    QWidget* siteList = column(6, &sites);
    siteList->setObjectName(QStringLiteral("websiteList"));
    sites->addSpacing(6);
    sites->addWidget(new KivoLabel(qs(texts::profileWebsitesLabel), Palette::accent, 10.5));
    QVBoxLayout* domainRowsLayout = nullptr;
    domainRows_ = column(6, &domainRowsLayout);
    sites->addWidget(domainRows_);
    sites->addSpacing(2);
    sites->addWidget(field_);
    lists->addWidget(siteList);

    hint_->setObjectName(QStringLiteral("wholeScreenHint"));
    lists->addWidget(hint_);
    note_->setObjectName(QStringLiteral("wholeScreenNote"));
    here->addWidget(note_);

    // clicked comes from the user and not from setChecked(), so refresh() can set the switch
    // without triggering another save. toggled would fire in both cases.
    connect(toggle_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.setProfile(profile_, on);
        // A refused change flips the switch back to what is stored.
        refresh();
    });
    connect(segment_, &PillSegment::selected, this, [this](const QVariant& value) { setCustom(value.toBool()); });
    connect(addApp_, &QAbstractButton::clicked, this, &ProfileSection::chooseApps);
    connect(field_, &PillField::textChanged, this, [this] { updateFieldButton(); });
    // Return in the field arrives here too while the button is disabled: addDomain() checks the text.
    connect(field_, &PillField::triggered, this, &ProfileSection::addDomain);
    // Must come last: it touches the row boxes and containers created above.
    refresh();
}

// The text in the website field is not touched, so a model change while the user is typing does
// not lose it. The tab matches cards by id and passes a profile with the same id.
void ProfileSection::sync(const app::Profile& profile) {
    profile_ = profile;
    refresh();
}

// Without a configuration this computer's id is unknown, and the card shows itself as switched
// off.
bool ProfileSection::isOnThisComputer() const {
    const auto& config = model_.config();
    if (!config) return false;
    return std::find(profile_.deviceIds.begin(), profile_.deviceIds.end(), config->selfDeviceId) != profile_.deviceIds.end();
}

// Independent of isOnThisComputer(): a profile can be running while its device list lacks this
// computer, which is when the warning shows.
bool ProfileSection::isRunning() const { return model_.runningProfileIds().count(profile_.id) != 0; }

// Stored entries decide first: one app or one domain makes the profile custom whatever the set
// says. With both lists empty, only an id in customMode_ keeps the card from showing the
// whole-screen mode.
bool ProfileSection::isCustom() const {
    return !profile_.apps.empty() || !profile_.domains.empty() || customMode_.contains(QString::fromStdString(profile_.id));
}

void ProfileSection::refresh() {
    const bool running = isRunning();
    const bool here = isOnThisComputer();
    const bool custom = isCustom();

    dot_->setHex(QString::fromStdString(profile_.color));
    name_->setText(brandAwareUppercased(QString::fromStdString(profile_.name)));
    badge_->setVisible(running);
    card_->setBorder(running ? std::optional<DynamicColor>(DynamicColor(Palette::indigo)) : std::nullopt);
    toggle_->setChecked(here);
    warning_->setVisible(running && !here);

    onThisComputer_->setVisible(here);
    segment_->setSelection(QVariant(custom));
    custom_->setVisible(custom);
    // Note and hint exclude each other. Not custom shows the note; custom with two empty lists
    // shows the hint; custom with one app shows neither.
    note_->setVisible(!custom);
    hint_->setVisible(custom && profile_.apps.empty() && profile_.domains.empty());
    syncAppRows();
    syncDomainRows();
    updateFieldButton();
}

// Rebuilds the rows only if the ids or their order differ from those shown, so an unrelated model
// change leaves them alone. App names are looked up during a rebuild only.
void ProfileSection::syncAppRows() {
    std::vector<std::string> shown;
    for (const auto& [id, w] : appRowWidgets_) shown.push_back(id);
    if (shown == profile_.apps) return;
    for (auto& [id, w] : appRowWidgets_) delete w;
    appRowWidgets_.clear();
    auto* layout = static_cast<QVBoxLayout*>(appRows_->layout());
    for (const std::string& id : profile_.apps) {
        const app::AppInfo info = app::AppInfo::forId(id, entries_);
        auto* remove = new RemoveButton;
        QWidget* row = listRow(new AppIcon(id, entries_), QString::fromStdString(info.name), remove,
                               QString::fromStdString("app:" + id));
        // The id is copied into the handler because profile_.apps, which the loop variable refers
        // to, is replaced by the next sync().
        connect(remove, &QAbstractButton::clicked, this, [this, id] { removeApp(id); });
        layout->addWidget(row);
        // Kept in display order: the next comparison with profile_.apps and appNames() both rely
        // on it.
        appRowWidgets_.emplace_back(id, row);
    }
    appRows_->setVisible(!appRowWidgets_.empty());
}

// Works like syncAppRows(), but the domain is key and label at once, so there is nothing to look
// up.
void ProfileSection::syncDomainRows() {
    std::vector<std::string> shown;
    for (const auto& [d, w] : domainRowWidgets_) shown.push_back(d);
    if (shown == profile_.domains) return;
    for (auto& [d, w] : domainRowWidgets_) delete w;
    domainRowWidgets_.clear();
    auto* layout = static_cast<QVBoxLayout*>(domainRows_->layout());
    for (const std::string& domain : profile_.domains) {
        auto* remove = new RemoveButton;
        auto* globe = new SymbolView(QStringLiteral("globe"), 15, Palette::inkMuted, nullptr, kIconPx);
        QWidget* row = listRow(globe, QString::fromStdString(domain), remove, QString::fromStdString("domain:" + domain));
        connect(remove, &QAbstractButton::clicked, this, [this, domain] { removeDomain(domain); });
        layout->addWidget(row);
        domainRowWidgets_.emplace_back(domain, row);
    }
    domainRows_->setVisible(!domainRowWidgets_.empty());
}

// Uses the same function as addDomain(), so the button is enabled for exactly those texts that
// addDomain() accepts.
void ProfileSection::updateFieldButton() { field_->setButtonEnabled(normalizedDomain(field_->text()).has_value()); }

// Common exit of the list edits: stores the whole profile, then has the model reload. afterSuccess
// runs only if the core did not throw, and after the reload.
void ProfileSection::save(const app::Profile& p, std::function<void()> afterSuccess) {
    const auto core = model_.core();
    // Without a core (a failed start) nothing is saved and nothing is reported.
    if (!core) return;
    try {
        core->upsertProfile(p);
    } catch (...) {
        model_.showNotice(app::userMessage(std::current_exception()));
        // The reload is needed on failure too, so that the display goes back to what is stored.
        model_.refresh();
        return;
    }
    model_.refresh();
    if (afterSuccess) afterSuccess();
}

// The mode itself is not stored; it follows from the lists. Switching to custom therefore saves
// nothing and only remembers the id, while switching back has to empty both lists.
void ProfileSection::setCustom(bool custom) {
    const QString id = QString::fromStdString(profile_.id);
    if (custom) {
        customMode_.insert(id);
        refresh();
        return;
    }
    // Must precede save(): with the id still in the set, a redraw during the save would find the
    // profile custom although its lists are empty.
    customMode_.remove(id);
    if (!profile_.apps.empty() || !profile_.domains.empty()) {
        app::Profile p = profile_;
        p.apps.clear();
        p.domains.clear();
        save(p);
    }
    // With both lists already empty nothing was saved, and this is the only redraw. After a failed
    // save profile_ still has its entries, so isCustom() stays true and the segment returns to
    // custom.
    refresh();
}

void ProfileSection::chooseApps() {
    const app::Profile drawn = profile_;
    QPointer<ProfileSection> self(this);
    const auto chosen = picker_.choose(this);
    // The dialog ran its own event loop: the card may have gone meanwhile.
    if (!self || !chosen) return;
    app::Profile p = drawn;
    // Each entry is judged on its own, so a refused one does not stop the others. With {a} stored
    // and a, an exempt b and c chosen, the result is {a, c} and one notice for b.
    for (const app::DesktopEntry& entry : *chosen) {
        const app::AppInfo info = app::AppInfo::forEntry(entry);
        // Without an id there is nothing to store or to find the app by later.
        if (info.bundleID.empty()) continue;
        if (app::AppBlocker::isExempt(info.bundleID, entries_)) {
            model_.showNotice(texts::profileAppExempt(info.name));
            continue;
        }
        // Searches the growing copy, which catches apps already stored as well as one chosen
        // twice.
        if (std::find(p.apps.begin(), p.apps.end(), info.bundleID) != p.apps.end()) continue;
        p.apps.push_back(info.bundleID);
    }
    // Nothing new was added, so the core is not bothered with a write.
    if (p == drawn) return;
    save(p);
}

void ProfileSection::removeApp(const std::string& bundleID) {
    app::Profile p = profile_;
    // Removes all equal entries; an unknown id leaves the list as it was and the profile is saved
    // unchanged.
    p.apps.erase(std::remove(p.apps.begin(), p.apps.end(), bundleID), p.apps.end());
    // Emptied by hand: the card stays in "Apps & Websites" and shows the hint, even if saving fails.
    if (p.apps.empty() && p.domains.empty()) customMode_.insert(QString::fromStdString(p.id));
    save(p);
}

void ProfileSection::removeDomain(const std::string& domain) {
    app::Profile p = profile_;
    p.domains.erase(std::remove(p.domains.begin(), p.domains.end(), domain), p.domains.end());
    // The same rule as in removeApp(), and again both lists count: while one app is left, it keeps
    // the card custom without the set.
    if (p.apps.empty() && p.domains.empty()) customMode_.insert(QString::fromStdString(p.id));
    save(p);
}

void ProfileSection::addDomain() {
    const auto domain = normalizedDomain(field_->text());
    if (!domain) return;
    const std::string d = domain->toStdString();
    app::Profile p = profile_;
    // A domain already listed is not added twice, but the save still runs, so the field is cleared
    // as after a real addition.
    if (std::find(p.domains.begin(), p.domains.end(), d) == p.domains.end()) p.domains.push_back(d);
    // The callback runs after the model's reload, so the field is held by a QPointer, which turns
    // null if the field has been deleted. After a failed save the text stays for another try.
    QPointer<PillField> field(field_);
    save(p, [field] {
        if (field) field->setText(QString());
    });
}

// isHidden() reports the widget's own flag and works before the window is shown, when isVisible()
// would still be false.
bool ProfileSection::showsActiveBadge() const { return !badge_->isHidden(); }
TextBlock* ProfileSection::runningWarning() const { return warning_->isHidden() ? nullptr : warning_; }
// A child of a hidden container does not count as hidden itself, so these accessors also ask the
// containers around the widget.
PillSegment* ProfileSection::segment() const { return onThisComputer_->isHidden() ? nullptr : segment_; }
QWidget* ProfileSection::appList() const {
    return onThisComputer_->isHidden() || custom_->isHidden() ? nullptr : custom_->findChild<QWidget*>(QStringLiteral("appList"));
}
QWidget* ProfileSection::websiteList() const {
    return onThisComputer_->isHidden() || custom_->isHidden() ? nullptr
                                                              : custom_->findChild<QWidget*>(QStringLiteral("websiteList"));
}
TextBlock* ProfileSection::wholeScreenHint() const {
    return onThisComputer_->isHidden() || custom_->isHidden() || hint_->isHidden() ? nullptr : hint_;
}
TextBlock* ProfileSection::wholeScreenNote() const { return onThisComputer_->isHidden() || note_->isHidden() ? nullptr : note_; }

// Reads the labels, and so returns the displayed names rather than the ids.
QStringList ProfileSection::appNames() const {
    QStringList names;
    for (const auto& [id, w] : appRowWidgets_) names << w->findChild<TextLine*>(QStringLiteral("rowText"))->text();
    return names;
}

QStringList ProfileSection::domainTexts() const {
    QStringList out;
    for (const auto& [d, w] : domainRowWidgets_) out << QString::fromStdString(d);
    return out;
}

// The search has no name to go by and relies on the remove button being the row's only button. An
// id without a row gives null.
QAbstractButton* ProfileSection::removeAppButton(const std::string& bundleID) const {
    for (const auto& [id, w] : appRowWidgets_)
        if (id == bundleID) return w->findChild<QAbstractButton*>();
    return nullptr;
}

QAbstractButton* ProfileSection::removeDomainButton(const std::string& domain) const {
    for (const auto& [d, w] : domainRowWidgets_)
        if (d == domain) return w->findChild<QAbstractButton*>();
    return nullptr;
}

}  // namespace kivo::ui
