#include "clock/days.h"
#include "engine/engine.h"
#include "stats/stats.h"

namespace kivo {

Stats Engine::stats(const std::string& from_day, const std::string& to_day) {
    const auto first = clock::parse_day(from_day);
    const auto last = clock::parse_day(to_day);
    if (!first || !last) return Stats{};

    auto snap = load_shared();
    if (!snap) return Stats{};
    // Read here rather than through events(): an unreadable log must give no statistics at all,
    // not days that look as if nothing happened.
    auto log = store_.read_shared<model::EventsDoc>("events.json");
    if (!log) return Stats{};
    const std::vector<model::Event> none;
    const std::vector<model::Event>& events = *log ? (*log)->events : none;

    const SharedSnapshot& s = snap.value();
    return stats::compute(*clock_, events, device_id_,
                          stats::bind_open_block_end(*s.state, *s.config, s.at), *first, *last);
}

}  // namespace kivo
