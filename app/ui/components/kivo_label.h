#pragma once
// A small tracked label in brand case (upper case except "kivo", "vop", "vops"), bold, one line.

#include "ui/components/text_line.h"

namespace kivo::ui {

class KivoLabel : public TextLine {
    Q_OBJECT
public:
    KivoLabel(const QString& text, DynamicColor color, qreal size, QWidget* parent = nullptr);

    // Takes the text before the case change.
    void setLabel(const QString& text);
    QString label() const { return label_; }

private:
    QString label_;
};

}  // namespace kivo::ui
