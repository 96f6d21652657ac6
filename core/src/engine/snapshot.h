#pragma once
// The working copy that one operation reads and changes.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "model/documents.h"

namespace kivo {

struct Snapshot {
    model::LocalDoc local;
    model::ConfigDoc config;
    model::StateDoc state;
    int64_t now = 0;              // wall-clock time of this operation
    std::optional<int64_t> mono;  // monotonic reading, when readable
    int64_t trusted = 0;          // time carried forward from the clock mark
    int64_t at = 0;               // min(now, trusted): the time of every decision and record
    int64_t latest = 0;           // max(now, trusted): when running pauses end
    std::vector<model::Event> events;  // new events of this operation

    // Any profile active in the state, or any emergency record: something is at stake.
    bool anything_at_stake() const;
};

// The documents and times of one moment with the documents shared, not copied: the store keeps
// them for the next read and nobody changes them. Queries read these; a mutation works on a
// `Snapshot` copy and compares it with them.
struct SharedSnapshot {
    std::shared_ptr<const model::LocalDoc> local;
    std::shared_ptr<const model::StateDoc> state;
    std::shared_ptr<const model::ConfigDoc> config;
    int64_t now = 0;
    std::optional<int64_t> mono;
    int64_t trusted = 0;
    int64_t at = 0;
    int64_t latest = 0;
};

bool anything_at_stake(const model::LocalDoc& local, const model::StateDoc& state);

}  // namespace kivo
