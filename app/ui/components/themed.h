#pragma once
// Base of the painted components: repaints when the appearance may have changed (system palette,
// a forced appearance up the parent chain), so a switch between light and dark needs no rebuild.

#include <QEvent>

#include "ui/theme/appearance.h"

namespace kivo::ui {

template <typename Base>
class Themed : public Base {
public:
    using Base::Base;

protected:
    bool event(QEvent* e) override {
        if (isAppearanceEvent(e)) {
            this->update();
            appearanceChanged();
        }
        return Base::event(e);
    }
    // For subclasses that keep colours outside paintEvent (a child's QPalette).
    virtual void appearanceChanged() {}
};

}  // namespace kivo::ui
