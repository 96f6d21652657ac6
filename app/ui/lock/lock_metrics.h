#pragma once
// The sizes of the lock page, all derived from the window's size.

#include <QSizeF>

namespace kivo::ui {

struct LockMetrics {
    double u = 0;  // base unit: header and footer (0.026·h within 16..26)
    double P = 0;  // poster font size (min(0.2·h, 0.115·w), at most 280)
    double M = 0;  // margin (0.035·w within 28..56)
    double S = 0;  // side of the vop picture (min(0.46·h, 0.3·w))

    bool operator==(const LockMetrics&) const = default;
};

LockMetrics lockMetrics(QSizeF window);

}  // namespace kivo::ui
