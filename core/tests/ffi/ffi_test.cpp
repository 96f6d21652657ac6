// The core's call interface driven through its exported C functions only, with the byte form
// written and read by hand on this side. A program of its own: the callback tables register once
// per process.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kivo_core.h"
#include "kivo_core_interface.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// The byte form, written and read independently of the core's own codec.

struct Enc {
    // The bytes written so far. The methods append to it and return the encoder, so a whole form
    // can be written as one chain in field order.
    Bytes b;
    Enc& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Enc& u32(uint32_t v) {
        // Most significant byte first: 3 becomes 0, 0, 0, 3.
        for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    // Negative numbers keep their two's complement bits, so -1 becomes four 0xFF bytes. The tests
    // use this for lengths and case numbers that must be refused.
    Enc& i32(int32_t v) { return u32(uint32_t(v)); }
    Enc& u64(uint64_t v) {
        for (int i = 7; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    // The length counts bytes, not characters, and precedes them. This is the form of a text
    // inside a larger value; a text that is an argument by itself goes through text_buf without a
    // length.
    Enc& text(const std::string& s) {
        i32(int32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Enc& none() { return u8(0); }
    Enc& some_text(const std::string& s) { return u8(1).text(s); }
    Enc& texts(const std::vector<std::string>& v) {
        i32(int32_t(v.size()));
        for (const auto& s : v) text(s);
        return *this;
    }
};

// Reads a form front to back from its own copy of the bytes. Malformed input throws, which ends
// the running test as a failure instead of giving a made-up value.
struct Dec {
    Bytes b;
    size_t pos = 0;
    const uint8_t* take(size_t n) {
        // Compares with what is left instead of adding to pos, so a huge n cannot wrap around. pos
        // never passes the size, so the subtraction holds too.
        if (b.size() - pos < n) throw std::runtime_error("test decoder ran past the end");
        pos += n;
        return b.data() + pos - n;
    }
    uint8_t u8() { return *take(1); }
    uint32_t u32() {
        const uint8_t* p = take(4);
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    int32_t i32() { return int32_t(u32()); }
    uint64_t u64() {
        const uint8_t* p = take(8);
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
        return v;
    }
    int64_t i64() { return int64_t(u64()); }
    bool boolean() {
        const uint8_t v = u8();
        // A byte other than 0 or 1 is an error here, so a wrongly written boolean is not taken for
        // true.
        if (v > 1) throw std::runtime_error("bad boolean byte");
        return v == 1;
    }
    bool marker() {
        const uint8_t v = u8();
        if (v > 1) throw std::runtime_error("bad marker byte");
        return v == 1;
    }
    std::string text() {
        const int32_t n = i32();
        // Checked before the cast, which would turn a negative length into a huge unsigned one.
        if (n < 0) throw std::runtime_error("negative length");
        const uint8_t* p = take(size_t(n));
        return std::string(reinterpret_cast<const char*>(p), size_t(n));
    }
    std::optional<std::string> opt_text() {
        if (!marker()) return std::nullopt;
        return text();
    }
    std::vector<std::string> texts() {
        std::vector<std::string> v;
        for (int32_t n = i32(); n > 0; --n) v.push_back(text());
        return v;
    }
    // Callers check this after the last field: bytes left over mean that the two sides disagree
    // about the form.
    bool done() const { return pos == b.size(); }
};

// A profile as it crosses the interface. The tests fill it by position, so the order of the fields
// matters to them as well. Strictness is 1 for Relaxed, 2 for Normal and 3 for Strict.
struct ProfileRec {
    std::string id, name, icon, color;
    std::vector<std::string> device_ids;
    std::optional<uint32_t> max_duration_min;
    int32_t strictness = 2;
    std::vector<std::string> apps, domains;
};

// The form has no field names or tags, so the order of these writes is the format itself and must
// match decode_profile. An absent maximum is a single 0 byte; a present one takes five bytes, the
// marker 1 and the number.
Bytes encode_profile(const ProfileRec& p) {
    Enc e;
    e.text(p.id).text(p.name).text(p.icon).text(p.color).texts(p.device_ids);
    if (p.max_duration_min)
        e.u8(1).u32(*p.max_duration_min);
    else
        e.none();
    e.i32(p.strictness).texts(p.apps).texts(p.domains);
    return e.b;
}

// Takes the decoder by reference and leaves it after the last field, so several profiles can be
// read one after another from a config.
ProfileRec decode_profile(Dec& d) {
    ProfileRec p;
    p.id = d.text();
    p.name = d.text();
    p.icon = d.text();
    p.color = d.text();
    p.device_ids = d.texts();
    if (d.marker()) p.max_duration_min = d.u32();
    p.strictness = d.i32();
    p.apps = d.texts();
    p.domains = d.texts();
    return p;
}

struct ConfigRec {
    struct Device {
        std::string id, name;
        int32_t platform = 0;
    };
    struct Vop {
        std::string id, label;
        std::optional<std::string> profile_id, uid;
        int64_t created_at = 0;
    };
    std::vector<Device> devices;
    std::vector<ProfileRec> profiles;
    std::vector<Vop> vops;
    std::string self_device_id;
};

// Three counted lists and then the device's own id, in this fixed order. Whether anything follows
// is left to the caller to check with done().
ConfigRec decode_config(Dec& d) {
    ConfigRec c;
    for (int32_t n = d.i32(); n > 0; --n) {
        ConfigRec::Device dev;
        dev.id = d.text();
        dev.name = d.text();
        dev.platform = d.i32();
        c.devices.push_back(dev);
    }
    for (int32_t n = d.i32(); n > 0; --n) c.profiles.push_back(decode_profile(d));
    for (int32_t n = d.i32(); n > 0; --n) {
        ConfigRec::Vop v;
        v.id = d.text();
        v.label = d.text();
        v.profile_id = d.opt_text();
        v.uid = d.opt_text();
        v.created_at = d.i64();
        c.vops.push_back(v);
    }
    c.self_device_id = d.text();
    return c;
}

// ---------------------------------------------------------------------------------------------
// Buffers and statuses.

CoreCallStatus fresh() { return CoreCallStatus{KIVO_CORE_CALL_SUCCESS, {0, 0, nullptr}}; }

// Copies the bytes into a buffer of the core. Passing the result to a call hands it over, so each
// buffer serves one call only and is not freed on this side afterwards.
CoreBuffer buf(const Bytes& bytes) {
    CoreCallStatus st = fresh();
    CoreBuffer b = kivo_core_buffer_from_bytes(AppBytes{int32_t(bytes.size()), bytes.data()}, &st);
    if (st.code != 0) throw std::runtime_error("buffer_from_bytes failed");
    return b;
}

// A bare text argument is just its bytes; the buffer's own length takes the place of a length
// prefix.
CoreBuffer text_buf(const std::string& s) { return buf(Bytes(s.begin(), s.end())); }

// Reads a result buffer and gives it back.
Bytes take(CoreBuffer b) {
    // The copy has to come first, because the data is gone once the buffer is freed. An empty
    // buffer with null data gives an empty result.
    Bytes out(b.data, b.data + b.len);
    CoreCallStatus st = fresh();
    kivo_core_buffer_free(b, &st);
    if (st.code != 0) throw std::runtime_error("buffer_free failed");
    return out;
}

// The failure message of a status (code 2), its buffer given back; the status is reset for reuse.
std::string message(CoreCallStatus& st) {
    // The buffer is taken before the status is reset, as the reset drops the only pointer to it.
    Bytes b = take(st.error_buf);
    st = fresh();
    return std::string(b.begin(), b.end());
}

// The status's failure, for a test's failure output.
std::string describe(CoreCallStatus& st) {
    // A successful status carries no error buffer to take.
    if (st.code == 0) return {};
    const int code = st.code;
    Bytes b = take(st.error_buf);
    st = fresh();
    // Code 2 carries plain text. Another code carries an encoded CoreError, which is shown byte by
    // byte as decimal numbers.
    if (code == 2) return std::string(b.begin(), b.end());
    std::string hex;
    for (uint8_t x : b) hex += std::to_string(x) + " ";
    return "CoreError bytes: " + hex;
}

// The streamed part runs only when the check fails, so describe takes the error buffer and resets
// the status just in that case. The status can be used again after a failed EXPECT_OK.
#define EXPECT_OK(st) EXPECT_EQ((st).code, 0) << describe(st)
#define ASSERT_OK(st) ASSERT_EQ((st).code, 0) << describe(st)

// ---------------------------------------------------------------------------------------------
// The app side of the callback tables: handle maps of fake objects (odd handles, as the binding
// hands them out) and a record of every free.

enum class Failure { None, Code1, Code2, BadResult, JunkResult };

// A key store in memory. Load and save fail independently and can be switched between calls, so
// one core can be taken through several failures and then back to working order.
struct FakeStore {
    std::map<std::string, Bytes> items;
    std::vector<std::string> keys_loaded;
    Failure load_failure = Failure::None;
    Failure save_failure = Failure::None;
};

// Counts its notifications. The counter is raised before a failure is reported, so a failing
// observer still shows that it was called.
struct FakeObserver {
    std::atomic<int> calls{0};
    Failure failure = Failure::None;
    std::string failure_text = "boom";
};

// Guards the handle maps, the free counts and the next handle numbers below, which the callbacks
// and the tests both use.
std::mutex g_mu;
std::map<uint64_t, std::shared_ptr<FakeStore>> g_stores;
std::map<uint64_t, std::shared_ptr<FakeObserver>> g_observers;
// Kept apart from the object maps so that the count outlives the object: a handle released twice
// shows as 2 instead of vanishing.
std::map<uint64_t, int> g_store_frees, g_observer_frees;
// Stepping by two from 1 gives 1, 3, 5 and so on, so handles are odd and never 0.
uint64_t g_next_store = 1, g_next_observer = 1;

// The map shares ownership with the test, so a test that keeps its pointer can still inspect the
// object after the core has freed the handle.
uint64_t add_store(std::shared_ptr<FakeStore> s) {
    std::lock_guard<std::mutex> l(g_mu);
    const uint64_t h = g_next_store;
    g_next_store += 2;
    g_stores[h] = std::move(s);
    return h;
}

uint64_t add_observer(std::shared_ptr<FakeObserver> o) {
    std::lock_guard<std::mutex> l(g_mu);
    const uint64_t h = g_next_observer;
    g_next_observer += 2;
    g_observers[h] = std::move(o);
    return h;
}

int store_frees(uint64_t h) {
    std::lock_guard<std::mutex> l(g_mu);
    // A handle that was never freed has no entry yet and reads as 0. The lookup may insert that
    // entry, so reading needs the lock too.
    return g_store_frees[h];
}

int observer_frees(uint64_t h) {
    std::lock_guard<std::mutex> l(g_mu);
    return g_observer_frees[h];
}

void fail_with(CoreCallStatus* st, Failure f, const std::string& text) {
    // Only Code1 gives status 1; any other value passed here gives 2. The text goes in bare,
    // without a length in front.
    st->code = f == Failure::Code1 ? 1 : 2;
    st->error_buf = text_buf(text);
}

void store_free(uint64_t h) {
    std::lock_guard<std::mutex> l(g_mu);
    g_stores.erase(h);
    ++g_store_frees[h];
}

// Ends the whole program if the core ever clones a callback handle, so such a call cannot pass
// unnoticed.
uint64_t never_cloned(uint64_t) { std::abort(); }

std::string key_text(CoreBuffer key) {
    // The callback owns the key buffer it is given and has to give it back, which take does along
    // with the copy.
    Bytes b = take(key);
    return std::string(b.begin(), b.end());
}

void store_load(uint64_t h, CoreBuffer key, CoreBuffer* out, CoreCallStatus* st) {
    const std::string k = key_text(key);
    std::shared_ptr<FakeStore> s;
    {
        std::lock_guard<std::mutex> l(g_mu);
        // The lock covers only the lookup. The copied pointer keeps the object alive while the
        // rest of the callback works without the lock.
        s = g_stores.at(h);
    }
    s->keys_loaded.push_back(k);
    if (s->load_failure == Failure::Code1 || s->load_failure == Failure::Code2)
        return fail_with(st, s->load_failure, "keyring unavailable");
    Enc e;
    // Writes marker 2, which means neither absent nor present, to see how the core treats a result
    // it cannot read.
    if (s->load_failure == Failure::BadResult) {
        e.u8(2);
    } else if (auto it = s->items.find(k); it == s->items.end()) {
        e.none();
    } else {
        // The present form: marker, byte count, bytes. A 32-byte value gives 1 + 4 + 32 = 37
        // bytes.
        e.u8(1).i32(int32_t(it->second.size()));
        e.b.insert(e.b.end(), it->second.begin(), it->second.end());
    }
    // Adds one byte after a complete and valid form, so only a reader that checks for leftovers
    // notices it.
    if (s->load_failure == Failure::JunkResult) e.u8(0);
    *out = buf(e.b);
}

void store_save(uint64_t h, CoreBuffer key, CoreBuffer value, uint8_t*, CoreCallStatus* st) {
    const std::string k = key_text(key);
    // Unlike the key, the value comes with its own length. Both a negative length and bytes left
    // over are reported as failures, so a wrong encoding by the core shows up in the call that
    // caused it.
    Dec d{take(value)};
    const int32_t n = d.i32();
    if (n < 0) return fail_with(st, Failure::Code2, "negative value length");
    const uint8_t* p = d.take(size_t(n));
    Bytes v(p, p + n);
    if (!d.done()) return fail_with(st, Failure::Code2, "value buffer has bytes left over");
    std::shared_ptr<FakeStore> s;
    {
        std::lock_guard<std::mutex> l(g_mu);
        s = g_stores.at(h);
    }
    // Comes before the write, so a refused save leaves the stored items as they were.
    if (s->save_failure != Failure::None) return fail_with(st, s->save_failure, "save refused");
    s->items[k] = std::move(v);
}

void observer_free(uint64_t h) {
    std::lock_guard<std::mutex> l(g_mu);
    g_observers.erase(h);
    ++g_observer_frees[h];
}

void observer_changed(uint64_t h, uint8_t*, CoreCallStatus* st) {
    std::shared_ptr<FakeObserver> o;
    {
        std::lock_guard<std::mutex> l(g_mu);
        // Looks the handle up without assuming that it exists: a missing one becomes a reported
        // failure of the callback.
        auto it = g_observers.find(h);
        if (it == g_observers.end()) return fail_with(st, Failure::Code2, "stale handle");
        o = it->second;
    }
    ++o->calls;
    if (o->failure != Failure::None) fail_with(st, o->failure, o->failure_text);
}

// The tables live as long as the program, since the core is given their addresses.
const CoreObserverCallbackTable kObserverTable{observer_free, never_cloned, observer_changed};
const SecretStoreCallbackTable kStoreTable{store_free, never_cloned, store_load, store_save};

// What a secret-store callback gives before any table is registered (probed once in main).
std::string g_unregistered_message;
// Stays -1 if the probe core could not be created, which no real status code matches.
int g_unregistered_code = -1;

// ---------------------------------------------------------------------------------------------

std::string temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-ffi-XXXXXX").string();
    // mkdtemp writes the unique name over the X characters in place, so pattern is the finished
    // path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

Bytes platform(int32_t n) { return Enc{}.i32(n).b; }
constexpr int32_t kLinux = 5;

// One core on a fresh directory; the fixture keeps one reference of its own and hands out clones.
class FfiTest : public ::testing::Test {
protected:
    // The constructor takes over the three buffers and the store handle. The shared pointer in
    // store_ is kept beside the handle so that tests can set failures and look at the saved items.
    void SetUp() override {
        dir_ = temp_dir();
        store_ = std::make_shared<FakeStore>();
        store_handle_ = add_store(store_);
        CoreCallStatus st = fresh();
        core_ = kivo_core_kivocore_new(text_buf(dir_), text_buf("desk"), buf(platform(kLinux)), store_handle_, &st);
        ASSERT_OK(st);
        ASSERT_NE(core_, 0u);
    }

    void TearDown() override {
        // The core goes first, then the directory it works in. After a test that has already
        // released the core this does nothing.
        release_core();
        std::filesystem::remove_all(dir_);
    }

    // A fresh reference for one call.
    uint64_t c() {
        CoreCallStatus st = fresh();
        // A method uses up the reference it is handed. Passing core_ itself would destroy the core
        // at the end of the first call, so only clones are given away.
        const uint64_t h = kivo_core_kivocore_clone(core_, &st);
        EXPECT_OK(st);
        return h;
    }

    void release_core() {
        if (core_ == 0) return;
        CoreCallStatus st = fresh();
        kivo_core_kivocore_free(core_, &st);
        EXPECT_OK(st);
        // Marks the reference as given back, so that TearDown does not free it a second time.
        core_ = 0;
    }

    // Sends a profile and returns it as the core stored it, with its id filled in. The answer must
    // be read to its last byte.
    ProfileRec upsert(ProfileRec p) {
        CoreCallStatus st = fresh();
        Dec d{take(kivo_core_kivocore_upsert_profile(c(), buf(encode_profile(p)), &st))};
        EXPECT_OK(st);
        ProfileRec out = decode_profile(d);
        EXPECT_TRUE(d.done());
        return out;
    }

    ConfigRec config() {
        CoreCallStatus st = fresh();
        Dec d{take(kivo_core_kivocore_config(c(), &st))};
        EXPECT_OK(st);
        ConfigRec out = decode_config(d);
        EXPECT_TRUE(d.done());
        return out;
    }

    // Takes the encoded optional, not a handle: observer_form sets an observer and a single 0 byte
    // removes the current one.
    void set_observer(const Bytes& form) {
        CoreCallStatus st = fresh();
        kivo_core_kivocore_set_observer(c(), buf(form), &st);
        EXPECT_OK(st);
    }

    std::string dir_;
    std::shared_ptr<FakeStore> store_;
    uint64_t store_handle_ = 0;
    uint64_t core_ = 0;
};

// Nine bytes: the marker for a present value and the 64-bit handle.
Bytes observer_form(uint64_t handle) { return Enc{}.u8(1).u64(handle).b; }

// ---------------------------------------------------------------------------------------------
// Interface identity.

TEST(FfiIdentity, ContractVersionAndEveryChecksumMatchTheDescription) {
    EXPECT_EQ(kivo_core_contract_version(), 33u);
    // Pins the length of the list, so the loop below cannot pass merely because entries are absent
    // from it.
    EXPECT_EQ(kivo::iface::kChecksumCount, 48u);
    for (const auto& c : kivo::iface::kExpectedChecksums) EXPECT_EQ(c.exported(), c.expected) << c.symbol;
}

TEST(FfiIdentity, ChecksumIsFnv1a64FoldedTo16Bits) {
    using namespace kivo::iface;
    // The empty text gives the starting value of 64-bit FNV-1a, because no byte has been mixed in
    // yet.
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    // Folding combines the four 16-bit quarters with exclusive or. Here the first two give 0x4444
    // and so do the last two, which makes the result 0.
    EXPECT_EQ(fold16(0x0123456789abcdefull), uint16_t(0x0123 ^ 0x4567 ^ 0x89ab ^ 0xcdef));
    // The hashed text keeps its fixed words even when a part is empty, so it ends in "throws "
    // with a blank. Changing one blank changes the checksum.
    EXPECT_EQ(checksum("KivoCore", "has_account", "", "bool", ""),
              fold16(fnv1a64("KivoCore.has_account() -> bool throws ")));
    // Arguments are joined with "; " and the empty result type leaves two blanks after the arrow.
    EXPECT_EQ(kivo_core_checksum_kivocore_set_profile_active(),
              fold16(fnv1a64("KivoCore.set_profile_active(profile_id: text; active: bool) ->  throws CoreError")));
}

TEST(FfiIdentity, CallbackBeforeTheTablesAreRegisteredIsAnInternalFault) {
    // Both values were recorded in main before the tables were set. That state cannot be brought
    // back once the tests run, so the test only compares them.
    EXPECT_EQ(g_unregistered_code, 2);
    EXPECT_EQ(g_unregistered_message, "callback table for SecretStore is not set");
}

// ---------------------------------------------------------------------------------------------
// Buffers.

TEST(FfiBuffer, FromBytesCopiesAndEmptyBytesGiveTheEmptyBuffer) {
    const Bytes src{1, 2, 3};
    CoreBuffer b = buf(src);
    EXPECT_EQ(b.len, 3u);
    EXPECT_GE(b.capacity, 3u);
    // The core has to hold its own copy; the source may disappear right after the call.
    EXPECT_NE(b.data, src.data());
    EXPECT_EQ(take(b), src);

    CoreCallStatus st = fresh();
    CoreBuffer e = kivo_core_buffer_from_bytes(AppBytes{0, nullptr}, &st);
    EXPECT_OK(st);
    EXPECT_EQ(e.len, 0u);
    kivo_core_buffer_free(e, &st);
    EXPECT_OK(st);
    kivo_core_buffer_free(CoreBuffer{0, 0, nullptr}, &st);
    EXPECT_OK(st);
}

TEST(FfiBuffer, BrokenAppBytesAndBrokenBuffersAreRefused) {
    // Its address stands in the broken buffers below as data that the core did not allocate. The
    // last line checks that the refused calls left it alone.
    uint8_t byte = 7;
    struct Case {
        const char* name;
        std::function<void(CoreCallStatus*)> call;
        const char* text;
    };
    const Case cases[] = {
        {"negative AppBytes", [](CoreCallStatus* st) { kivo_core_buffer_from_bytes(AppBytes{-1, nullptr}, st); },
         "AppBytes len must not be negative (-1)"},
        {"null AppBytes with length", [](CoreCallStatus* st) { kivo_core_buffer_from_bytes(AppBytes{5, nullptr}, st); },
         "AppBytes without data must have len 0 (5)"},
        // Freeing these would crash: the data is not the core's.
        {"free len above capacity", [&](CoreCallStatus* st) { kivo_core_buffer_free(CoreBuffer{1, 2, &byte}, st); },
         "buffer len exceeds its capacity (2 > 1)"},
        {"free null data with len", [](CoreCallStatus* st) { kivo_core_buffer_free(CoreBuffer{0, 3, nullptr}, st); },
         "buffer without data must have capacity 0 and len 0 (capacity 0, len 3)"},
        {"free null data with capacity", [](CoreCallStatus* st) { kivo_core_buffer_free(CoreBuffer{8, 0, nullptr}, st); },
         "buffer without data must have capacity 0 and len 0 (capacity 8, len 0)"},
        {"reserve len above capacity",
         [&](CoreCallStatus* st) { kivo_core_buffer_reserve(CoreBuffer{1, 2, &byte}, 4, st); },
         "buffer len exceeds its capacity (2 > 1)"},
    };
    for (const auto& c : cases) {
        CoreCallStatus st = fresh();
        c.call(&st);
        // Only a status with code 2 holds a text, so the test has to stop before message reads
        // anything else.
        ASSERT_EQ(st.code, 2) << c.name;
        EXPECT_EQ(message(st), c.text) << c.name;
    }
    EXPECT_EQ(byte, 7);
}

TEST(FfiBuffer, AllocGivesZerosAndReserveKeepsTheBytes) {
    CoreCallStatus st = fresh();
    CoreBuffer b = kivo_core_buffer_alloc(16, &st);
    ASSERT_OK(st);
    EXPECT_EQ(b.len, 16u);
    EXPECT_EQ(Bytes(b.data, b.data + b.len), Bytes(16, 0));
    b.data[0] = 0xAB;
    b.data[15] = 0xCD;
    // Reserving takes b over and may move the bytes, so only r may be used from here on.
    CoreBuffer r = kivo_core_buffer_reserve(b, 100, &st);
    ASSERT_OK(st);
    EXPECT_EQ(r.len, 16u);
    // The request is for room beyond the current length, not for a total: 16 used bytes plus 100
    // more make 116.
    EXPECT_GE(r.capacity, 116u);
    EXPECT_EQ(r.data[0], 0xAB);
    EXPECT_EQ(r.data[15], 0xCD);
    // A size past 64 bits fails through the status; reserve still took the buffer over and freed it.
    kivo_core_buffer_reserve(r, UINT64_MAX, &st);
    EXPECT_EQ(st.code, 2);
    EXPECT_EQ(message(st), "std::bad_alloc");

    CoreBuffer z = kivo_core_buffer_alloc(0, &st);
    EXPECT_OK(st);
    EXPECT_EQ(z.len, 0u);
    // A buffer of length 0 can grow as well; its capacity rises while its length stays 0.
    CoreBuffer grown = kivo_core_buffer_reserve(z, 8, &st);
    EXPECT_OK(st);
    EXPECT_GE(grown.capacity, 8u);
    EXPECT_EQ(grown.len, 0u);
    take(grown);
}

// ---------------------------------------------------------------------------------------------
// Argument conversion.

TEST_F(FfiTest, RefusedArgumentsNameTheArgumentAndTheRuleAndGiveTheReferenceBack) {
    // Valid in itself, so that the two variants made from it each break exactly one rule.
    const ProfileRec profile{"", "Work", "briefcase", "blue", {}, std::nullopt, 2, {}, {"example.com"}};
    Bytes junk_profile = encode_profile(profile);
    junk_profile.push_back(0);
    ProfileRec bad_strictness = profile;
    bad_strictness.strictness = 0;

    struct Case {
        const char* name;
        std::function<void(uint64_t, CoreCallStatus*)> call;
        std::string expected;
    };
    // The numbers in the messages follow from the bytes. A text that claims 5 bytes and has one
    // gives "1 < 5". The observer form loses one of its four bytes to the marker and then needs 8
    // for the handle, which gives "3 < 8". Where two arguments are bad, the earlier one is named,
    // so arguments are converted in their declared order.
    const Case cases[] = {
        {"boolean byte 2",
         [](uint64_t h, CoreCallStatus* st) { kivo_core_kivocore_set_profile_active(h, text_buf("p"), 2, st); },
         "Failed to convert arg 'active':\nunexpected byte for Boolean"},
        {"option marker 2",
         [](uint64_t h, CoreCallStatus* st) { kivo_core_kivocore_report_bypass(h, buf({2}), st); },
         "Failed to convert arg 'profile_id':\nunexpected tag byte for Option"},
        {"extra byte after a record",
         [&](uint64_t h, CoreCallStatus* st) { kivo_core_kivocore_upsert_profile(h, buf(junk_profile), st); },
         "Failed to convert arg 'p':\njunk data left in buffer after lifting (count: 1)"},
        {"strictness case 0 inside a record",
         [&](uint64_t h, CoreCallStatus* st) {
             kivo_core_kivocore_upsert_profile(h, buf(encode_profile(bad_strictness)), st);
         },
         "Failed to convert arg 'p':\nInvalid Strictness enum value: 0"},
        {"emergency kind case 3",
         [](uint64_t h, CoreCallStatus* st) {
             kivo_core_kivocore_request_emergency(h, text_buf("p"), buf(Enc{}.i32(3).b), st);
         },
         "Failed to convert arg 'kind':\nInvalid EmergencyKind enum value: 3"},
        {"negative length",
         [](uint64_t h, CoreCallStatus* st) {
             kivo_core_kivocore_confirm_vop_written(h, text_buf("v"), buf(Enc{}.u8(1).i32(-1).b), st);
         },
         "Failed to convert arg 'chip_uid':\nnegative length or count in buffer (-1)"},
        {"invalid UTF-8 inside a buffer",
         [](uint64_t h, CoreCallStatus* st) {
             kivo_core_kivocore_confirm_vop_written(h, text_buf("v"), buf({1, 0, 0, 0, 1, 0xFF}), st);
         },
         "Failed to convert arg 'chip_uid':\ntext in buffer is not valid UTF-8"},
        {"invalid UTF-8 in a bare text",
         [](uint64_t h, CoreCallStatus* st) { kivo_core_kivocore_cancel_emergency(h, buf({'a', 0xC3}), st); },
         "Failed to convert arg 'profile_id':\ntext is not valid UTF-8"},
        {"only the first bad argument is named",
         [](uint64_t h, CoreCallStatus* st) {
             kivo_core_kivocore_share_vop(h, buf({0xFF}), text_buf("label"), buf({7}), st);
         },
         "Failed to convert arg 'url':\ntext is not valid UTF-8"},
        {"a later argument after good ones",
         [](uint64_t h, CoreCallStatus* st) {
             kivo_core_kivocore_share_vop(h, text_buf("u"), text_buf("label"), buf({7}), st);
         },
         "Failed to convert arg 'profile_id':\nunexpected tag byte for Option"},
        {"too few bytes",
         [](uint64_t h, CoreCallStatus* st) { kivo_core_kivocore_update_vop(h, buf({0, 0, 0, 5, 'a'}), st); },
         "Failed to convert arg 't':\nnot enough bytes remaining in buffer (1 < 5)"},
        {"empty buffer for an optional",
         [](uint64_t h, CoreCallStatus* st) { kivo_core_kivocore_classify_chip(h, CoreBuffer{0, 0, nullptr}, st); },
         "Failed to convert arg 'url':\nnot enough bytes remaining in buffer (0 < 1)"},
        {"broken buffer invariant in an argument",
         [](uint64_t h, CoreCallStatus* st) {
             kivo_core_kivocore_stats(h, text_buf("2024-01-01"), CoreBuffer{0, 3, nullptr}, st);
         },
         "Failed to convert arg 'to_day':\nbuffer without data must have capacity 0 and len 0 (capacity 0, len 3)"},
        {"observer handle cut short",
         [](uint64_t h, CoreCallStatus* st) { kivo_core_kivocore_set_observer(h, buf({1, 0, 0, 0}), st); },
         "Failed to convert arg 'o':\nnot enough bytes remaining in buffer (3 < 8)"},
    };
    for (const auto& cs : cases) {
        CoreCallStatus st = fresh();
        // Hands over a fresh reference each time. If one refused call kept its reference,
        // releasing the fixture's own below would not free the store.
        cs.call(c(), &st);
        ASSERT_EQ(st.code, 2) << cs.name;
        EXPECT_EQ(message(st), cs.expected) << cs.name;
    }
    // Every refused call gave its reference back: the fixture's own is now the last one.
    EXPECT_EQ(store_frees(store_handle_), 0);
    release_core();
    EXPECT_EQ(store_frees(store_handle_), 1);
}

TEST_F(FfiTest, RefusedBooleanLeavesTheProfileUntouched) {
    const ProfileRec p = upsert({"", "Work", "", "", {}, std::nullopt, 2, {}, {}});
    CoreCallStatus st = fresh();
    kivo_core_kivocore_set_profile_active(c(), text_buf(p.id), 2, &st);
    ASSERT_EQ(st.code, 2);
    // Called for its effect only: it frees the error text and resets the status for the next call.
    message(st);
    EXPECT_EQ(take(kivo_core_kivocore_active_profiles(c(), &st)), Enc{}.i32(0).b);

    // The same call with byte 1 takes effect, which shows that the boolean byte alone caused the
    // refusal.
    kivo_core_kivocore_set_profile_active(c(), text_buf(p.id), 1, &st);
    ASSERT_OK(st);
    Dec d{take(kivo_core_kivocore_active_profiles(c(), &st))};
    EXPECT_EQ(d.i32(), 1);
    EXPECT_EQ(d.text(), p.id);
}

TEST_F(FfiTest, EmptyTextCrossesAsTheEmptyBuffer) {
    // An empty device name is recorded as the platform's text.
    const std::string dir = temp_dir();
    // A core of its own, because the fixture's core already has a device name.
    const uint64_t store = add_store(std::make_shared<FakeStore>());
    CoreCallStatus st = fresh();
    const uint64_t h = kivo_core_kivocore_new(text_buf(dir), CoreBuffer{0, 0, nullptr}, buf(platform(kLinux)), store, &st);
    ASSERT_OK(st);
    Dec d{take(kivo_core_kivocore_config(h, &st))};
    ASSERT_OK(st);
    const ConfigRec cfg = decode_config(d);
    EXPECT_TRUE(d.done());
    ASSERT_EQ(cfg.devices.size(), 1u);
    EXPECT_EQ(cfg.devices[0].name, "linux");
    EXPECT_EQ(cfg.devices[0].platform, kLinux);
    EXPECT_EQ(cfg.devices[0].id, cfg.self_device_id);
    EXPECT_EQ(store_frees(store), 1);  // config consumed the only reference
    std::filesystem::remove_all(dir);
}

TEST(FfiFreeFunction, EmergencyPolicyByteFormsAndRefusedCases) {
    // Sends one strictness number and returns the raw policy bytes, so the expected forms can be
    // written out field by field.
    auto policy = [](int32_t s) {
        CoreCallStatus st = fresh();
        Bytes out = take(kivo_core_emergency_policy_for(buf(Enc{}.i32(s).b), &st));
        EXPECT_OK(st);
        return out;
    };
    // Relaxed: pause wait present, pauses per activation absent.
    EXPECT_EQ(policy(1), Enc{}.u8(1).u32(1).u32(15).none().u32(5).u32(720).b);
    // Strict: no pause allowed (absent wait), zero pauses.
    EXPECT_EQ(policy(3), Enc{}.none().u32(0).u8(1).u32(0).u32(60).u32(1440).b);

    // The numbers directly outside the valid range of 1 to 3 on both sides, and a negative one.
    for (int32_t n : {0, 4, -1}) {
        CoreCallStatus st = fresh();
        kivo_core_emergency_policy_for(buf(Enc{}.i32(n).b), &st);
        ASSERT_EQ(st.code, 2);
        EXPECT_EQ(message(st), "Failed to convert arg 's':\nInvalid Strictness enum value: " + std::to_string(n));
    }
}

// ---------------------------------------------------------------------------------------------
// The constructor.

TEST(FfiConstructor, SecretStoreHandleIsReleasedWhateverEndsTheCall) {
    const std::string dir = temp_dir();
    struct Case {
        const char* name;
        // Built together with the table and consumed by its row's call, so a row can run only
        // once. The platform is kept as bytes and turned into a buffer at the call.
        CoreBuffer storage_dir;
        Bytes platform_form;
        int code;
        std::string expected;
    };
    const Case cases[] = {
        {"platform case 7", text_buf(dir), platform(7), 2,
         "Failed to convert arg 'platform':\nInvalid Platform enum value: 7"},
        {"storage dir not UTF-8", buf({'/', 0xFF}), platform(kLinux), 2,
         "Failed to convert arg 'storage_dir':\ntext is not valid UTF-8"},
        {"blank storage dir", text_buf("  "), platform(kLinux), 1, ""},
    };
    for (const auto& cs : cases) {
        const uint64_t store = add_store(std::make_shared<FakeStore>());
        CoreCallStatus st = fresh();
        const uint64_t h = kivo_core_kivocore_new(cs.storage_dir, text_buf("desk"), buf(cs.platform_form), store, &st);
        // A failed constructor gives handle 0, so there is nothing to free.
        EXPECT_EQ(h, 0u) << cs.name;
        ASSERT_EQ(st.code, cs.code) << cs.name;
        if (cs.code == 2) {
            EXPECT_EQ(message(st), cs.expected) << cs.name;
        } else {
            // CoreError InvalidInput: case 3 and its message.
            EXPECT_EQ(take(st.error_buf), Enc{}.i32(3).text("storage_dir must not be empty").b);
        }
        // The store handle must be released exactly once, whether an argument could not be
        // converted or the core itself refused the directory.
        EXPECT_EQ(store_frees(store), 1) << cs.name;
    }
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// References.

TEST_F(FfiTest, CloneReturnsTheHandleAndTheLastReleaseDestroys) {
    CoreCallStatus st = fresh();
    // A clone has the same number as the original; only the count behind it grows. After the free
    // below, core_ is therefore still valid.
    EXPECT_EQ(kivo_core_kivocore_clone(core_, &st), core_);
    kivo_core_kivocore_free(core_, &st);
    EXPECT_OK(st);
    EXPECT_EQ(kivo_core_kivocore_has_account(c(), &st), 0);
    EXPECT_OK(st);
    EXPECT_EQ(store_frees(store_handle_), 0);
    release_core();
    EXPECT_EQ(store_frees(store_handle_), 1);
}

TEST_F(FfiTest, AMethodConsumesTheReferenceItIsHanded) {
    CoreCallStatus st = fresh();
    const uint64_t h = core_;
    // Cleared before the call so that TearDown does not free a reference that the call has already
    // used up.
    core_ = 0;  // handed to the call below
    EXPECT_EQ(kivo_core_kivocore_has_account(h, &st), 0);
    EXPECT_OK(st);
    EXPECT_EQ(store_frees(store_handle_), 1);
}

TEST_F(FfiTest, ConcurrentClonesAndReleasesKeepTheCount) {
    std::vector<std::thread> threads;
    // Four threads make 20,000 clone and free pairs in all. The fixture's own reference keeps the
    // count at one or more throughout, so a lost update would show as a store freed too early or
    // not at all.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 5000; ++i) {
                CoreCallStatus st = fresh();
                const uint64_t h = kivo_core_kivocore_clone(core_, &st);
                kivo_core_kivocore_free(h, &st);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(store_frees(store_handle_), 0);
    release_core();
    EXPECT_EQ(store_frees(store_handle_), 1);
}

TEST_F(FfiTest, ASessionKeepsTheCoreAlive) {
    CoreCallStatus st = fresh();
    const uint64_t s = kivo_core_kivocore_lan_accept(c(), &st);
    ASSERT_OK(st);
    ASSERT_NE(s, 0u);
    // The session now has two references. The admitted call uses up a third one made for it, the
    // peer query uses up one of the two, and the last is freed by hand at the end. Only then do
    // the session and the core it holds go away.
    EXPECT_EQ(kivo_core_lansession_clone(s, &st), s);
    release_core();
    EXPECT_EQ(store_frees(store_handle_), 0);

    // A responder has no peer yet, has admitted nobody and sends nothing first.
    EXPECT_EQ(kivo_core_lansession_admitted(kivo_core_lansession_clone(s, &st), &st), 0);
    EXPECT_OK(st);
    // A single 0 byte is the absent optional: no peer is known yet.
    EXPECT_EQ(take(kivo_core_lansession_peer_device_id(s, &st)), Bytes{0});
    EXPECT_OK(st);
    EXPECT_EQ(store_frees(store_handle_), 0);
    kivo_core_lansession_free(s, &st);
    EXPECT_OK(st);
    EXPECT_EQ(store_frees(store_handle_), 1);
}

// ---------------------------------------------------------------------------------------------
// Results and errors in their byte forms.

TEST_F(FfiTest, ProfileRoundTripWithoutMaximumDuration) {
    // Sent without an id, so the core has to assign one. Strictness 1 differs from the record's
    // default of 2, so the value has to come from the bytes.
    const ProfileRec sent{"", "Work", "briefcase", "#00ff00", {}, std::nullopt, 1, {"firefox"}, {"example.com"}};
    CoreCallStatus st = fresh();
    const Bytes raw = take(kivo_core_kivocore_upsert_profile(c(), buf(encode_profile(sent)), &st));
    ASSERT_OK(st);
    Dec d{raw};
    const ProfileRec got = decode_profile(d);
    EXPECT_TRUE(d.done());
    EXPECT_EQ(got.id.size(), 36u);
    EXPECT_EQ(got.name, "Work");
    EXPECT_FALSE(got.max_duration_min.has_value());
    EXPECT_EQ(got.strictness, 1);
    EXPECT_EQ(got.apps, std::vector<std::string>{"firefox"});
    EXPECT_EQ(got.domains, std::vector<std::string>{"example.com"});
    // The absent maximum is the marker 0 directly followed by the strictness number.
    Dec fields{raw};
    for (int i = 0; i < 4; ++i) fields.text();
    fields.texts();
    EXPECT_EQ(fields.u8(), 0);
    EXPECT_EQ(fields.i32(), 1);

    const ConfigRec cfg = config();
    ASSERT_EQ(cfg.profiles.size(), 1u);
    EXPECT_EQ(cfg.profiles[0].id, got.id);
}

TEST_F(FfiTest, ConfigShowsTheLiveRecordsWithThisDevicesSelectionInOneExactBuffer) {
    // The core assigned this id itself, so it has to be asked for before a document that names
    // this device can be written.
    const std::string self = config().self_device_id;
    ASSERT_FALSE(self.empty());
    // A document written behind the core's back, with what the answer must leave out or pick:
    // tombstones, another device's selection, a profile without one for this device, texts the
    // enumerations read leniently.
    std::string path;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
        if (e.path().filename() == "config.json") path = e.path().string();
    ASSERT_FALSE(path.empty());
    const std::string doc = R"({"schema":1,"version":7,
      "devices":[
        {"id":")" + self + R"(","name":"desk","platform":"linux","updated_at":1},
        {"id":"gone","name":"Old","platform":"android","updated_at":1,"deleted":true},
        {"id":"phone","name":"Phone","platform":"something else","updated_at":1}],
      "profiles":[
        {"id":"p-work","name":"Work","icon":"briefcase","color":"#00ff00","device_ids":[],
         "per_device":{"phone":{"apps":["phone-app"],"domains":[]},
                       ")" + self + R"(":{"apps":["firefox","gimp"],"domains":["example.com"]}},
         "max_duration_min":30,"strictness":"strict","updated_at":1},
        {"id":"p-dead","name":"Dead","icon":"","color":"","device_ids":[],"per_device":{},
         "max_duration_min":null,"strictness":"normal","updated_at":1,"deleted":true},
        {"id":"p-phone","name":"Grüße","icon":"moon","color":"#123456","device_ids":["phone"],
         "per_device":{"phone":{"apps":["x"],"domains":["y.com"]}},
         "max_duration_min":null,"strictness":"unknown text","updated_at":1}],
      "vops":[
        {"id":"v-1","label":"Desk chip","profile_id":"p-work","uid":"04aa","created_at":100,"updated_at":1},
        {"id":"v-2","label":"Gone","profile_id":null,"uid":null,"created_at":5,"updated_at":1,"deleted":true},
        {"id":"v-3","label":"Spare","profile_id":null,"uid":null,"created_at":-7,"updated_at":1}]})";
    {
        // The block closes the stream, which writes the document out before the core is asked to
        // read it.
        std::ofstream out(path, std::ios::trunc);
        out << doc;
    }

    CoreCallStatus st = fresh();
    const CoreBuffer result = kivo_core_kivocore_config(c(), &st);
    ASSERT_OK(st);
    // Written once into a buffer of exactly its size.
    EXPECT_EQ(result.capacity, result.len);
    Dec d{take(result)};
    const ConfigRec cfg = decode_config(d);
    EXPECT_TRUE(d.done());

    EXPECT_EQ(cfg.self_device_id, self);
    // Three devices are stored and the deleted one is left out; the others keep their order.
    ASSERT_EQ(cfg.devices.size(), 2u);
    EXPECT_EQ(cfg.devices[0].id, self);
    EXPECT_EQ(cfg.devices[0].platform, kLinux);
    EXPECT_EQ(cfg.devices[1].id, "phone");
    EXPECT_EQ(cfg.devices[1].name, "Phone");
    EXPECT_EQ(cfg.devices[1].platform, 1);  // an unknown platform text reads as Ios

    ASSERT_EQ(cfg.profiles.size(), 2u);
    const ProfileRec& work = cfg.profiles[0];
    EXPECT_EQ(work.id, "p-work");
    EXPECT_EQ(work.name, "Work");
    EXPECT_EQ(work.icon, "briefcase");
    EXPECT_EQ(work.color, "#00ff00");
    EXPECT_TRUE(work.device_ids.empty());
    EXPECT_EQ(work.max_duration_min, std::optional<uint32_t>(30));
    EXPECT_EQ(work.strictness, 3);
    // The selection stored under this device's own id is chosen, although the phone's comes first
    // in the document.
    EXPECT_EQ(work.apps, (std::vector<std::string>{"firefox", "gimp"}));
    EXPECT_EQ(work.domains, std::vector<std::string>{"example.com"});
    const ProfileRec& other = cfg.profiles[1];
    EXPECT_EQ(other.id, "p-phone");
    EXPECT_EQ(other.name, "Grüße");
    EXPECT_EQ(other.device_ids, std::vector<std::string>{"phone"});
    EXPECT_FALSE(other.max_duration_min.has_value());
    EXPECT_EQ(other.strictness, 2);  // an unknown strictness text reads as Normal
    // This profile has a selection for the phone only, and that one must not appear as if it
    // belonged to this device.
    EXPECT_TRUE(other.apps.empty());
    EXPECT_TRUE(other.domains.empty());

    ASSERT_EQ(cfg.vops.size(), 2u);
    EXPECT_EQ(cfg.vops[0].id, "v-1");
    EXPECT_EQ(cfg.vops[0].label, "Desk chip");
    EXPECT_EQ(cfg.vops[0].profile_id, std::optional<std::string>("p-work"));
    EXPECT_EQ(cfg.vops[0].uid, std::optional<std::string>("04aa"));
    EXPECT_EQ(cfg.vops[0].created_at, 100);
    EXPECT_EQ(cfg.vops[1].id, "v-3");
    EXPECT_FALSE(cfg.vops[1].profile_id.has_value());
    EXPECT_FALSE(cfg.vops[1].uid.has_value());
    // Times are signed, so a negative one passes through unchanged.
    EXPECT_EQ(cfg.vops[1].created_at, -7);
}

TEST_F(FfiTest, SmallResultsAndCoreErrors) {
    CoreCallStatus st = fresh();
    // An unknown profile is no error here: the answer is an absent optional, and the lock query
    // below answers 0.
    EXPECT_EQ(take(kivo_core_kivocore_pending_emergency(c(), text_buf("nope"), &st)), Bytes{0});
    EXPECT_EQ(take(kivo_core_kivocore_expire_due(c(), &st)), Enc{}.i32(0).b);
    EXPECT_EQ(take(kivo_core_kivocore_shared_vop_ids(c(), &st)), Enc{}.i32(0).b);
    EXPECT_EQ(take(kivo_core_kivocore_classify_chip(c(), buf({0}), &st)), Enc{}.i32(1).b);  // Empty
    // Not a vop URL of this system: Rejected with NotOurFormat.
    EXPECT_EQ(take(kivo_core_kivocore_on_vop_scanned(c(), text_buf("https://example.com/"), buf({0}), &st)),
              Enc{}.i32(3).i32(1).b);
    EXPECT_EQ(kivo_core_kivocore_is_profile_locked(c(), text_buf("nope"), &st), 0);
    ASSERT_OK(st);

    // A CoreError: code 1 and the case number alone for a case without fields.
    kivo_core_kivocore_set_profile_active(c(), text_buf("nope"), 1, &st);
    ASSERT_EQ(st.code, 1);
    EXPECT_EQ(take(st.error_buf), Enc{}.i32(2).b);  // NotFound

    // Taking the error buffer by hand leaves the status as it was, so it is made fresh before the
    // next call.
    st = fresh();
    EXPECT_EQ(kivo_core_kivocore_lan_connect(c(), text_buf("some-peer"), &st), 0u);
    ASSERT_EQ(st.code, 1);
    EXPECT_EQ(take(st.error_buf), Enc{}.i32(1).b);  // NoAccount

    st = fresh();
    kivo_core_kivocore_parse_pairing_qr(c(), text_buf("not a code"), &st);
    ASSERT_EQ(st.code, 1);
    EXPECT_EQ(take(st.error_buf), Enc{}.i32(3).text("kein kivo-Kopplungscode").b);  // InvalidInput
}

TEST_F(FfiTest, AccountThroughTheSecretStoreCallbacks) {
    CoreCallStatus st = fresh();
    // Without a stored key the load callback answers absent, which the core reads as having no
    // account.
    EXPECT_EQ(kivo_core_kivocore_has_account(c(), &st), 0);
    kivo_core_kivocore_create_account(c(), &st);
    ASSERT_OK(st);
    EXPECT_EQ(kivo_core_kivocore_has_account(c(), &st), 1);
    ASSERT_OK(st);
    // Keys crossed as bare texts, values as bytes values: the account key is 32 bytes.
    ASSERT_EQ(store_->items.count("kivo.account_key.v1"), 1u);
    EXPECT_EQ(store_->items["kivo.account_key.v1"].size(), 32u);
}

TEST_F(FfiTest, SessionStepsInTheirByteForms) {
    CoreCallStatus st = fresh();
    const uint64_t s = kivo_core_kivocore_lan_accept(c(), &st);
    ASSERT_OK(st);
    // Each call uses up a reference, so the calls get clones and s itself is kept for the last
    // one.
    auto session = [&] { return kivo_core_lansession_clone(s, &st); };

    // A responder's start: no bytes, not finished, no outcome.
    EXPECT_EQ(take(kivo_core_lansession_start(session(), &st)), (Bytes{0, 0, 0, 0, 0, 0}));
    ASSERT_OK(st);

    kivo_core_lansession_receive(session(), buf({0, 0, 0}), &st);
    ASSERT_EQ(st.code, 2);
    EXPECT_EQ(message(st), "Failed to convert arg 'data':\nnot enough bytes remaining in buffer (3 < 4)");

    // Closed before it finished: Failed without a peer id, reason Closed, the detail text.
    st = fresh();
    EXPECT_EQ(take(kivo_core_lansession_connection_closed(session(), text_buf("bye"), &st)),
              Enc{}.u8(1).i32(3).none().i32(8).text("bye").b);
    ASSERT_OK(st);
    // Hands over s itself, which ends the session. The failure was already reported, so a second
    // close gives an absent outcome and not a second failure.
    EXPECT_EQ(take(kivo_core_lansession_connection_closed(s, text_buf("again"), &st)), Bytes{0});
    ASSERT_OK(st);
}

TEST_F(FfiTest, AdvertisementAndPeers) {
    CoreCallStatus st = fresh();
    kivo_core_kivocore_create_account(c(), &st);
    ASSERT_OK(st);
    Dec d{take(kivo_core_kivocore_lan_advertisement(c(), &st))};
    ASSERT_OK(st);
    EXPECT_EQ(d.text(), "_kivo._tcp");
    d.text();
    std::map<std::string, std::string> txt;
    for (int32_t n = d.i32(); n > 0; --n) {
        // The key is read into a variable first. In a single assignment the value on the right
        // could be read before the key on the left, which would swap the two.
        std::string k = d.text();
        txt[k] = d.text();
    }
    EXPECT_TRUE(d.done());
    EXPECT_EQ(txt["d"], config().self_device_id);
    EXPECT_EQ(txt.count("a"), 1u);  // the account tag, once there is an account
    EXPECT_EQ(take(kivo_core_kivocore_peers(c(), &st)), Enc{}.i32(0).b);
    ASSERT_OK(st);
}

// The end of a session. The peer is given for Synced and Paired and may be absent for Failed;
// reason and detail are filled for Failed only.
struct OutcomeRec {
    int32_t kind = 0;  // 1 Synced, 2 Paired, 3 Failed
    std::optional<std::string> peer;
    int32_t reason = 0;
    std::string detail;
};

struct StepRec {
    Bytes outgoing;
    bool finished = false;
    std::optional<OutcomeRec> outcome;
};

StepRec decode_step(const Bytes& raw) {
    Dec d{raw};
    StepRec s;
    const int32_t n = d.i32();
    // A negative count turns into a huge size in the cast, and take refuses it.
    const uint8_t* p = d.take(size_t(n));
    s.outgoing.assign(p, p + n);
    s.finished = d.boolean();
    if (d.marker()) {
        OutcomeRec o;
        o.kind = d.i32();
        // Each kind has its own fields, so the kind decides what is read next. The boolean after a
        // synced peer is read only to get past it.
        if (o.kind == 1) {
            o.peer = d.text();
            d.boolean();
        } else if (o.kind == 2) {
            o.peer = d.text();
        } else {
            o.peer = d.opt_text();
            o.reason = d.i32();
            o.detail = d.text();
        }
        s.outcome = o;
    }
    // Throws on leftover bytes, so a step with an extra or a misread field cannot go through.
    if (!d.done()) throw std::runtime_error("LanStep not read whole");
    return s;
}

TEST_F(FfiTest, PairingRunsThroughTheSessionFunctions) {
    // The phone: an account of its own.
    const std::string phone_dir = temp_dir();
    const uint64_t phone_store = add_store(std::make_shared<FakeStore>());
    CoreCallStatus st = fresh();
    const uint64_t phone = kivo_core_kivocore_new(text_buf(phone_dir), text_buf("phone"), buf(platform(1)), phone_store, &st);
    ASSERT_OK(st);
    // Gives the phone's core the same treatment as c(): one clone per call, with phone itself kept
    // until the end.
    auto p = [&] { return kivo_core_kivocore_clone(phone, &st); };
    kivo_core_kivocore_create_account(p(), &st);
    ASSERT_OK(st);

    // The desktop's offer, read by the phone.
    Dec offer{take(kivo_core_kivocore_pairing_offer(c(), &st))};
    ASSERT_OK(st);
    const std::string qr = offer.text();
    offer.text();
    const std::string desk_id = offer.text();
    offer.i64();
    ASSERT_TRUE(offer.done());
    Dec target{take(kivo_core_kivocore_parse_pairing_qr(p(), text_buf(qr), &st))};
    ASSERT_OK(st);
    EXPECT_EQ(target.text(), desk_id);
    EXPECT_EQ(target.text(), "desk");
    EXPECT_EQ(target.i32(), kLinux);
    EXPECT_TRUE(target.done());

    const uint64_t ps = kivo_core_kivocore_pairing_connect(p(), text_buf(qr), &st);
    ASSERT_OK(st);
    const uint64_t ds = kivo_core_kivocore_lan_accept(c(), &st);
    ASSERT_OK(st);
    // Runs one step of either side. Without incoming bytes it starts the session, otherwise it
    // delivers them; the clone leaves the caller's session handle usable for the next step.
    auto step = [&](uint64_t session, const Bytes* incoming) {
        CoreCallStatus s2 = fresh();
        const uint64_t h = kivo_core_lansession_clone(session, &s2);
        CoreBuffer out;
        if (incoming == nullptr) {
            out = kivo_core_lansession_start(h, &s2);
        } else {
            Enc e;
            // The length goes in first and the received bytes are appended raw behind it, which is
            // the form of a bytes value.
            e.i32(int32_t(incoming->size())).b.insert(e.b.end(), incoming->begin(), incoming->end());
            out = kivo_core_lansession_receive(h, buf(e.b), &s2);
        }
        EXPECT_OK(s2);
        return decode_step(take(out));
    };

    StepRec from_phone = step(ps, nullptr);
    StepRec from_desk = step(ds, nullptr);
    EXPECT_TRUE(from_desk.outgoing.empty());
    std::optional<OutcomeRec> phone_outcome, desk_outcome;
    // Passes the output of each side to the other until both have an outcome. The limit of ten
    // rounds makes a stalled exchange fail below instead of running forever.
    for (int round = 0; round < 10 && !(phone_outcome && desk_outcome); ++round) {
        if (!from_phone.outgoing.empty()) {
            from_desk = step(ds, &from_phone.outgoing);
            // Saved apart from the step, which the next delivery overwrites.
            if (from_desk.outcome) desk_outcome = from_desk.outcome;
            // Marks the bytes as delivered. If the desktop had nothing to answer, they would
            // otherwise be sent again in the next round.
            from_phone.outgoing.clear();
        }
        if (!from_desk.outgoing.empty()) {
            from_phone = step(ps, &from_desk.outgoing);
            if (from_phone.outcome) phone_outcome = from_phone.outcome;
            from_desk.outgoing.clear();
        }
    }
    ASSERT_TRUE(phone_outcome && desk_outcome);
    EXPECT_EQ(phone_outcome->kind, 2) << phone_outcome->detail;
    EXPECT_EQ(desk_outcome->kind, 2) << desk_outcome->detail;
    EXPECT_EQ(phone_outcome->peer, desk_id);

    // Hands over ps itself, which ends the phone's session. Its hold on the phone's core has to be
    // gone for the store count below to reach 1.
    Dec peer{take(kivo_core_lansession_peer_device_id(ps, &st))};
    ASSERT_OK(st);
    EXPECT_EQ(peer.opt_text(), desk_id);
    // The desktop's session admitted the phone: it brought the offer's code.
    EXPECT_EQ(kivo_core_lansession_admitted(kivo_core_lansession_clone(ds, &st), &st), 1);
    ASSERT_OK(st);
    // Frees the desktop's session, which holds a reference to the fixture's core.
    kivo_core_lansession_free(ds, &st);
    kivo_core_kivocore_free(phone, &st);
    ASSERT_OK(st);
    EXPECT_EQ(store_frees(phone_store), 1);
    std::filesystem::remove_all(phone_dir);
}

TEST_F(FfiTest, DeepNestingIsRefusedAsCorruptOrAsAnUnreadableMessage) {
    // A stored document nested far deeper than any kivo writes: the store's corrupt-file error.
    const std::string self = config().self_device_id;
    const std::string path = dir_ + "/kivo-core/config.json";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Valid JSON apart from its depth: 200,000 arrays inside each other, closed again. A limit
        // on nesting has to stop it, not a syntax error.
        const std::string deep = R"({"schema":1,"x":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
        ASSERT_EQ(std::fwrite(deep.data(), 1, deep.size(), f), deep.size());
        std::fclose(f);
    }
    CoreCallStatus st = fresh();
    take(kivo_core_kivocore_upsert_profile(c(), buf(encode_profile(ProfileRec{"", "Deep", "moon", "blue", {self}, {}, 2, {}, {}})), &st));
    ASSERT_EQ(st.code, 1);
    EXPECT_EQ(take(st.error_buf), Enc{}.i32(9).text("corrupt file " + path + ": nesting deeper than 64 levels").b);  // Storage
    st = fresh();
    // The same file stops an edit with an error, while reading the config carries on and shows no
    // profiles.
    EXPECT_TRUE(config().profiles.empty()) << "read as unreadable, not as a value";

    // Received nesting: refused at its length above the clear limit, as unreadable below it.
    struct Case {
        uint32_t length;
        std::string detail;
    };
    // The first frame announces 4,194,304 bytes and is refused for its length. The second, with
    // 8,192, is within the limit and is refused for its content.
    for (const Case& k : {Case{4u << 20, "frame too large"}, Case{8192, "unexpected message"}}) {
        SCOPED_TRACE(k.detail);
        const uint64_t s = kivo_core_kivocore_lan_accept(c(), &st);
        ASSERT_OK(st);
        take(kivo_core_lansession_start(kivo_core_lansession_clone(s, &st), &st));
        Enc data;
        // Two lengths stand one behind the other. The outer one belongs to the bytes argument and
        // counts the frame header too, so 8,192 becomes 8,196; the inner one is the frame's own.
        data.i32(int32_t(k.length + 4)).u32(k.length);
        // Fills the body with opening brackets that are never closed.
        data.b.resize(data.b.size() + k.length, '[');
        const StepRec step = decode_step(take(kivo_core_lansession_receive(s, buf(data.b), &st)));
        ASSERT_OK(st);
        EXPECT_TRUE(step.finished);
        ASSERT_TRUE(step.outcome);
        EXPECT_EQ(step.outcome->kind, 3);    // Failed
        EXPECT_EQ(step.outcome->reason, 1);  // Protocol
        EXPECT_EQ(step.outcome->detail, k.detail);
    }
}

// ---------------------------------------------------------------------------------------------
// Observers.

TEST_F(FfiTest, ObserverIsToldReplacedAndRemoved) {
    auto first = std::make_shared<FakeObserver>();
    auto second = std::make_shared<FakeObserver>();
    const uint64_t h1 = add_observer(first);
    const uint64_t h2 = add_observer(second);
    EXPECT_EQ(h2, h1 + 2);

    set_observer(observer_form(h1));
    upsert({"", "A", "", "", {}, std::nullopt, 2, {}, {}});
    // One stored change gives one notification.
    EXPECT_EQ(first->calls, 1);

    set_observer(observer_form(h2));
    // Setting another observer releases the handle of the one it replaces, exactly once.
    EXPECT_EQ(observer_frees(h1), 1);
    upsert({"", "B", "", "", {}, std::nullopt, 2, {}, {}});
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(second->calls, 1);

    // The absent form removes the observer and releases its handle without putting another in its
    // place.
    set_observer({0});
    EXPECT_EQ(observer_frees(h2), 1);
    upsert({"", "C", "", "", {}, std::nullopt, 2, {}, {}});
    EXPECT_EQ(second->calls, 1);
}

TEST_F(FfiTest, DestroyingTheCoreReleasesItsObserver) {
    const uint64_t h = add_observer(std::make_shared<FakeObserver>());
    set_observer(observer_form(h));
    EXPECT_EQ(observer_frees(h), 0);
    // Dropping the last reference to the core releases both callback handles, the observer's and
    // the store's.
    release_core();
    EXPECT_EQ(observer_frees(h), 1);
    EXPECT_EQ(store_frees(store_handle_), 1);
}

TEST_F(FfiTest, ObserverHandleIsReleasedWhenItsArgumentIsRefused) {
    auto kept = std::make_shared<FakeObserver>();
    const uint64_t current = add_observer(kept);
    set_observer(observer_form(current));

    const uint64_t h = add_observer(std::make_shared<FakeObserver>());
    Bytes form = observer_form(h);
    // The extra byte comes after the handle, so the handle has already been read when the argument
    // is refused. The core then has to release it, or the app's object would stay in the map.
    form.push_back(9);
    CoreCallStatus st = fresh();
    kivo_core_kivocore_set_observer(c(), buf(form), &st);
    ASSERT_EQ(st.code, 2);
    EXPECT_EQ(message(st), "Failed to convert arg 'o':\njunk data left in buffer after lifting (count: 1)");
    EXPECT_EQ(observer_frees(h), 1);

    // The call did not run: the current observer stays.
    EXPECT_EQ(observer_frees(current), 0);
    upsert({"", "A", "", "", {}, std::nullopt, 2, {}, {}});
    // The observer set earlier is still told of changes, so the refused call replaced nothing.
    EXPECT_EQ(kept->calls, 1);
}

// ---------------------------------------------------------------------------------------------
// Failing callbacks.

TEST_F(FfiTest, FailingObserverEndsTheCallWithCode2AfterTheChangeIsStored) {
    auto o = std::make_shared<FakeObserver>();
    o->failure = Failure::Code2;
    set_observer(observer_form(add_observer(o)));

    CoreCallStatus st = fresh();
    const ProfileRec p{"", "Work", "", "", {}, std::nullopt, 2, {}, {}};
    kivo_core_kivocore_upsert_profile(c(), buf(encode_profile(p)), &st);
    ASSERT_EQ(st.code, 2);
    EXPECT_EQ(message(st), "Callback interface failure: CoreObserver.on_state_changed failed, reason: \"boom\"");
    // Code 2 does not mean that the change was undone. The profile has no id, so each repeated
    // call adds another one, and the count of 1 holds only at this point.
    EXPECT_EQ(config().profiles.size(), 1u);

    // The app's message is shown, never stored: malformed UTF-8 in it is replaced.
    o->failure_text = "b\xFF!";
    kivo_core_kivocore_upsert_profile(c(), buf(encode_profile(p)), &st);
    ASSERT_EQ(st.code, 2);
    EXPECT_EQ(message(st), "Callback interface failure: CoreObserver.on_state_changed failed, reason: \"b\xEF\xBF\xBD!\"");

    o->failure = Failure::Code1;
    kivo_core_kivocore_upsert_profile(c(), buf(encode_profile(p)), &st);
    ASSERT_EQ(st.code, 2);
    // A callback that answers with code 1 gets a fixed message, and its own text is not shown.
    EXPECT_EQ(message(st), "Callback interface method returned unexpected error");
}

TEST_F(FfiTest, FailingSecretStoreEndsTheCallWithCode2) {
    struct Case {
        const char* name;
        Failure load, save;
        std::string expected;
    };
    // The load rows fail before a save is reached, so creating an account loads first. The save
    // rows need a load that works and finds no key.
    const Case cases[] = {
        {"load code 2", Failure::Code2, Failure::None,
         "Callback interface failure: SecretStore.load failed, reason: \"keyring unavailable\""},
        {"load code 1", Failure::Code1, Failure::None, "Callback interface method returned unexpected error"},
        {"load marker 2", Failure::BadResult, Failure::None,
         "Callback interface failure: SecretStore.load failed, reason: \"unexpected tag byte for Option\""},
        {"load bytes left over", Failure::JunkResult, Failure::None,
         "Callback interface failure: SecretStore.load failed, reason: \"junk data left in buffer after lifting "
         "(count: 1)\""},
        {"save code 2", Failure::None, Failure::Code2,
         "Callback interface failure: SecretStore.save failed, reason: \"save refused\""},
        {"save code 1", Failure::None, Failure::Code1, "Callback interface method returned unexpected error"},
    };
    for (const auto& cs : cases) {
        // Both settings are written for each row, so a failure from the row before does not carry
        // over.
        store_->load_failure = cs.load;
        store_->save_failure = cs.save;
        CoreCallStatus st = fresh();
        kivo_core_kivocore_create_account(c(), &st);
        ASSERT_EQ(st.code, 2) << cs.name;
        EXPECT_EQ(message(st), cs.expected) << cs.name;
    }
    store_->load_failure = store_->save_failure = Failure::None;
    CoreCallStatus st = fresh();
    kivo_core_kivocore_create_account(c(), &st);
    // Succeeds after six failed attempts, so none of them left anything behind that stands in the
    // way of a new account.
    EXPECT_OK(st);
}

TEST_F(FfiTest, CallbackForAFreedHandleFailsTheCall) {
    // The app lost the object behind the handle: its entry reports a stale handle.
    auto o = std::make_shared<FakeObserver>();
    const uint64_t h = add_observer(o);
    set_observer(observer_form(h));
    {
        std::lock_guard<std::mutex> l(g_mu);
        // Removes the object without counting a free, as if the app had lost it. The core still
        // holds the handle, and its next notification finds nothing behind it.
        g_observers.erase(h);
    }
    CoreCallStatus st = fresh();
    kivo_core_kivocore_upsert_profile(c(), buf(encode_profile({"", "A", "", "", {}, std::nullopt, 2, {}, {}})), &st);
    ASSERT_EQ(st.code, 2);
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the message and leaves the reason open.
    EXPECT_EQ(message(st).rfind("Callback interface failure: ", 0), 0u);
}

}  // namespace

int main(int argc, char** argv) {
    // Before the tables exist, a callback is an internal fault of the call that needs it.
    {
        const std::string dir = temp_dir();
        CoreCallStatus st = fresh();
        const uint64_t h = kivo_core_kivocore_new(text_buf(dir), text_buf("probe"), buf(platform(kLinux)),
                                                  add_store(std::make_shared<FakeStore>()), &st);
        // The handle is valid only after a successful construction. Creating the account then uses
        // it up, so no separate free follows.
        if (st.code == 0) {
            kivo_core_kivocore_create_account(h, &st);
            g_unregistered_code = st.code;
            if (st.code == 2) g_unregistered_message = message(st);
        }
        std::filesystem::remove_all(dir);
    }
    // Set after the probe, which needs them absent, and before the tests, whose cores call back
    // through them.
    kivo_core_set_observer_callbacks(&kObserverTable);
    kivo_core_set_secret_store_callbacks(&kStoreTable);

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
