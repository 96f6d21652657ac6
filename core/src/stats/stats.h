#pragma once
// Usage statistics: per local calendar day, how long this device was blocked and how often a block
// was left early or ended by itself. Computed from the event log on demand; nothing is stored.

#include <cstdint>
#include <string_view>
#include <vector>

#include "clock/clock.h"
#include "clock/days.h"
#include "model/documents.h"
#include "model/records.h"
#include "stats/intervals.h"
#include "stats/open_block_end.h"

namespace kivo::stats {

// A range holds at most this many days, both ends included; a longer one gives no days.
constexpr int64_t kMaxRangeDays = 1100;

// One DayStat per local day from `first` to `last`, counting only the events of `device_id`.
// Empty when `last` is before `first` or `kMaxRangeDays` or more days after it.
Stats compute(const Clock& clock, const std::vector<model::Event>& events, std::string_view device_id,
              const OpenBlockEnd& open_end, const clock::Date& first, const clock::Date& last);

// How many of `events` have `type` and fall on the local date `day`.
uint32_t count_on_day(const Clock& clock, const EventRefs& events, model::EventType type, const clock::Date& day);

}  // namespace kivo::stats
