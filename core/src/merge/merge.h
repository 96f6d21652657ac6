#pragma once
// Uniting two copies of the synced documents, record by record, with fixed tie-breaks: devices that
// have seen the same inputs end with the same content, whatever the order of their exchanges.

#include "model/documents.h"

namespace kivo::merge {

// Devices, profiles and vops alike: per id the record with the newer `updated_at` wins; on equal
// times a tombstone beats a live record; on equal flags the bytewise greater compact JSON wins.
// Each list comes out sorted by id with one record per id. Version and schema: the greater of two.
model::ConfigDoc merge_config(const model::ConfigDoc& local, const model::ConfigDoc& peer);

// The local document with every peer profile state taken in that is newer (`changed_at`, then
// `changed_by` bytewise, then an activation beats an end). The local schema stays; the version is
// the greater of two.
model::StateDoc merge_state(const model::StateDoc& local, const model::StateDoc& peer);

}  // namespace kivo::merge
