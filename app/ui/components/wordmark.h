#pragma once
// The product word "kivo" in the heavy weight, tightly tracked.

#include "ui/components/text_line.h"

namespace kivo::ui {

class Wordmark : public TextLine {
    Q_OBJECT
public:
    Wordmark(qreal size, DynamicColor color, QWidget* parent = nullptr);
};

}  // namespace kivo::ui
