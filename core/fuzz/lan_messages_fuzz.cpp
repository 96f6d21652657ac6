// The readers of LAN messages and pairing payloads take any text from a peer: they never crash or
// throw, and what they accept writes back to a text that reads again to the same value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lan/messages.h"
#include "model/doc_json.h"

namespace {

template <typename T, typename Parse>
void round_trip(std::string_view text, Parse parse) {
    auto v = parse(text);
    if (!v) return;
    const std::string written = kivo::lan::to_json(*v);
    auto again = parse(written);
    if (!again || kivo::lan::to_json(*again) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace kivo::lan;
    round_trip<Plain>(text, parse_plain);
    round_trip<Msg>(text, parse_msg);
    round_trip<PairPayload>(text, parse_pair_payload);
    round_trip<PairOkPayload>(text, parse_pair_ok_payload);
    if (auto p = parse_plain(text); p && !(parse_plain(to_json(*p)) == p)) __builtin_trap();
    if (auto m = parse_msg(text); m && !(parse_msg(to_json(*m)) == m)) __builtin_trap();
    return 0;
}
