#include "gallery_registry.h"

#include <QCoreApplication>
#include <QDateTime>

namespace kivo::ui::gallery {

namespace {

// Monday, 18 March 2024, 14:05 local time (the gallery runs in Europe/Berlin).
app::Date galleryNow() {
    const QDateTime t(QDate(2024, 3, 18), QTime(14, 5), Qt::LocalTime);
    return app::Date(std::chrono::duration<double>(static_cast<double>(t.toSecsSinceEpoch())));
}

}  // namespace

Fixture::Fixture() : t(app::test::TestModelOptions{.withLock = false}) { t.clock.set(galleryNow()); }

void Fixture::start() {
    t.start();
    settle();
}

void Fixture::settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

void Fixture::advance(std::chrono::duration<double> by) {
    t.scheduler.advance(by);  // moves the clock, running the model's ticks on the way
    settle();
}

Registry& Registry::instance() {
    static Registry registry;
    return registry;
}

void Registry::add(State state) { states_.push_back(std::move(state)); }

Registration::Registration(const std::function<void(Registry&)>& fill) { fill(Registry::instance()); }

}  // namespace kivo::ui::gallery
