/*
 * Computes four lengths from a window size, taking negative sides as zero; for 1920 by 1080, P is
 * min(216, 220.8, 280) = 216.
 */
#include "ui/lock/lock_metrics.h"

#include <algorithm>

namespace kivo::ui {

LockMetrics lockMetrics(QSizeF window) {
    const double w = std::max(0.0, window.width());
    const double h = std::max(0.0, window.height());
    LockMetrics m;
    m.u = std::clamp(0.026 * h, 16.0, 26.0);
    m.P = std::min({0.2 * h, 0.115 * w, 280.0});
    m.M = std::clamp(0.035 * w, 28.0, 56.0);
    m.S = std::min(0.46 * h, 0.3 * w);
    return m;
}

}  // namespace kivo::ui
