#pragma once
// Writers and readers of the interface records and enumerations in their byte form. Records are
// their fields in declared order; enumerations their case number, then the case's fields.

#include <optional>
#include <string>
#include <vector>

#include "byte_form.h"
#include "core_error.h"
#include "records.h"

namespace kivo::app {

// One specialization per type: `static void write(ByteWriter&, const T&)` and
// `static T read(ByteReader&)`.
template <typename T>
struct Codec;

#define KIVO_APP_DECLARE_CODEC(Type)                     \
    template <>                                          \
    struct Codec<Type> {                                 \
        static void write(ByteWriter& w, const Type& v); \
        static Type read(ByteReader& r);                 \
    };

KIVO_APP_DECLARE_CODEC(Strictness)
KIVO_APP_DECLARE_CODEC(EmergencyKind)
KIVO_APP_DECLARE_CODEC(Platform)
KIVO_APP_DECLARE_CODEC(RejectReason)
KIVO_APP_DECLARE_CODEC(LanFailure)
KIVO_APP_DECLARE_CODEC(Device)
KIVO_APP_DECLARE_CODEC(Profile)
KIVO_APP_DECLARE_CODEC(Vop)
KIVO_APP_DECLARE_CODEC(Config)
KIVO_APP_DECLARE_CODEC(ActiveProfile)
KIVO_APP_DECLARE_CODEC(UnlockTicket)
KIVO_APP_DECLARE_CODEC(EmergencyPolicy)
KIVO_APP_DECLARE_CODEC(DesktopBlock)
KIVO_APP_DECLARE_CODEC(DayStat)
KIVO_APP_DECLARE_CODEC(Stats)
KIVO_APP_DECLARE_CODEC(VopDraft)
KIVO_APP_DECLARE_CODEC(VopWriteKey)
KIVO_APP_DECLARE_CODEC(PeerStatus)
KIVO_APP_DECLARE_CODEC(PairingOffer)
KIVO_APP_DECLARE_CODEC(PairingTarget)
KIVO_APP_DECLARE_CODEC(LanAdvertisement)
KIVO_APP_DECLARE_CODEC(ScanOutcome)
KIVO_APP_DECLARE_CODEC(ChipOwnership)
KIVO_APP_DECLARE_CODEC(LanOutcome)
KIVO_APP_DECLARE_CODEC(LanStep)
KIVO_APP_DECLARE_CODEC(CoreError)

#undef KIVO_APP_DECLARE_CODEC

// Plain kinds that cross whole (results such as "list of text" or "optional text").
template <>
struct Codec<std::string> {
    static void write(ByteWriter& w, const std::string& v) { w.text(v); }
    static std::string read(ByteReader& r) { return r.text(); }
};

template <>
struct Codec<Bytes> {
    static void write(ByteWriter& w, const Bytes& v) { w.bytes(v); }
    static Bytes read(ByteReader& r) { return r.bytes(); }
};

template <typename T>
struct Codec<std::optional<T>> {
    static void write(ByteWriter& w, const std::optional<T>& v) {
        w.optional(v, [](ByteWriter& inner, const T& x) { Codec<T>::write(inner, x); });
    }
    static std::optional<T> read(ByteReader& r) {
        return r.optional([](ByteReader& inner) { return Codec<T>::read(inner); });
    }
};

template <typename T>
struct Codec<std::vector<T>> {
    static void write(ByteWriter& w, const std::vector<T>& v) {
        w.list(v, [](ByteWriter& inner, const T& x) { Codec<T>::write(inner, x); });
    }
    static std::vector<T> read(ByteReader& r) {
        return r.list([](ByteReader& inner) { return Codec<T>::read(inner); });
    }
};

// The whole byte form of one value.
template <typename T>
Bytes encode(const T& value) {
    ByteWriter w;
    Codec<T>::write(w, value);
    return w.take();
}

// Reads exactly one value from the bytes; throws BridgeInternalError on any malformed input,
// incompleteData when bytes are left over.
template <typename T>
T decode(const uint8_t* data, std::size_t size) {
    ByteReader r(data, size);
    T value = Codec<T>::read(r);
    r.finish();
    return value;
}
template <typename T>
T decode(const Bytes& bytes) {
    return decode<T>(bytes.data(), bytes.size());
}

}  // namespace kivo::app
