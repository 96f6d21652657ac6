// The scripted stand-in core library (see fake_core.h). Every misuse it can see (a dead handle, a
// buffer freed twice or never allocated) aborts with a message, so a test fails loudly.

#include "fake_core.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "kivo_core_interface.hpp"

namespace fakecore {

namespace {

// Plays the core library for the binding, answering from queued replies while keeping books on
// what crosses the C interface. Core and session methods, the constructor and the free function
// pass through method(), which records the call, frees the argument buffers, uses up one reference
// and then takes the next reply. Clone, free and the buffer functions work on the same State
// directly. Tests queue replies with script() before the call and read calls(), liveBuffers() and
// refCount() after it. One lock guards the State; it is recursive because method() calls
// makeObject(), which locks again.
std::recursive_mutex& lock() {
    static std::recursive_mutex m;
    return m;
}

// live holds the addresses of buffers handed out and not yet freed. refs holds only objects with
// at least one reference, since an entry is erased when its count reaches zero. Object numbers
// start above 0 because method() reads handle 0 as a call without an object.
struct State {
    Mode mode = Mode::normal;
    std::string changedSymbol;
    std::vector<Call> calls;
    std::deque<Reply> script;
    std::set<const uint8_t*> live;
    std::map<uint64_t, int64_t> refs;
    uint64_t nextObject = 0x1000;
    const CoreObserverCallbackTable* observer = nullptr;
    const SecretStoreCallbackTable* secrets = nullptr;
    std::vector<std::string> registrations;
};

// The State is allocated once and never deleted, so exported functions that run during static
// destruction at process exit still find it. The reference is handed out without locking; callers
// hold lock() while they use it.
State& state() {
    static State* s = new State();
    return *s;
}

// Aborting stops the process at the faulty call instead of unwinding through the binding. Because
// it never returns, the callers can go on without an else branch.
[[noreturn]] void misuse(const char* what) {
    std::fprintf(stderr, "fake core: %s\n", what);
    std::abort();
}

// Makes a tracked copy, so the source bytes stay with the caller. Size 0 gives a buffer with a
// null pointer that is not entered in live, so empty results never count in liveBuffers(). The
// caller must hold the lock.
CoreBuffer allocate(const uint8_t* data, std::size_t size) {
    if (size == 0) return CoreBuffer{0, 0, nullptr};
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    std::memcpy(copy, data, size);
    state().live.insert(copy);
    return CoreBuffer{size, size, copy};
}

// Freeing the empty buffer does nothing, but a null pointer with a length or capacity counts as
// misuse. The erase doubles as the check: it finds nothing for a second free or for a pointer that
// allocate() did not make. It must come before std::free, so that a bad pointer never reaches the
// allocator.
void release(CoreBuffer b) {
    if (b.data == nullptr) {
        if (b.len != 0 || b.capacity != 0) misuse("buffer without data but with a length");
        return;
    }
    if (state().live.erase(b.data) == 0) misuse("freed a buffer that is not live");
    std::free(b.data);
}

// Uses up one reference. With a count of 1 the entry is erased, refCount() then reports 0, and the
// next use of the same handle aborts here.
void takeReference(uint64_t handle) {
    auto it = state().refs.find(handle);
    if (it == state().refs.end()) misuse("use of a dead or unknown object handle");
    if (--it->second == 0) state().refs.erase(it);
}

// Room for each return type of the exported functions; each of them picks the one field it needs,
// and void functions drop the whole answer.
struct Answer {
    CoreBuffer buffer{0, 0, nullptr};
    int8_t boolean = 0;
    uint64_t handle = 0;
};

// One method call: records it, takes over the argument buffers and the call's reference, and
// answers from the script.
Answer method(const char* function, uint64_t handle, std::initializer_list<CoreBuffer> args, CoreCallStatus* status,
              int8_t flag = 0, uint64_t plain = 0) {
    // Held for the whole call, so that with several threads the order of the recorded calls
    // matches the order in which replies were taken.
    std::lock_guard g(lock());
    Call call{function, handle, {}, false, flag, plain};
    for (const CoreBuffer& b : args) {
        // The bytes must be copied before release() frees them below. A null pointer is recorded
        // as empty bytes, and emptyData keeps the fact that the pointer was null.
        call.args.push_back(b.data ? Bytes(b.data, b.data + b.len) : Bytes{});
        if (b.data == nullptr) call.emptyData = true;
        release(b);
    }
    state().calls.push_back(std::move(call));
    // A method call consumes a reference, so the binding has to clone first. Starting from 1, the
    // clone makes 2 and the call brings it back to 1; without the clone the call would end the
    // object and the next one would abort.
    if (handle != 0) takeReference(handle);

    Reply reply;
    if (!state().script.empty()) {
        reply = std::move(state().script.front());
        state().script.pop_front();
    }
    Answer answer;
    // Arguments and reference are already used up here, so a failing call costs the binding the
    // same as a successful one. The reply's result, boolean and newObject are ignored.
    if (reply.code != 0) {
        status->code = reply.code;
        // Three cases: no errorBytes leaves error_buf as the caller set it, empty errorBytes
        // writes the null buffer, and other bytes go into a live buffer that the binding has to
        // free.
        if (reply.errorBytes) {
            status->error_buf = reply.errorBytes->empty()
                                    ? CoreBuffer{0, 0, nullptr}
                                    : allocate(reply.errorBytes->data(), reply.errorBytes->size());
        }
        return answer;
    }
    // Done whatever the function returns. Bytes scripted for a call without a buffer result are
    // therefore allocated, dropped and left in liveBuffers().
    answer.buffer = allocate(reply.result.data(), reply.result.size());
    answer.boolean = reply.boolean;
    if (reply.newObject) answer.handle = makeObject();
    return answer;
}

uint16_t reportedChecksum(const char* symbol, uint16_t expected) {
    std::lock_guard g(lock());
    // The XOR flips the lowest bit, so the result differs from any expected value: 6 becomes 7 and
    // 7 becomes 6.
    if (state().mode == Mode::changedChecksum && state().changedSymbol == symbol) return expected ^ 1;
    return expected;
}

}  // namespace

void setMode(Mode mode, std::string checksumSymbol) {
    std::lock_guard g(lock());
    state().mode = mode;
    state().changedSymbol = std::move(checksumSymbol);
}

// Mode, callback tables, registrations, live buffers and references stay, so objects the binding
// still holds from an earlier test can be released afterwards.
void reset() {
    std::lock_guard g(lock());
    state().calls.clear();
    state().script.clear();
}

void script(Reply reply) {
    std::lock_guard g(lock());
    state().script.push_back(std::move(reply));
}

// Returns a copy made under the lock, so calls that arrive later do not change what the test is
// looking at.
std::vector<Call> calls() {
    std::lock_guard g(lock());
    return state().calls;
}

int64_t liveBuffers() {
    std::lock_guard g(lock());
    return static_cast<int64_t>(state().live.size());
}

// Only compares the address and never reads through it, so an already freed pointer may be asked
// about. Ask before further allocations: malloc can hand the same address out again, and it would
// then count as live.
bool isLive(const uint8_t* data) {
    std::lock_guard g(lock());
    return state().live.count(data) != 0;
}

// Numbers rise by 0x10 (0x1000, 0x1010, 0x1020) and are never given out twice, so a stale handle
// cannot hit a newer object. Core objects and sessions share this one sequence.
uint64_t makeObject() {
    std::lock_guard g(lock());
    const uint64_t handle = state().nextObject;
    state().nextObject += 0x10;
    state().refs[handle] = 1;
    return handle;
}

int64_t refCount(uint64_t handle) {
    std::lock_guard g(lock());
    auto it = state().refs.find(handle);
    return it == state().refs.end() ? 0 : it->second;
}

// The buffer counts as live until someone frees it or passes it to a method as an argument.
CoreBuffer buffer(const Bytes& bytes) {
    std::lock_guard g(lock());
    return allocate(bytes.data(), bytes.size());
}

// Copies len bytes, not capacity, and leaves ownership with the caller. It needs no lock because
// it does not touch the State.
Bytes bytesOf(const CoreBuffer& b) { return b.data ? Bytes(b.data, b.data + b.len) : Bytes{}; }

const CoreObserverCallbackTable* observerTable() {
    std::lock_guard g(lock());
    return state().observer;
}

const SecretStoreCallbackTable* secretStoreTable() {
    std::lock_guard g(lock());
    return state().secrets;
}

std::vector<std::string> registrations() {
    std::lock_guard g(lock());
    return state().registrations;
}

}  // namespace fakecore

using fakecore::method;

extern "C" {

// ---- Registration ----

void kivo_core_set_observer_callbacks(const CoreObserverCallbackTable* table) {
    std::lock_guard g(fakecore::lock());
    // In the mismatch modes the binding has to reject the library before it registers anything, so
    // getting here at all is the failure.
    if (fakecore::state().mode != fakecore::Mode::normal) fakecore::misuse("callback table registered");
    // Only the pointer is kept, so the table must outlive every use of observerTable().
    fakecore::state().observer = table;
    fakecore::state().registrations.push_back("observer");
}

void kivo_core_set_secret_store_callbacks(const SecretStoreCallbackTable* table) {
    std::lock_guard g(fakecore::lock());
    if (fakecore::state().mode != fakecore::Mode::normal) fakecore::misuse("callback table registered");
    fakecore::state().secrets = table;
    fakecore::state().registrations.push_back("secret_store");
}

// ---- Buffers ----

CoreBuffer kivo_core_buffer_from_bytes(AppBytes bytes, CoreCallStatus* status) {
    std::lock_guard g(fakecore::lock());
    // A negative length, or a length without data, is reported through the status with no error
    // bytes. Null with length 0 is valid and gives the empty buffer. The check also has to precede
    // the cast below, which would turn a negative length into a huge size.
    if (bytes.len < 0 || (bytes.data == nullptr && bytes.len != 0)) {
        status->code = 2;
        return CoreBuffer{0, 0, nullptr};
    }
    return fakecore::allocate(bytes.data, static_cast<std::size_t>(bytes.len));
}

void kivo_core_buffer_free(CoreBuffer buf, CoreCallStatus* /*status*/) {
    std::lock_guard g(fakecore::lock());
    fakecore::release(buf);
}

CoreBuffer kivo_core_buffer_alloc(uint64_t size, CoreCallStatus* /*status*/) {
    std::lock_guard g(fakecore::lock());
    // The buffer comes back with len equal to the requested size and filled with zeros; size 0
    // gives the null buffer.
    const fakecore::Bytes zeros(size, 0);
    return fakecore::allocate(zeros.data(), zeros.size());
}

// Hands the same buffer back with its capacity unchanged. Its entry in live stays as it was, so it
// still has to be freed exactly once.
CoreBuffer kivo_core_buffer_reserve(CoreBuffer buf, uint64_t /*additional*/, CoreCallStatus* /*status*/) { return buf; }

// ---- Identity ----

uint32_t kivo_core_contract_version(void) {
    std::lock_guard g(fakecore::lock());
    return fakecore::state().mode == fakecore::Mode::wrongContractVersion ? 32 : KIVO_CORE_CONTRACT_VERSION;
}

// The list of functions is expanded into one checksum function for each entry; an entry with
// symbol x gives kivo_core_checksum_x(). The text of symbol is also the name that setMode() takes
// to pick the checksum to change. Only symbol is used here, the other macro parameters are
// ignored.
#define KIVO_CORE_FN(symbol, owner, name, arguments, result, error)                 \
    uint16_t kivo_core_checksum_##symbol(void) {                                    \
        return fakecore::reportedChecksum(#symbol, kivo::iface::checksum_##symbol); \
    }
#include "kivo_core_functions.def"
#undef KIVO_CORE_FN

// ---- Lifetime ----

uint64_t kivo_core_kivocore_clone(uint64_t handle, CoreCallStatus* /*status*/) {
    std::lock_guard g(fakecore::lock());
    auto it = fakecore::state().refs.find(handle);
    if (it == fakecore::state().refs.end()) fakecore::misuse("clone of a dead or unknown object handle");
    // A clone is the same handle with a higher count, so each clone needs its own free or method
    // call to use it up. Clones are not recorded in calls(); they show only in refCount().
    ++it->second;
    return handle;
}

void kivo_core_kivocore_free(uint64_t handle, CoreCallStatus* /*status*/) {
    std::lock_guard g(fakecore::lock());
    // Frees are recorded, so a test can see when the binding let go and in what order relative to
    // its method calls.
    fakecore::state().calls.push_back(fakecore::Call{"kivocore_free", handle, {}, false, 0, 0});
    fakecore::takeReference(handle);
}

// Sessions live in the same reference table as core objects, so the same counting serves both.
uint64_t kivo_core_lansession_clone(uint64_t handle, CoreCallStatus* status) {
    return kivo_core_kivocore_clone(handle, status);
}

void kivo_core_lansession_free(uint64_t handle, CoreCallStatus* /*status*/) {
    std::lock_guard g(fakecore::lock());
    fakecore::state().calls.push_back(fakecore::Call{"lansession_free", handle, {}, false, 0, 0});
    fakecore::takeReference(handle);
}

// ---- Constructor and free function ----

uint64_t kivo_core_kivocore_new(CoreBuffer storage_dir, CoreBuffer device_name, CoreBuffer platform, uint64_t secrets,
                                CoreCallStatus* status) {
    // Handle 0 tells method() that there is no reference to take. The secret store's callback
    // handle is recorded in plain, not among the buffer arguments.
    method("kivocore_new", 0, {storage_dir, device_name, platform}, status, 0, secrets);
    // method() writes the code only on failure, so the caller must pass in a status whose code is
    // 0. The object is made here on success, without newObject in the reply.
    return status->code == 0 ? fakecore::makeObject() : 0;
}

CoreBuffer kivo_core_emergency_policy_for(CoreBuffer s, CoreCallStatus* status) {
    // A free function has no object, hence handle 0 and no reference used.
    return method("emergency_policy_for", 0, {s}, status).buffer;
}

// ---- Sessions ----

CoreBuffer kivo_core_lansession_start(uint64_t session, CoreCallStatus* status) {
    return method("lansession_start", session, {}, status).buffer;
}
CoreBuffer kivo_core_lansession_receive(uint64_t session, CoreBuffer data, CoreCallStatus* status) {
    return method("lansession_receive", session, {data}, status).buffer;
}
CoreBuffer kivo_core_lansession_peer_device_id(uint64_t session, CoreCallStatus* status) {
    return method("lansession_peer_device_id", session, {}, status).buffer;
}
CoreBuffer kivo_core_lansession_connection_closed(uint64_t session, CoreBuffer detail, CoreCallStatus* status) {
    return method("lansession_connection_closed", session, {detail}, status).buffer;
}
int8_t kivo_core_lansession_admitted(uint64_t session, CoreCallStatus* status) {
    // The scripted number is passed on as it is, so a test can also send values other than 0 and
    // 1.
    return method("lansession_admitted", session, {}, status).boolean;
}

// ---- Core object methods ----

CoreBuffer kivo_core_kivocore_active_profiles(uint64_t core, CoreCallStatus* status) {
    return method("kivocore_active_profiles", core, {}, status).buffer;
}
void kivo_core_kivocore_cancel_emergency(uint64_t core, CoreBuffer profile_id, CoreCallStatus* status) {
    // In a void method the status is the only answer; a reply with just a code is enough to script
    // a failure.
    method("kivocore_cancel_emergency", core, {profile_id}, status);
}
void kivo_core_kivocore_cancel_pairing(uint64_t core, CoreCallStatus* status) {
    method("kivocore_cancel_pairing", core, {}, status);
}
CoreBuffer kivo_core_kivocore_classify_chip(uint64_t core, CoreBuffer url, CoreCallStatus* status) {
    return method("kivocore_classify_chip", core, {url}, status).buffer;
}
void kivo_core_kivocore_complete_emergency(uint64_t core, CoreBuffer profile_id, CoreCallStatus* status) {
    method("kivocore_complete_emergency", core, {profile_id}, status);
}
CoreBuffer kivo_core_kivocore_config(uint64_t core, CoreCallStatus* status) {
    return method("kivocore_config", core, {}, status).buffer;
}
void kivo_core_kivocore_confirm_vop_written(uint64_t core, CoreBuffer vop_id, CoreBuffer chip_uid,
                                            CoreCallStatus* status) {
    method("kivocore_confirm_vop_written", core, {vop_id, chip_uid}, status);
}
void kivo_core_kivocore_create_account(uint64_t core, CoreCallStatus* status) {
    method("kivocore_create_account", core, {}, status);
}
void kivo_core_kivocore_delete_vop(uint64_t core, CoreBuffer id, CoreCallStatus* status) {
    method("kivocore_delete_vop", core, {id}, status);
}
void kivo_core_kivocore_delete_profile(uint64_t core, CoreBuffer id, CoreCallStatus* status) {
    method("kivocore_delete_profile", core, {id}, status);
}
CoreBuffer kivo_core_kivocore_desktop_block(uint64_t core, CoreCallStatus* status) {
    return method("kivocore_desktop_block", core, {}, status).buffer;
}
CoreBuffer kivo_core_kivocore_vop_write_key(uint64_t core, CoreBuffer chip_uid, CoreCallStatus* status) {
    return method("kivocore_vop_write_key", core, {chip_uid}, status).buffer;
}
CoreBuffer kivo_core_kivocore_expire_due(uint64_t core, CoreCallStatus* status) {
    return method("kivocore_expire_due", core, {}, status).buffer;
}
int8_t kivo_core_kivocore_has_account(uint64_t core, CoreCallStatus* status) {
    return method("kivocore_has_account", core, {}, status).boolean;
}
int8_t kivo_core_kivocore_is_profile_locked(uint64_t core, CoreBuffer profile_id, CoreCallStatus* status) {
    return method("kivocore_is_profile_locked", core, {profile_id}, status).boolean;
}
uint64_t kivo_core_kivocore_lan_accept(uint64_t core, CoreCallStatus* status) {
    // The handle is 0 unless the reply sets newObject. A new session starts with one reference,
    // which belongs to the binding until it uses it up or frees it.
    return method("kivocore_lan_accept", core, {}, status).handle;
}
CoreBuffer kivo_core_kivocore_lan_advertisement(uint64_t core, CoreCallStatus* status) {
    return method("kivocore_lan_advertisement", core, {}, status).buffer;
}
uint64_t kivo_core_kivocore_lan_connect(uint64_t core, CoreBuffer peer_device_id, CoreCallStatus* status) {
    return method("kivocore_lan_connect", core, {peer_device_id}, status).handle;
}
void kivo_core_kivocore_leave_account(uint64_t core, CoreCallStatus* status) {
    method("kivocore_leave_account", core, {}, status);
}
CoreBuffer kivo_core_kivocore_on_vop_scanned(uint64_t core, CoreBuffer url, CoreBuffer chip_uid,
                                             CoreCallStatus* status) {
    return method("kivocore_on_vop_scanned", core, {url, chip_uid}, status).buffer;
}
uint64_t kivo_core_kivocore_pairing_connect(uint64_t core, CoreBuffer qr, CoreCallStatus* status) {
    // On a scripted error the handle is 0 as well, and the buffer with the code has been freed all
    // the same.
    return method("kivocore_pairing_connect", core, {qr}, status).handle;
}
CoreBuffer kivo_core_kivocore_pairing_offer(uint64_t core, CoreCallStatus* status) {
    return method("kivocore_pairing_offer", core, {}, status).buffer;
}
CoreBuffer kivo_core_kivocore_parse_pairing_qr(uint64_t core, CoreBuffer qr, CoreCallStatus* status) {
    return method("kivocore_parse_pairing_qr", core, {qr}, status).buffer;
}
CoreBuffer kivo_core_kivocore_peers(uint64_t core, CoreCallStatus* status) {
    return method("kivocore_peers", core, {}, status).buffer;
}
void kivo_core_kivocore_peer_unreachable(uint64_t core, CoreBuffer device_id, CoreBuffer detail,
                                         CoreCallStatus* status) {
    method("kivocore_peer_unreachable", core, {device_id, detail}, status);
}
CoreBuffer kivo_core_kivocore_pending_emergency(uint64_t core, CoreBuffer profile_id, CoreCallStatus* status) {
    return method("kivocore_pending_emergency", core, {profile_id}, status).buffer;
}
CoreBuffer kivo_core_kivocore_prepare_vop(uint64_t core, CoreBuffer label, CoreBuffer profile_id,
                                          CoreCallStatus* status) {
    return method("kivocore_prepare_vop", core, {label, profile_id}, status).buffer;
}
void kivo_core_kivocore_remove_device(uint64_t core, CoreBuffer device_id, CoreCallStatus* status) {
    method("kivocore_remove_device", core, {device_id}, status);
}
void kivo_core_kivocore_report_bypass(uint64_t core, CoreBuffer profile_id, CoreCallStatus* status) {
    method("kivocore_report_bypass", core, {profile_id}, status);
}
CoreBuffer kivo_core_kivocore_request_emergency(uint64_t core, CoreBuffer profile_id, CoreBuffer kind,
                                                CoreCallStatus* status) {
    return method("kivocore_request_emergency", core, {profile_id, kind}, status).buffer;
}
void kivo_core_kivocore_set_observer(uint64_t core, CoreBuffer o, CoreCallStatus* status) {
    // Here the observer arrives inside a buffer, unlike the constructor's secret store handle, so
    // tests find it in args. It is only recorded: nothing in this core calls the observer, and a
    // test does that itself through observerTable().
    method("kivocore_set_observer", core, {o}, status);
}
void kivo_core_kivocore_set_profile_active(uint64_t core, CoreBuffer profile_id, int8_t active,
                                           CoreCallStatus* status) {
    // The boolean goes into flag, so args holds the profile id alone.
    method("kivocore_set_profile_active", core, {profile_id}, status, active);
}
CoreBuffer kivo_core_kivocore_share_vop(uint64_t core, CoreBuffer url, CoreBuffer label, CoreBuffer profile_id,
                                        CoreCallStatus* status) {
    // Arguments are recorded in the order of this list, so args[0] is the URL, args[1] the label
    // and args[2] the profile id.
    return method("kivocore_share_vop", core, {url, label, profile_id}, status).buffer;
}
CoreBuffer kivo_core_kivocore_shared_vop_for_url(uint64_t core, CoreBuffer url, CoreCallStatus* status) {
    return method("kivocore_shared_vop_for_url", core, {url}, status).buffer;
}
CoreBuffer kivo_core_kivocore_shared_vop_ids(uint64_t core, CoreCallStatus* status) {
    return method("kivocore_shared_vop_ids", core, {}, status).buffer;
}
CoreBuffer kivo_core_kivocore_stats(uint64_t core, CoreBuffer from_day, CoreBuffer to_day, CoreCallStatus* status) {
    return method("kivocore_stats", core, {from_day, to_day}, status).buffer;
}
void kivo_core_kivocore_update_vop(uint64_t core, CoreBuffer t, CoreCallStatus* status) {
    method("kivocore_update_vop", core, {t}, status);
}
CoreBuffer kivo_core_kivocore_upsert_profile(uint64_t core, CoreBuffer p, CoreCallStatus* status) {
    // The profile sent in is not echoed. The returned bytes come from the script, and without a
    // reply the binding gets an empty buffer.
    return method("kivocore_upsert_profile", core, {p}, status).buffer;
}

}  // extern "C"
