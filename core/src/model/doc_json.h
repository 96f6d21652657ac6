#pragma once
// The JSON form of the stored documents and their records: one writer for the pretty (on disk) and
// the compact (compared, merged, digested, sealed) form, and strict readers.

#include <string>
#include <string_view>

#include "model/documents.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "util/result.h"

namespace kivo::model {

void write_json(JsonWriter& w, const LocalDoc& d);
void write_json(JsonWriter& w, const ConfigDoc& d);
void write_json(JsonWriter& w, const StateDoc& d);
void write_json(JsonWriter& w, const EventsDoc& d);
void write_json(JsonWriter& w, const PeersDoc& d);
void write_json(JsonWriter& w, const Event& e);

// Record readers from parsed JSON; throw JsonError.
LocalDoc local_from_json(const Json& v);
ConfigDoc config_from_json(const Json& v);
StateDoc state_from_json(const Json& v);
EventsDoc events_from_json(const Json& v);
PeersDoc peers_from_json(const Json& v);
Event event_from_json(const Json& v);

template <typename T>
std::string to_json_text(const T& value, bool pretty) {
    std::string out;
    out.reserve(128);
    JsonWriter w(out, pretty);
    write_json(w, value);
    return out;
}

// Compact JSON bytes of a document: what change detection, merge tie-breaks and digests compare.
template <typename T>
std::string doc_bytes(const T& doc) {
    return to_json_text(doc, false);
}

// Compact bytes of `d` with its clock mark absent; every other field unchanged.
std::string local_bytes_without_clock(const LocalDoc& d);

// Parses a whole document text; the error is the reader's description (no raw input bytes).
template <typename T>
Result<T, std::string> parse_doc(std::string_view text);

}  // namespace kivo::model
