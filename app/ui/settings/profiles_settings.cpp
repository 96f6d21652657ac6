/*
 * Shows either a card for the empty state or one card per profile, and keeps them in step with the
 * model. sync() runs once at construction and again on each changed signal; it picks the view,
 * then reuses, creates, reorders and deletes cards until sections_ matches the configuration.
 * customMode_ is kept here and lent to the cards, so the choice to show empty lists survives the
 * deletion of a card.
 */
#include "ui/settings/profiles_settings.h"

#include <QVBoxLayout>
#include <algorithm>

#include "agent/app_model.h"
#include "texts/strings_de.h"
#include "ui/components/card.h"
#include "ui/components/pill_button.h"
#include "ui/components/poster_word.h"
#include "ui/components/text_block.h"
#include "ui/settings/profile_section.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/ui_text.h"

namespace kivo::ui {

ProfilesSettings::ProfilesSettings(app::AppModel& model, AppPicker& picker, const app::DesktopEntryIndex& entries,
                                   ProfilesActions actions, QWidget* parent)
    : QWidget(parent),
      model_(model),
      picker_(picker),
      entries_(entries),
      actions_(std::move(actions)),
      empty_(new Card(20)),
      emptyText_(new TextBlock(QString(), ui::font(FontRole::medium, 13), Palette::inkMuted)),
      emptyPair_(new PillButton(qs(texts::screensPairButton), PillKind::indigo)),
      list_(new QWidget),
      sectionsBox_(new QWidget) {
    setObjectName(QStringLiteral("profilesSettings"));
    auto* tab = new QVBoxLayout(this);
    tab->setContentsMargins(0, 0, 0, 0);
    tab->setSpacing(10);

    empty_->setObjectName(QStringLiteral("profilesEmpty"));
    auto* emptyColumn = new QWidget;
    emptyColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* emptyLayout = new QVBoxLayout(emptyColumn);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    emptyLayout->setSpacing(8);
    auto* word = new PosterWord(qs(texts::profilesEmptyWord), 30, Palette::accent);
    word->setAlignment(Qt::AlignLeft);
    emptyLayout->addWidget(word);
    emptyLayout->addWidget(emptyText_);
    emptyLayout->addSpacing(4);
    emptyLayout->addWidget(emptyPair_, 0, Qt::AlignLeft);
    empty_->contentLayout()->addWidget(emptyColumn);
    tab->addWidget(empty_);
    connect(emptyPair_, &QAbstractButton::clicked, this, [this] {
        // The action may be unset, and calling an empty std::function would throw.
        if (actions_.openPairing) actions_.openPairing();
    });

    auto* listLayout = new QVBoxLayout(list_);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(10);
    auto* intro = new TextBlock(qs(texts::profilesIntro), ui::font(FontRole::medium, 11.5), Palette::inkMuted);
    auto* introBox = new QWidget;
    auto* introLayout = new QVBoxLayout(introBox);
    introLayout->setContentsMargins(4, 0, 4, 2);
    introLayout->addWidget(intro);
    listLayout->addWidget(introBox);
    auto* sections = new QVBoxLayout(sectionsBox_);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(10);
    listLayout->addWidget(sectionsBox_);
    tab->addWidget(list_);

    connect(&model_, &app::AppModel::changed, this, &ProfilesSettings::sync);
    sync();
}

void ProfilesSettings::sync() {
    const auto& config = model_.config();
    const bool hasAccount = model_.hasAccount();
    // A missing configuration is treated like one without profiles.
    const std::vector<app::Profile> profiles = config ? config->profiles : std::vector<app::Profile>{};
    // Three outcomes: no account shows the unpaired text and the pairing button, an account
    // without profiles shows the other text and no button, and anything else shows the list.
    const bool empty = !hasAccount || profiles.empty();
    empty_->setVisible(empty);
    list_->setVisible(!empty);
    emptyText_->setText(qs(hasAccount ? texts::profilesEmptyText : texts::profilesEmptyUnpairedText));
    emptyPair_->setVisible(!hasAccount);

    // Cards follow the configuration's order; a card that stays keeps its website field.
    auto* layout = static_cast<QVBoxLayout*>(sectionsBox_->layout());
    // Reused cards move from sections_ to `next`, so sections_ ends up holding those without a
    // profile. With cards A, B, C and profiles C, A, D, the cards C and A move over, D is created
    // and B is left to be deleted.
    std::vector<ProfileSection*> next;
    if (!empty) {
        for (const app::Profile& p : profiles) {
            // The first profile with an id wins; a second card with the same id could not be
            // reached through section().
            if (std::any_of(next.begin(), next.end(), [&](ProfileSection* s) { return s->profileId() == p.id; })) continue;
            auto it = std::find_if(sections_.begin(), sections_.end(), [&](ProfileSection* s) { return s->profileId() == p.id; });
            ProfileSection* section = nullptr;
            if (it != sections_.end()) {
                section = *it;
                sections_.erase(it);
                section->sync(p);
            } else {
                section = new ProfileSection(model_, picker_, entries_, customMode_, p, sectionsBox_);
            }
            // Taking the card out first lets it be put at its new index, which is the number of
            // cards placed so far. Old cards not yet handled slide behind it. For a new card the
            // removal does nothing.
            layout->removeWidget(section);
            layout->insertWidget(int(next.size()), section);
            next.push_back(section);
        }
    }
    // In the empty state nothing was moved, so all cards go, along with any text in their fields.
    for (ProfileSection* gone : sections_) delete gone;
    sections_ = std::move(next);
}

bool ProfilesSettings::showsEmptyState() const { return !empty_->isHidden(); }
QString ProfilesSettings::emptyText() const { return emptyText_->text(); }
PillButton* ProfilesSettings::emptyPairButton() const {
    return showsEmptyState() && !emptyPair_->isHidden() ? emptyPair_ : nullptr;
}
// The pointers are valid until the next sync(), which may delete cards.
std::vector<ProfileSection*> ProfilesSettings::sections() const { return sections_; }
ProfileSection* ProfilesSettings::section(const std::string& profileId) const {
    for (ProfileSection* s : sections_)
        if (s->profileId() == profileId) return s;
    return nullptr;
}

}  // namespace kivo::ui
