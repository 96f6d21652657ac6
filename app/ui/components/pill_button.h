#pragma once
// The capsule button of the app in seven looks. Pressed: 0.8 opacity and scaled to 0.97 about its
// centre; disabled: 0.4; hovered while enabled and not pressed: lifted by 1 px, eased in 120 ms.

#include <QAbstractButton>

#include "ui/components/themed.h"
#include "ui/theme/palette.h"

class QVariantAnimation;

namespace kivo::ui {

enum class PillKind { outline, indigo, deep, hot, ghost, cream, danger };

class PillButton : public Themed<QAbstractButton> {
    Q_OBJECT
public:
    PillButton(const QString& text, PillKind kind, bool small = false, QWidget* parent = nullptr);

    PillKind kind() const { return kind_; }
    void setKind(PillKind kind);
    bool isSmall() const { return small_; }

    // What paintEvent uses now: the opacity (1, 0.8 pressed, 0.4 disabled) and the lift in pixels.
    qreal currentOpacity() const;
    qreal currentLift() const;
    bool isHovered() const { return hover_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The capsule in widget coordinates before lift and press scale (1 px room above it for the lift).
    QRectF capsuleRect() const;
    void setHover(bool hover);

    PillKind kind_;
    bool small_;
    bool hover_ = false;
    qreal hoverProgress_ = 0;  // 0..1, animated
    QVariantAnimation* hoverAnimation_;
};

}  // namespace kivo::ui
