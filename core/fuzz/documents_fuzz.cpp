// The readers of stored documents take whatever a file holds: they never crash, and what they
// accept writes back to a form that reads again to the same document.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/doc_json.h"

namespace {

template <typename T>
void round_trip(std::string_view text) {
    auto doc = kivo::model::parse_doc<T>(text);
    if (!doc.ok()) return;
    for (bool pretty : {false, true}) {
        auto again = kivo::model::parse_doc<T>(kivo::model::to_json_text(doc.value(), pretty));
        if (!again.ok() || !(again.value() == doc.value())) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<kivo::model::LocalDoc>(text);
    round_trip<kivo::model::ConfigDoc>(text);
    round_trip<kivo::model::StateDoc>(text);
    round_trip<kivo::model::EventsDoc>(text);
    round_trip<kivo::model::PeersDoc>(text);
    return 0;
}
