#pragma once
// The byte form of the interface's records and enumerations: writers for everything the core sends,
// readers for everything the app sends.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/config_view.h"
#include "ffi/byte_reader.h"
#include "ffi/byte_writer.h"
#include "model/core_error.h"
#include "model/records.h"

namespace kivo::ffi {

// Plain values.
inline void put(ByteWriter& w, const std::string& v) { w.text(v); }
inline void put(ByteWriter& w, bool v) { w.boolean(v); }
inline void put(ByteWriter& w, uint32_t v) { w.u32(v); }
inline void put(ByteWriter& w, int64_t v) { w.i64(v); }
inline void put(ByteWriter& w, uint64_t v) { w.u64(v); }
inline void put(ByteWriter& w, const std::vector<uint8_t>& v) { w.bytes(v); }
void put(ByteWriter& w, const std::unordered_map<std::string, std::string>& v);

// Enumerations.
void put(ByteWriter& w, Strictness v);
void put(ByteWriter& w, EmergencyKind v);
void put(ByteWriter& w, Platform v);
void put(ByteWriter& w, RejectReason v);
void put(ByteWriter& w, LanFailure v);
void put(ByteWriter& w, const ScanOutcome& v);
void put(ByteWriter& w, const ChipOwnership& v);
void put(ByteWriter& w, const LanOutcome& v);
void put(ByteWriter& w, const CoreError& v);

// Records.
void put(ByteWriter& w, const Device& v);
void put(ByteWriter& w, const Profile& v);
void put(ByteWriter& w, const Vop& v);
void put(ByteWriter& w, const Config& v);
// The same bytes as the Config the view stands for, written without making that Config.
void put(ByteWriter& w, const ConfigView& v);
void put(ByteWriter& w, const ActiveProfile& v);
void put(ByteWriter& w, const UnlockTicket& v);
void put(ByteWriter& w, const EmergencyPolicy& v);
void put(ByteWriter& w, const DesktopBlock& v);
void put(ByteWriter& w, const DayStat& v);
void put(ByteWriter& w, const Stats& v);
void put(ByteWriter& w, const VopDraft& v);
void put(ByteWriter& w, const VopWriteKey& v);
void put(ByteWriter& w, const PeerStatus& v);
void put(ByteWriter& w, const PairingOffer& v);
void put(ByteWriter& w, const PairingTarget& v);
void put(ByteWriter& w, const LanAdvertisement& v);
void put(ByteWriter& w, const LanStep& v);

template <typename T>
void put(ByteWriter& w, const std::optional<T>& v) {
    w.u8(v ? 1 : 0);
    if (v) put(w, *v);
}

template <typename T>
void put(ByteWriter& w, const std::vector<T>& v) {
    w.count(v.size());
    for (const auto& e : v) put(w, e);
}

// One whole value in a new buffer of exactly its size: counted first, then written once.
template <typename T>
CoreBuffer to_buffer(const T& v) {
    ByteWriter size{ByteWriter::Counting{}};
    put(size, v);
    ByteWriter w;
    w.reserve(size.size());
    put(w, v);
    return w.finish();
}

// Readers of what the app sends.
Strictness take_strictness(ByteReader& r);
EmergencyKind take_emergency_kind(ByteReader& r);
Platform take_platform(ByteReader& r);
std::optional<std::string> take_optional_text(ByteReader& r);
Profile take_profile(ByteReader& r);
Vop take_vop(ByteReader& r);

}  // namespace kivo::ffi
