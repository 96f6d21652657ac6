/*
 * Shows one of two pages over an indigo fill: the lock page, whose children are placed by hand, or
 * a scrolling emergency page built on demand and dropped on closing. A model change or a resize
 * leads to layOutLockPage(), which places the header first, then the footer, then centres poster
 * and picture in the height left between them. openEmergency() and closeEmergency() swap the pages
 * and pair the emergency view's appear() with its disappear(); the end of the block closes that
 * page too.
 */
#include "ui/lock/lock_view.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "agent/app_model.h"
#include "strings_de.h"
#include "ui/components/kivo_label.h"
#include "ui/components/pill_button.h"
#include "ui/components/vop_picture.h"
#include "ui/components/wordmark.h"
#include "ui/emergency/emergency_view.h"
#include "ui/lock/lock_poster.h"
#include "ui/lock/lock_scan_text.h"
#include "ui/theme/appearance.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

// The compact emergency view keeps its own width; the card adds its padding around it.
constexpr int kViewWidthPx = 440;
// With the view's 440 px and this padding on both sides, the card is 496 px wide.
constexpr int kCardPaddingPx = 28;
constexpr qreal kCardRadiusPx = 30;

int ceilPx(double v) { return static_cast<int>(std::ceil(v)); }

// The cream card of the emergency page; everything on it is drawn in the light appearance.
class EmergencyCard : public QWidget {
public:
    explicit EmergencyCard(EmergencyView* view) {
        // Set on the card, above the view, so that the appearance covers the card's whole content.
        setProperty(kAppearanceProperty, QStringLiteral("light"));
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(kCardPaddingPx, kCardPaddingPx, kCardPaddingPx, kCardPaddingPx);
        l->addWidget(view);
        view->setFixedWidth(kViewWidthPx);
        setFixedWidth(kViewWidthPx + 2 * kCardPaddingPx);
        QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        // The view's text may wrap, so the card passes the height its layout needs for the width
        // on to the layout around it.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kCardRadiusPx, kCardRadiusPx);
        p.fillPath(shape, Palette::cream);
    }
};

}  // namespace

// page_ is created before the widgets that take it as their parent, so its place among the members
// matters: members are initialised in the order of their declaration.
LockView::LockView(app::AppModel& model, app::Clock& clock, bool primary, QWidget* parent)
    : QWidget(parent),
      model_(model),
      clock_(clock),
      primary_(primary),
      page_(new QWidget(this)),
      wordmark_(new Wordmark(26, Palette::cream, page_)),
      status_(new KivoLabel(QString(), Palette::lilac, 11, page_)),
      poster_(new LockPoster(page_)),
      picture_(new VopPicture(200, page_)),
      scanText_(new LockScanText(page_)) {
    // Qt then skips clearing the background, which obliges paintEvent() to fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (primary_) {
        // Secondary windows keep button_ null, and the layout code tests for that.
        button_ = new PillButton(qs(texts::lockEmergencyButton), PillKind::ghost, false, page_);
        connect(button_, &PillButton::clicked, this, &LockView::openEmergency);
    }
    connect(&model_, &app::AppModel::changed, this, &LockView::syncStatus);
    // The block can end by other means than this page; closeEmergency() does nothing when the page
    // is not open.
    connect(&model_, &app::AppModel::blockActiveChanged, this, [this](bool active) {
        if (!active) closeEmergency();
    });
    // Comes last because it also lays the page out, which needs the children and the button to be
    // there.
    syncStatus();
}

// The children still exist in this body, since QWidget deletes them afterwards, so the view can be
// called here.
LockView::~LockView() {
    // Going away with the emergency page open (the lock windows rebuilt): a disappearance too.
    if (view_) view_->disappear();
}

QString LockView::statusText() const { return status_->label(); }

void LockView::syncStatus() {
    status_->setLabel(QString::fromStdString(model_.statusLine()));
    // A new text changes the label's width, and the label is aligned to the right, so it has to be
    // placed again.
    layOutLockPage();
}

void LockView::openEmergency() {
    // A second call while the page is open would build a second view and lose track of the first.
    if (!primary_ || emergency_) return;
    emergency_ = true;

    // The view calls back into closeEmergency() when it is done, so it may still be running its
    // own code while the page is taken down.
    auto* view = new EmergencyView(model_, clock_, true, [this] { closeEmergency(); });
    auto* card = new EmergencyCard(view);
    // The card sits in the middle of a page at least as tall as the window, and scrolls when it is
    // taller (no scroll bars).
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->addStretch(1);
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(card);
    centred->addStretch(1);
    rows->addLayout(centred);
    rows->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Stretches the content to the viewport when the card is smaller, which gives the stretches
    // around the card room to centre it.
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    // The indigo of this view shows through (setWidget() turns the content's fill on).
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    // The page is not in a layout: it gets its size here and later from resizeEvent().
    scroll->setGeometry(rect());

    emergencyPage_ = scroll;
    card_ = card;
    view_ = view;
    page_->hide();
    scroll->show();
    // Called after show(), so the view is already on screen when it appears.
    view->appear();
}

void LockView::closeEmergency() {
    if (!emergency_) return;
    // Cleared before disappear() runs, so a call back into this method from there returns at once.
    emergency_ = false;
    if (view_) view_->disappear();
    if (emergencyPage_) {
        // Possibly inside a click on the page: drop it once that returns.
        emergencyPage_->hide();
        emergencyPage_->deleteLater();
    }
    // The page lives on until the event loop deletes it, so these pointers are reset by hand;
    // emergencyView() and emergencyCard() then return null straight away.
    emergencyPage_ = nullptr;
    card_ = nullptr;
    view_ = nullptr;
    page_->show();
}

void LockView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::indigo);
}

void LockView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    page_->setGeometry(rect());
    if (emergencyPage_) emergencyPage_->setGeometry(rect());
    layOutLockPage();
}

QRect LockView::posterGeometry() const { return poster_->geometry(); }

// The picture widget is larger than its square by the shadow, so the square is moved from the
// widget's coordinates into the page's, which fills this view from (0, 0).
QRectF LockView::pictureSquare() const { return picture_->pictureRect().translated(picture_->pos()); }

void LockView::layOutLockPage() {
    const double w = width();
    const double h = height();
    // For 1920 by 1080, u is 26, M is 56, P is 216 and S is 496.8, so the content spans x from 56
    // to 1864 and y from 44.8 to 1024.
    const LockMetrics m = lockMetrics(QSizeF(w, h));
    const double left = m.M;
    const double right = w - m.M;
    const double top = 0.8 * m.M;
    const double bottom = h - m.M;

    // Header: wordmark and status label on one baseline.
    const double markSize = std::max(1.5 * m.u, 26.0);
    // The minimum holds until u reaches 20; at the largest u of 26 the label is 14.3 and the
    // wordmark 39.
    const double labelSize = std::max(0.55 * m.u, 11.0);
    wordmark_->setTextFont(ui::font(FontRole::heavy, markSize, -0.05 * markSize));
    status_->setTextFont(ui::font(FontRole::bold, labelSize, 0.16 * labelSize));
    const double markAscent = lineBox(wordmark_->textFont()).ascent;
    const double labelAscent = lineBox(status_->textFont()).ascent;
    // The larger ascent sets the shared baseline, and the widget with the smaller one moves down
    // by the difference.
    const double ascent = std::max(markAscent, labelAscent);
    const QSize markHint = wordmark_->sizeHint();
    wordmark_->setGeometry(ceilPx(left), ceilPx(top + ascent - markAscent), markHint.width(), markHint.height());
    // Keeps a gap of M after the wordmark; in a narrow window the label shrinks, down to a width
    // of zero.
    const double labelRoom = std::max(0.0, right - left - markHint.width() - m.M);
    const int labelWidth = static_cast<int>(std::min<double>(status_->sizeHint().width(), labelRoom));
    status_->setGeometry(static_cast<int>(right) - labelWidth, ceilPx(top + ascent - labelAscent), labelWidth,
                         status_->sizeHint().height());
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge below
    // it.
    const double headerBottom = std::max(wordmark_->geometry().bottom(), status_->geometry().bottom()) + 1;

    // Footer: scan text and button on one bottom edge.
    scanText_->setUnit(m.u);
    // Without a button its size counts as zero, and the text gets the full width.
    const QSize buttonHint = button_ ? button_->sizeHint() : QSize(0, 0);
    const double textRoom = std::max(1.0, right - left - (button_ ? buttonHint.width() + m.M : 0));
    const int textWidth = static_cast<int>(std::min<double>(scanText_->sizeHint().width(), textRoom));
    // The height follows from the width chosen above: less room means more lines, and the text
    // grows upwards from the bottom edge.
    const int textHeight = scanText_->heightForWidth(textWidth);
    scanText_->setGeometry(ceilPx(left), static_cast<int>(bottom) - textHeight, textWidth, textHeight);
    if (button_) {
        button_->setGeometry(static_cast<int>(right) - buttonHint.width(), static_cast<int>(bottom) - buttonHint.height(),
                             buttonHint.width(), buttonHint.height());
    }
    // The taller of text and button marks the top of the footer.
    const double footerTop = bottom - std::max<double>(textHeight, buttonHint.height());

    // Middle: the poster at the leading edge, the picture inset by M from the trailing edge, both
    // centred in the height between header and footer.
    const double middle = (headerBottom + footerTop) / 2.0;
    // The size has to be set before the hint is read, as the hint is computed from it.
    poster_->setPosterSize(m.P);
    const QSize posterHint = poster_->sizeHint();
    poster_->setGeometry(ceilPx(left), static_cast<int>(std::lround(middle - posterHint.height() / 2.0)), posterHint.width(),
                         posterHint.height());
    picture_->setPictureSize(m.S);
    const QMargins shadow = picture_->shadowMargins();
    // For 1920 by 1080 this is 1864 - 56 - 496.8 = 1311.2, rounded to 1311.
    const double squareLeft = right - m.M - m.S;
    const double squareTop = middle - m.S / 2.0;
    // The widget starts left of and above the square by the shadow's margins, so the square itself
    // lands on the computed spot and the shadow spills outside it.
    picture_->setGeometry(static_cast<int>(std::lround(squareLeft)) - shadow.left(),
                          static_cast<int>(std::lround(squareTop)) - shadow.top(), picture_->sizeHint().width(),
                          picture_->sizeHint().height());
}

}  // namespace kivo::ui
