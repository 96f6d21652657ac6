/*
 * Lays out the result of a pairing: picture, text, a capped list of profile rows, a notice and two
 * buttons that call the callbacks passed in. The constructor builds the fixed parts once and ends
 * with sync(), which fills in whatever depends on the model and can be called again at any time.
 * sync() matches rows to profiles by id, so a row that is still needed keeps its widget while new
 * ones are created and leftovers deleted. The list sits in a scroll area that reports its
 * content's height up to a limit, and so grows and shrinks with the rows.
 */
#include "ui/pairing/pairing_success.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "agent/app_model.h"
#include "texts/strings_de.h"
#include "ui/components/pill_button.h"
#include "ui/components/poster_word.h"
#include "ui/components/text_block.h"
#include "ui/components/vop_picture.h"
#include "ui/components/warn_box.h"
#include "ui/pairing/paired_profile_row.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

// A scroll area as tall as its content, but never taller than `max`.
class CappedScrollArea : public QScrollArea {
public:
    explicit CappedScrollArea(int max) : max_(max) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // With a Fixed vertical policy the layout gives the area exactly its sizeHint() height, so
        // the cap in sizeHint() decides the real height.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        viewport()->setAutoFillBackground(false);
    }
    QSize sizeHint() const override {
        // Before the first layout the viewport may have no width, so 344 stands in, which equals
        // PairingView's 400 px less its two side paddings of 28 px.
        const int w = viewport()->width() > 0 ? viewport()->width() : 344;
        QWidget* content = widget();
        int h = 0;
        if (content != nullptr) {
            h = content->hasHeightForWidth() ? content->heightForWidth(w) : content->sizeHint().height();
        }
        // With a limit of 250, content 180 px high gives 180 and no scrolling, while content 400
        // px high gives 250 and scrolls.
        return QSize(w, std::min(h, max_));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        // The content's height at the new width decides how tall the area wants to be.
        const int wanted = sizeHint().height();
        // Asking for a new layout only when the height differs lets resizing settle; an
        // unconditional call would request another layout on every resize.
        if (wanted != height()) updateGeometry();
    }

private:
    int max_;
};

}  // namespace

PairingSuccess::PairingSuccess(app::AppModel& model, const QString& name, std::function<void()> openSettings,
                               std::function<void()> done, QWidget* parent)
    : QWidget(parent),
      model_(model),
      name_(name),
      text_(new TextBlock(QString(), ui::font(FontRole::medium, 13), Palette::ink)),
      notice_(new WarnBox(QString())),
      settings_(new PillButton(qs(texts::pairingSettingsButton), PillKind::outline)),
      done_(new PillButton(qs(texts::pairingDoneButton), PillKind::indigo)) {
    setObjectName(QStringLiteral("pairingSuccess"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);

    // The picture's widget is larger than the picture by the room its shadow needs; the gaps around
    // the picture are the design's, measured from the picture itself.
    auto* vop = new VopPicture(84);
    const QMargins shadow = vop->shadowMargins();
    auto* top = new QVBoxLayout;
    top->setSpacing(0);
    // The shadow's room counts towards the gap: a top margin of 3 leaves 1 px to add, and one of
    // 10 leaves 0, since spacing must not go negative.
    top->addSpacing(std::max(0, 4 - shadow.top()));
    top->addWidget(vop, 0, Qt::AlignHCenter);
    top->addSpacing(std::max(0, 14 - shadow.bottom()));
    top->addWidget(new PosterWord(qs(texts::pairingSuccessWord), 46, Palette::accent));
    col->addLayout(top);
    text_->setAlignment(Qt::AlignHCenter);
    col->addWidget(text_);

    auto* area = new CappedScrollArea(kMaxListHeightPx);
    rowsBox_ = new QWidget;
    auto* rows = new QVBoxLayout(rowsBox_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    area->setWidget(rowsBox_);
    // setWidget() turns the background filling on; the window's paper shows through instead.
    rowsBox_->setAutoFillBackground(false);
    scroll_ = area;
    col->addWidget(scroll_);

    notice_->setObjectName(QStringLiteral("notice"));
    col->addWidget(notice_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(settings_);
    buttons->addWidget(done_);
    buttons->addStretch(1);
    col->addSpacing(2);
    col->addLayout(buttons);

    // The callbacks may be empty, and calling an empty std::function throws, hence the check
    // before each call.
    connect(settings_, &QAbstractButton::clicked, this, [openSettings = std::move(openSettings)] {
        if (openSettings) openSettings();
    });
    connect(done_, &QAbstractButton::clicked, this, [done = std::move(done)] {
        if (done) done();
    });
    // Has to come last: sync() uses rowsBox_, its layout and scroll_, which are set in the body
    // above.
    sync();
}

void PairingSuccess::sync() {
    const std::vector<app::Profile> profiles = model_.config() ? model_.config()->profiles : std::vector<app::Profile>{};
    const std::string name = name_.toStdString();
    text_->setText(QString::fromStdString(profiles.empty() ? texts::pairingSuccessTextNoProfiles(name)
                                                           : texts::pairingSuccessText(name)));

    // The cast relies on the constructor having given rowsBox_ a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(rowsBox_->layout());
    std::vector<PairedProfileRow*> next;
    for (const app::Profile& p : profiles) {
        // Should an id occur twice, the first entry gets the row and later ones are skipped, so
        // ids stay unique in rows_.
        if (std::any_of(next.begin(), next.end(), [&](PairedProfileRow* r) { return r->profileId() == p.id; })) continue;
        auto it = std::find_if(rows_.begin(), rows_.end(), [&](PairedProfileRow* r) { return r->profileId() == p.id; });
        PairedProfileRow* row = nullptr;
        if (it != rows_.end()) {
            row = *it;
            // Taking a reused row out of rows_ leaves only rows without a profile there. With rows
            // A, B, C and profiles C, A, the new list is C, A and B remains to be deleted.
            rows_.erase(it);
            row->sync(p);
        } else {
            row = new PairedProfileRow(model_, p, rowsBox_);
        }
        // Removing the row before inserting it keeps the layout free of double entries and puts it
        // at its profile's position, even when the order changed.
        layout->removeWidget(row);
        layout->insertWidget(int(next.size()), row);
        next.push_back(row);
    }
    for (PairedProfileRow* gone : rows_) delete gone;
    rows_ = std::move(next);
    scroll_->setVisible(!rows_.empty());
    scroll_->updateGeometry();

    notice_->setText(model_.notice() ? QString::fromStdString(*model_.notice()) : QString());
    notice_->setVisible(model_.notice().has_value());
}

QString PairingSuccess::text() const { return text_->text(); }
std::vector<PairedProfileRow*> PairingSuccess::rows() const { return rows_; }
// isHidden() reports the row list's own setting, whereas isVisible() would also be false as long
// as the window is not shown.
QWidget* PairingSuccess::list() const { return scroll_->isHidden() ? nullptr : scroll_; }
WarnBox* PairingSuccess::noticeBox() const { return notice_->isHidden() ? nullptr : notice_; }

}  // namespace kivo::ui
