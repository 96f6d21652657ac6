#pragma once
// What sessions compare and sign about a document: its digest and the header of a sealed blob.

#include <cstdint>
#include <string>
#include <string_view>

#include "model/documents.h"

namespace kivo::lan {

// SHA-256 of the compact JSON of a copy with version 0, as 64 lowercase hex digits: two copies
// that differ only in their version have the same digest.
std::string config_digest(const model::ConfigDoc& d);
std::string state_digest(const model::StateDoc& d);

// What a blob's signature covers: the blob label, the kind, the version in decimal and the data
// text exactly as sent, each followed by a line feed except the data.
std::string blob_header(std::string_view kind, uint64_t version, std::string_view data);

}  // namespace kivo::lan
