/*
 * Hosts one content widget edge to edge, gives it a base font that its child widgets inherit
 * unless they set their own, and fills the area behind it with the paper colour.
 */
#include "ui/components/app_chrome.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"

namespace kivo::ui {

AppChrome::AppChrome(QWidget* content, QWidget* parent) : Themed<QWidget>(parent), content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content_->setParent(this);
    content_->setFont(ui::font(FontRole::medium, 13));
    layout->addWidget(content_);
}

void AppChrome::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::paper.resolve(this));
}

}  // namespace kivo::ui
