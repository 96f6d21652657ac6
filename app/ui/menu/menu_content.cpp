/*
 * Lays out the menu window once and then keeps it in step with the model. The constructor builds
 * the header, an empty main block, the warnings and the action rows, connects the model's changed
 * signal to sync(), and runs sync() once to fill them. sync() picks the status word and the kind
 * of main block; setMain() rebuilds that block when the kind changes, and syncPosters() reuses
 * existing posters while it stays the same. Clicks leave through the callbacks in actions_, where
 * an empty one is ignored.
 */
#include "ui/menu/menu_content.h"

#include <QVBoxLayout>
#include <algorithm>

#include "agent/hosts_helper.h"
#include "agent/app_model.h"
#include "lan/lan_sync.h"
#include "platform/clock.h"
#include "texts/strings_de.h"
#include "ui/components/app_chrome.h"
#include "ui/components/kivo_label.h"
#include "ui/components/pill_button.h"
#include "ui/components/warn_box.h"
#include "ui/components/wordmark.h"
#include "ui/menu/active_poster.h"
#include "ui/menu/header_row.h"
#include "ui/menu/menu_cards.h"
#include "ui/menu/menu_row.h"
#include "ui/theme/palette.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

constexpr int kMarginPx = 14;
constexpr int kSpacingPx = 10;
constexpr int kHeaderInsetPx = 4;

}  // namespace

MenuContent::MenuContent(app::AppModel& model, app::Clock& clock, MenuActions actions, QWidget* parent)
    : QWidget(parent),
      model_(model),
      clock_(clock),
      actions_(std::move(actions)),
      column_(new QWidget),
      status_(new KivoLabel(QString(), Palette::inkMuted, 10.5)),
      header_(new HeaderRow(new Wordmark(26, Palette::accent), status_)),
      mainBlock_(new QWidget),
      network_(new WarnBox(QString())),
      websiteSetUp_(new PillButton(qs(texts::menuSetUp), PillKind::cream, true)),
      notice_(new WarnBox(QString())) {
    // Made here and not in the initializer list: members are initialized in declaration order, and
    // website_ is declared before the button it takes, so the pointer would still be unset there.
    website_ = new WarnBox(QString(), websiteSetUp_);
    setFixedWidth(kWidthPx);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* chrome = new AppChrome(column_);
    outer->addWidget(chrome);

    auto* col = new QVBoxLayout(column_);
    col->setContentsMargins(kMarginPx, kMarginPx, kMarginPx, kMarginPx);
    col->setSpacing(kSpacingPx);

    auto* headerBox = new QWidget;
    auto* headerLayout = new QVBoxLayout(headerBox);
    headerLayout->setContentsMargins(kHeaderInsetPx, 0, kHeaderInsetPx, 0);
    headerLayout->addWidget(header_);
    col->addWidget(headerBox);

    // The main block keeps this layout for its whole life; setMain() empties and refills it, so
    // the warnings and rows below hold their place.
    auto* mainLayout = new QVBoxLayout(mainBlock_);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(kSpacingPx);
    col->addWidget(mainBlock_);

    network_->setObjectName(QStringLiteral("networkWarning"));
    website_->setObjectName(QStringLiteral("websiteWarning"));
    notice_->setObjectName(QStringLiteral("notice"));
    col->addWidget(network_);
    col->addWidget(website_);
    col->addWidget(notice_);
    connect(websiteSetUp_, &QAbstractButton::clicked, this, [this] {
        if (actions_.openSettingsGeneral) actions_.openSettingsGeneral();
    });

    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    pairRow_ = new MenuRow(qs(texts::menuPairRow), QStringLiteral("qrcode"), [this] {
        if (actions_.openPairing) actions_.openPairing();
    });
    settingsRow_ = new MenuRow(qs(texts::menuSettingsRow), QStringLiteral("gearshape"), [this] {
        if (actions_.openSettingsGeneral) actions_.openSettingsGeneral();
    });
    quitRow_ = new MenuRow(qs(texts::menuQuitRow), QStringLiteral("power"), [this] {
        if (actions_.quit) actions_.quit();
    });
    pairRow_->setObjectName(QStringLiteral("pairRow"));
    settingsRow_->setObjectName(QStringLiteral("settingsRow"));
    quitRow_->setObjectName(QStringLiteral("quitRow"));
    rowsLayout->addWidget(pairRow_);
    rowsLayout->addWidget(settingsRow_);
    rowsLayout->addWidget(quitRow_);
    col->addWidget(rows);

    // With this as the context object, the connection ends when the content is destroyed. The
    // sync() that follows builds the first main block, since none exists until then.
    connect(&model_, &app::AppModel::changed, this, &MenuContent::sync);
    sync();
}

void MenuContent::setMain(Main kind) {
    // main_ starts as unpaired, so comparing the kind alone would skip the very first build for a
    // computer without an account. mainBuilt_ tells "not built yet" apart from "already this
    // kind".
    if (mainBuilt_ && kind == main_) return;
    // A new kind of main block is built from scratch; within a kind, sync() updates in place.
    auto* layout = static_cast<QVBoxLayout*>(mainBlock_->layout());
    // takeAt() hands over the layout item but leaves its widget alive, so both are deleted.
    // Deleting a widget takes its children with it, including the posters inside postersBox_.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The widgets behind these pointers are gone now. Resetting them also makes the accessors
    // return null for blocks that are not shown.
    startError_ = nullptr;
    free_ = nullptr;
    unpaired_ = nullptr;
    postersBox_ = nullptr;
    devices_ = nullptr;
    // Cleared without deleting, because the posters already went with their box.
    posters_.clear();
    main_ = kind;
    mainBuilt_ = true;

    switch (kind) {
    case Main::startError:
        startError_ = new WarnBox(QString());
        startError_->setObjectName(QStringLiteral("startError"));
        layout->addWidget(startError_);
        break;
    case Main::free:
        free_ = makeFreeCard();
        layout->addWidget(free_);
        devices_ = new DevicesCard(model_);
        layout->addWidget(devices_);
        break;
    case Main::posters: {
        postersBox_ = new QWidget;
        auto* box = new QVBoxLayout(postersBox_);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(kSpacingPx);
        layout->addWidget(postersBox_);
        devices_ = new DevicesCard(model_);
        layout->addWidget(devices_);
        break;
    }
    case Main::unpaired:
        unpaired_ = makeUnpairedCard([this] {
            if (actions_.openPairing) actions_.openPairing();
        });
        layout->addWidget(unpaired_);
        break;
    }
}

// Brings the posters into the order of the active profiles while keeping those that still apply.
// With posters A and B and active profiles B, C, B, poster B is reused and becomes first, C is
// created, the second B is skipped, and A is deleted. Needs postersBox_, so setMain(Main::posters)
// has to run before it.
void MenuContent::syncPosters() {
    const std::vector<app::ActiveProfile>& active = model_.active();
    const std::string firstId = active.empty() ? std::string() : active.front().profileId;
    auto* box = static_cast<QVBoxLayout*>(postersBox_->layout());
    std::vector<ActivePoster*> next;
    for (const app::ActiveProfile& entry : active) {
        const bool seen = std::any_of(next.begin(), next.end(),
                                      [&](ActivePoster* p) { return p->profileId() == entry.profileId; });
        if (seen) continue;  // posters are identified by profile id
        auto it = std::find_if(posters_.begin(), posters_.end(),
                               [&](ActivePoster* p) { return p->profileId() == entry.profileId; });
        ActivePoster* poster = nullptr;
        if (it != posters_.end()) {
            poster = *it;
            // Whatever is reused leaves posters_, so after the loop it holds just the posters
            // whose profile is no longer active.
            posters_.erase(it);
            poster->setFirst(entry.profileId == firstId);
            poster->sync();
        } else {
            poster = new ActivePoster(model_, clock_, entry.profileId, entry.profileId == firstId, [this] {
                if (actions_.openEmergency) actions_.openEmergency();
            });
        }
        // next.size() is the number of posters already placed and so the index of this one. Taking
        // a reused poster out first keeps it from being in the layout twice: moving C to the front
        // of A, B, C gives C, A, B. For a new poster the removal does nothing.
        box->removeWidget(poster);
        box->insertWidget(int(next.size()), poster);
        next.push_back(poster);
    }
    // Deleting a widget also removes it from its layout, so the box keeps no gap for it.
    for (ActivePoster* gone : posters_) delete gone;
    posters_ = std::move(next);
}

void MenuContent::sync() {
    // Read once, so that each pause check below uses the same instant.
    const app::Date now = clock_.now();
    const app::DesktopBlock& block = model_.block();

    // Header status word.
    std::string_view word = texts::headerStatusFree;
    // The first match wins: unpaired, then locked, then paused, then free. A paused profile beside
    // an active block therefore still shows the locked word.
    if (!model_.hasAccount()) {
        word = texts::headerStatusUnpaired;
    } else if (block.active) {
        word = texts::headerStatusLocked;
    } else if (std::any_of(model_.active().begin(), model_.active().end(),
                           [&](const app::ActiveProfile& a) { return a.isPaused(now); })) {
        word = texts::headerStatusPaused;
    }
    status_->setLabel(qs(word));

    // Main block.
    if (model_.startError()) {
        // setMain() goes first in each branch, because the widgets used after it may not exist
        // before. A start error takes the main block even when there is an account.
        setMain(Main::startError);
        startError_->setText(qs(texts::menuStartErrorPrefix) + QString::fromStdString(*model_.startError()));
    } else if (model_.hasAccount()) {
        setMain(model_.active().empty() ? Main::free : Main::posters);
        if (main_ == Main::posters) syncPosters();
        // Both kinds possible here, free and posters, create a devices card, so the pointer is
        // set.
        devices_->sync();
    } else {
        setMain(Main::unpaired);
    }

    // Network warning: a refused local network wins over a listener error.
    const app::LanSync* lan = model_.lan();
    QString networkText;
    if (lan != nullptr) {
        if (lan->localNetworkDenied()) {
            // The listener error counts only while the listener is not ready; an error that
            // remains after it became ready shows nothing.
            networkText = qs(texts::menuLocalNetworkDenied);
        } else if (lan->listenerError() && !lan->listenerReady()) {
            networkText = qs(texts::menuListenerTroublePrefix) + QString::fromStdString(*lan->listenerError());
        }
    }
    network_->setText(networkText);
    network_->setVisible(!networkText.isEmpty());

    // Website warning.
    const app::HostsHelper& helper = model_.helper();
    // The box appears on a write error alone. The helper's status merely selects the wording: one
    // text for an enabled helper, another for any other status.
    const bool websitesFail = helper.hasWriteError();
    website_->setText(qs(helper.status() == app::ServiceStatus::enabled ? texts::menuWebsitesHelperSilent
                                                                        : texts::menuWebsitesHelperMissing));
    website_->setVisible(websitesFail);

    // Notice.
    notice_->setText(model_.notice() ? QString::fromStdString(*model_.notice()) : QString());
    notice_->setVisible(model_.notice().has_value());

    // Rows.
    pairRow_->setVisible(model_.hasAccount());
    // A disabled button emits no click, so during a block this row does not reach actions_.quit,
    // and the tooltip gives the reason.
    quitRow_->setEnabled(!block.active);
    quitRow_->setToolTip(block.active ? qs(texts::quitRefusedNotice) : QString());

    // Showing, hiding or rewording parts can change the height, so the parent is told to ask
    // sizeHint() again.
    updateGeometry();
}

QString MenuContent::statusWord() const { return status_->label(); }

std::vector<ActivePoster*> MenuContent::posters() const { return posters_; }

// These test each box's own hide flag, so they also answer correctly before the window is shown.
WarnBox* MenuContent::networkWarning() const { return network_->isHidden() ? nullptr : network_; }
WarnBox* MenuContent::websiteWarning() const { return website_->isHidden() ? nullptr : website_; }
WarnBox* MenuContent::noticeBox() const { return notice_->isHidden() ? nullptr : notice_; }

std::vector<MenuRow*> MenuContent::visibleRows() const {
    std::vector<MenuRow*> rows;
    for (MenuRow* r : {pairRow_, settingsRow_, quitRow_})
        if (!r->isHidden()) rows.push_back(r);
    return rows;
}

QSize MenuContent::sizeHint() const {
    // Only the layout knows whether some text wraps at this width; it must not be claimed for it.
    const QLayout* l = layout();
    // If no item's height depends on its width, the layout has no useful height for a width, and
    // its plain size hint is taken.
    const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(kWidthPx) : l->totalSizeHint().height();
    return QSize(kWidthPx, h);
}

}  // namespace kivo::ui
