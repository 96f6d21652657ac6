// The exported functions of the core call interface. Each one runs under `guarded`: the object
// reference it was handed is the call's own and is given back when the call ends; every buffer
// argument is taken over when the call starts and released when it ends; arguments are converted in
// declaration order, and the first that fails ends the call with code 2 naming it.

#include <memory>
#include <string>

#include "../../include/kivo_core.h"
#include "engine/emergency_policy.h"
#include "ffi/buffer.h"
#include "ffi/call_guard.h"
#include "ffi/callback_proxies.h"
#include "ffi/handles.h"
#include "ffi/record_codec.h"
#include "../kivo_core.h"
#include "lan/pairing_qr.h"
#include "lan/session.h"

using kivo::KivoCore;
using kivo::lan::LanSession;
using namespace kivo::ffi;

namespace {

using Core = CallReference<KivoCore>;
using Session = CallReference<LanSession>;

// Unlike arg_text, which takes the buffer's bare bytes as the text, this expects the optional byte
// form and refuses bytes left over after it. The two forms are not interchangeable, so the app
// must encode each argument the way its export reads it.
std::optional<std::string> arg_optional_text(const OwnedBuffer& buf, const char* name) {
    return arg_value(buf, name, [](ByteReader& r) { return kivo::ffi::take_optional_text(r); });
}

}  // namespace

extern "C" {

// ---- Callback registration ----

KIVO_CORE_API void kivo_core_set_observer_callbacks(const CoreObserverCallbackTable* table) {
    // Only the pointer is stored, so the table must stay valid for as long as any observer proxy
    // can call through it, including the free call in a proxy's destructor.
    register_observer_table(table);
}

// Must run before a core that uses its secret store: a load or save without a table raises an
// InternalFault. The pointer is kept as it is, so the table has to outlive every proxy.
KIVO_CORE_API void kivo_core_set_secret_store_callbacks(const SecretStoreCallbackTable* table) {
    register_secret_store_table(table);
}

// ---- Buffers ----

KIVO_CORE_API CoreBuffer kivo_core_buffer_from_bytes(AppBytes bytes, CoreCallStatus* status) {
    // `guarded` writes the status only on failure, so here and in the exports below the caller
    // passes in a status already set to success and reads it afterwards.
    return guarded(status, [&] {
        // Checked before the cast to size_t, where a length of -1 would turn into the largest
        // possible size.
        if (bytes.len < 0) throw InternalFault("AppBytes len must not be negative (" + std::to_string(bytes.len) + ")");
        // Null data with length 0 is a valid empty input; null data with length 3 is refused,
        // since there is nothing to read.
        if (bytes.data == nullptr && bytes.len != 0)
            throw InternalFault("AppBytes without data must have len 0 (" + std::to_string(bytes.len) + ")");
        return buffer_from(bytes.data, static_cast<size_t>(bytes.len));
    });
}

KIVO_CORE_API void kivo_core_buffer_free(CoreBuffer buf, CoreCallStatus* status) {
    guarded(status, [&] {
        // The struct crosses by value, so its fields are checked before they are used to free
        // memory. A buffer that fails the check is reported with code 2 and not released.
        if (auto broken = buffer_invariant_violation(buf)) throw InternalFault(*broken);
        release_buffer(buf);
    });
}

KIVO_CORE_API CoreBuffer kivo_core_buffer_alloc(uint64_t size, CoreCallStatus* status) {
    // An exception from the allocation ends as code 2, and the caller then gets a
    // value-initialised CoreBuffer.
    return guarded(status, [&] { return allocate_buffer(size, size, true); });
}

KIVO_CORE_API CoreBuffer kivo_core_buffer_reserve(CoreBuffer buf, uint64_t additional, CoreCallStatus* status) {
    return guarded(status, [&] {
        // This check stands outside the try block on purpose of order: a buffer that breaks the
        // invariant must not reach the release in the handler.
        if (auto broken = buffer_invariant_violation(buf)) throw InternalFault(*broken);
        try {
            return grow_buffer(buf, additional);
        } catch (...) {
            // The buffer was taken over; the caller gets nothing back to free.
            release_buffer(buf);
            // Rethrown so that `guarded` still writes the failure into the status.
            throw;
        }
    });
}

// ---- Object lifetime ----

KIVO_CORE_API uint64_t kivo_core_kivocore_clone(uint64_t handle, CoreCallStatus* status) {
    // Returns the same handle number with one more reference behind it. Since every method call
    // gives back the reference it was handed, a caller that wants to go on using the handle clones
    // it before the call; each clone is matched by one call or one free.
    return guarded(status, [&] {
        add_reference<KivoCore>(handle);
        return handle;
    });
}

KIVO_CORE_API void kivo_core_kivocore_free(uint64_t handle, CoreCallStatus* status) {
    // Gives back a single reference, so the core object lives on while clones or running calls
    // still hold theirs.
    guarded(status, [&] { release_reference<KivoCore>(handle); });
}

KIVO_CORE_API uint64_t kivo_core_lansession_clone(uint64_t handle, CoreCallStatus* status) {
    // Follows the same counting as the core's clone: the number does not change, and the added
    // reference has to be given back by a method call or by the session's free.
    return guarded(status, [&] {
        add_reference<LanSession>(handle);
        return handle;
    });
}

KIVO_CORE_API void kivo_core_lansession_free(uint64_t handle, CoreCallStatus* status) {
    // The type argument must match the kind of object behind the handle; a core handle does not
    // belong here.
    guarded(status, [&] { release_reference<LanSession>(handle); });
}

// ---- Constructor and free function ----

KIVO_CORE_API uint64_t kivo_core_kivocore_new(CoreBuffer storage_dir, CoreBuffer device_name, CoreBuffer platform,
                                              uint64_t secrets, CoreCallStatus* status) {
    return guarded(status, [&]() -> uint64_t {
        // The secret store is wrapped before anything can fail, so that its handle is given back to
        // the app (through the proxy's release) however the call ends.
        auto store = std::make_shared<SecretStoreProxy>(secrets);
        // All three buffers get their owners before the first conversion. If storage_dir is
        // refused, device_name and platform are still released as the call unwinds.
        OwnedBuffer a(storage_dir), b(device_name), c(platform);
        const std::string dir = arg_text(a, "storage_dir");
        const std::string name = arg_text(b, "device_name");
        // The two texts cross as bare bytes, but the platform is in byte form and must use up its
        // whole buffer.
        const kivo::Platform p = arg_value(c, "platform", [](ByteReader& r) { return take_platform(r); });
        // A handle is made only for a core that was really created. A CoreError leaves through
        // `unwrap` as code 1, and the caller gets handle 0.
        return new_handle(unwrap(KivoCore::create(dir, name, p, std::move(store))));
    });
}

KIVO_CORE_API CoreBuffer kivo_core_emergency_policy_for(CoreBuffer s, CoreCallStatus* status) {
    // Needs no core object, so there is no handle to take and no reference to give back.
    return guarded(status, [&] {
        OwnedBuffer a(s);
        const kivo::Strictness strictness = arg_value(a, "s", [](ByteReader& r) { return take_strictness(r); });
        return to_buffer(kivo::emergency_policy_for(strictness));
    });
}

// ---- LanSession methods ----

KIVO_CORE_API CoreBuffer kivo_core_lansession_start(uint64_t session, CoreCallStatus* status) {
    return guarded(status, [&] {
        // Declared first and therefore destroyed last: the session stays referenced until its
        // result has been serialized.
        Session self(session);
        return to_buffer(self->start());
    });
}

KIVO_CORE_API CoreBuffer kivo_core_lansession_receive(uint64_t session, CoreBuffer data, CoreCallStatus* status) {
    return guarded(status, [&] {
        Session self(session);
        OwnedBuffer a(data);
        // The data is length-prefixed, not bare: a payload of 3 bytes arrives as 7, a 4-byte
        // length followed by the bytes. A length that does not match the buffer is refused.
        const std::vector<uint8_t> bytes = arg_value(a, "data", [](ByteReader& r) { return r.bytes(); });
        // The view is built on `bytes`, which lives until the lambda ends and so outlasts the
        // receive call.
        return to_buffer(self->receive(kivo::ByteView(bytes.data(), bytes.size())));
    });
}

KIVO_CORE_API CoreBuffer kivo_core_lansession_peer_device_id(uint64_t session, CoreCallStatus* status) {
    return guarded(status, [&] {
        Session self(session);
        // The result is serialized while `self` still holds the session, so the returned buffer
        // does not depend on the session living on.
        return to_buffer(self->peer_device_id());
    });
}

KIVO_CORE_API CoreBuffer kivo_core_lansession_connection_closed(uint64_t session, CoreBuffer detail,
                                                                CoreCallStatus* status) {
    return guarded(status, [&] {
        Session self(session);
        OwnedBuffer a(detail);
        // The detail must be UTF-8 even if it is only descriptive; otherwise the call ends with
        // code 2 before connection_closed runs.
        const std::string d = arg_text(a, "detail");
        return to_buffer(self->connection_closed(d));
    });
}

KIVO_CORE_API int8_t kivo_core_lansession_admitted(uint64_t session, CoreCallStatus* status) {
    // The return type is spelled out because the answer crosses as a byte. A failed call also
    // returns 0, so the status has to be read before 0 is taken as "not admitted".
    return guarded(status, [&]() -> int8_t {
        Session self(session);
        return self->admitted() ? 1 : 0;
    });
}

// ---- KivoCore methods ----

KIVO_CORE_API CoreBuffer kivo_core_kivocore_active_profiles(uint64_t core, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        // With no buffer arguments, taking the reference is the only step that comes before the
        // operation itself.
        return to_buffer(self->active_profiles());
    });
}

KIVO_CORE_API void kivo_core_kivocore_cancel_emergency(uint64_t core, CoreBuffer profile_id, CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(profile_id);
        const std::string id = arg_text(a, "profile_id");
        // There is no `unwrap` here, so the operation passes no CoreError on; a profile id that is
        // not UTF-8 is still reported with code 2.
        self->cancel_emergency(id);
    });
}

KIVO_CORE_API void kivo_core_kivocore_cancel_pairing(uint64_t core, CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        // Returns nothing to the caller beyond the status, which stays as it was passed in when
        // the call succeeds.
        self->cancel_pairing();
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_classify_chip(uint64_t core, CoreBuffer url, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(url);
        // The optional form keeps a missing url apart from an empty one, and classify_chip is
        // given that difference.
        const auto u = arg_optional_text(a, "url");
        return to_buffer(self->classify_chip(u));
    });
}

KIVO_CORE_API void kivo_core_kivocore_complete_emergency(uint64_t core, CoreBuffer profile_id, CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(profile_id);
        const std::string id = arg_text(a, "profile_id");
        // `unwrap` is called for its throw: a CoreError becomes code 1, while success falls
        // through and leaves the status alone.
        unwrap(self->complete_emergency(id));
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_config(uint64_t core, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        // Written straight from the kept document: no Config copy of every text in between.
        return to_buffer(self->config_view());
    });
}

KIVO_CORE_API void kivo_core_kivocore_confirm_vop_written(uint64_t core, CoreBuffer vop_id, CoreBuffer chip_uid,
                                                          CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        // Both owners are set up before vop_id is converted, so a refused vop_id does not leak
        // chip_uid.
        OwnedBuffer a(vop_id), b(chip_uid);
        const std::string id = arg_text(a, "vop_id");
        // Converted second: when both arguments are broken, the status names vop_id. A missing
        // chip uid is a valid input and is passed on as nullopt.
        const auto uid = arg_optional_text(b, "chip_uid");
        unwrap(self->confirm_vop_written(id, uid));
    });
}

KIVO_CORE_API void kivo_core_kivocore_create_account(uint64_t core, CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        // Takes no arguments to convert, so a code 1 from here comes from create_account itself.
        unwrap(self->create_account());
    });
}

KIVO_CORE_API void kivo_core_kivocore_delete_vop(uint64_t core, CoreBuffer id, CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(id);
        // Conversion checks only that the id is UTF-8. Whether it names anything is left to
        // delete_vop, whose CoreError comes back as code 1.
        const std::string v = arg_text(a, "id");
        unwrap(self->delete_vop(v));
    });
}

KIVO_CORE_API void kivo_core_kivocore_delete_profile(uint64_t core, CoreBuffer id, CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(id);
        const std::string p = arg_text(a, "id");
        // An id refused by arg_text ends as code 2, while a refusal by delete_profile ends as code
        // 1, so the app can tell a broken argument from a failed operation.
        unwrap(self->delete_profile(p));
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_desktop_block(uint64_t core, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        // An exception while serializing is caught by `guarded` as well, because to_buffer runs
        // inside the lambda.
        return to_buffer(self->desktop_block());
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_vop_write_key(uint64_t core, CoreBuffer chip_uid, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(chip_uid);
        const std::string uid = arg_text(a, "chip_uid");
        // On a CoreError `unwrap` throws before to_buffer runs, so the caller gets no key, only
        // the status and a value-initialised buffer.
        return to_buffer(unwrap(self->vop_write_key(uid)));
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_expire_due(uint64_t core, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        // Serialization comes after expire_due has done its work, so a failure to build the buffer
        // does not undo what the operation did.
        return to_buffer(self->expire_due());
    });
}

KIVO_CORE_API int8_t kivo_core_kivocore_has_account(uint64_t core, CoreCallStatus* status) {
    // Failure and "no account" both return 0; only the status tells them apart.
    return guarded(status, [&]() -> int8_t {
        Core self(core);
        return self->has_account() ? 1 : 0;
    });
}

KIVO_CORE_API int8_t kivo_core_kivocore_is_profile_locked(uint64_t core, CoreBuffer profile_id, CoreCallStatus* status) {
    // The byte has a meaning only when the status is success: an id that is not UTF-8 also returns
    // 0, without is_profile_locked being asked.
    return guarded(status, [&]() -> int8_t {
        Core self(core);
        OwnedBuffer a(profile_id);
        const std::string id = arg_text(a, "profile_id");
        return self->is_profile_locked(id) ? 1 : 0;
    });
}

KIVO_CORE_API uint64_t kivo_core_kivocore_lan_accept(uint64_t core, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        // The session gets a handle of its own, separate from the core's. The caller has to give
        // it back through a session call or the session's free.
        return new_handle(self->lan_accept());
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_lan_advertisement(uint64_t core, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        return to_buffer(self->lan_advertisement());
    });
}

KIVO_CORE_API uint64_t kivo_core_kivocore_lan_connect(uint64_t core, CoreBuffer peer_device_id, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(peer_device_id);
        const std::string peer = arg_text(a, "peer_device_id");
        // Works inside out: the connection is made, its CoreError is raised if there is one, and
        // only a real session gets a handle. With 0 returned there is nothing to free.
        return new_handle(unwrap(self->lan_connect(peer)));
    });
}

KIVO_CORE_API void kivo_core_kivocore_leave_account(uint64_t core, CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        // Only this call's own reference is given back at the end; other references to the core
        // are not touched here.
        unwrap(self->leave_account());
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_on_vop_scanned(uint64_t core, CoreBuffer url, CoreBuffer chip_uid,
                                                           CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(url), b(chip_uid);
        // The url is required and crosses as bare text, unlike in classify_chip, where it is
        // optional and in byte form.
        const std::string u = arg_text(a, "url");
        const auto uid = arg_optional_text(b, "chip_uid");
        return to_buffer(self->on_vop_scanned(u, uid));
    });
}

KIVO_CORE_API uint64_t kivo_core_kivocore_pairing_connect(uint64_t core, CoreBuffer qr, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(qr);
        // Checks the encoding only; the content of the QR text is judged by pairing_connect, which
        // reports through code 1.
        const std::string text = arg_text(a, "qr");
        return new_handle(unwrap(self->pairing_connect(text)));
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_pairing_offer(uint64_t core, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        // The offer is unwrapped first, so a failed one is never serialized as if it were a value.
        return to_buffer(unwrap(self->pairing_offer()));
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_parse_pairing_qr(uint64_t core, CoreBuffer qr, CoreCallStatus* status) {
    return guarded(status, [&] {
        // Not used by the call below, which goes to the class and not to an object, but still
        // needed: it gives back the reference this call was handed. Without it each call would
        // leave one reference behind.
        Core self(core);
        OwnedBuffer a(qr);
        const std::string text = arg_text(a, "qr");
        return to_buffer(unwrap(kivo::KivoCore::parse_pairing_qr(text)));
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_peers(uint64_t core, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        // The buffer returned belongs to the caller, who frees it with kivo_core_buffer_free.
        return to_buffer(self->peers());
    });
}

KIVO_CORE_API void kivo_core_kivocore_peer_unreachable(uint64_t core, CoreBuffer device_id, CoreBuffer detail,
                                                       CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(device_id), b(detail);
        // Texts are converted in declaration order, so a broken device_id is named even when
        // detail is broken too, and peer_unreachable runs only with both valid.
        const std::string id = arg_text(a, "device_id");
        const std::string d = arg_text(b, "detail");
        self->peer_unreachable(id, d);
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_pending_emergency(uint64_t core, CoreBuffer profile_id,
                                                              CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(profile_id);
        const std::string id = arg_text(a, "profile_id");
        // Goes out without `unwrap`, so the operation's answer crosses as a plain value and not as
        // code 1.
        return to_buffer(self->pending_emergency(id));
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_prepare_vop(uint64_t core, CoreBuffer label, CoreBuffer profile_id,
                                                        CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(label), b(profile_id);
        const std::string l = arg_text(a, "label");
        // A missing profile is nullopt and reaches prepare_vop as such; an empty text would be a
        // present id.
        const auto id = arg_optional_text(b, "profile_id");
        return to_buffer(unwrap(self->prepare_vop(l, id)));
    });
}

KIVO_CORE_API void kivo_core_kivocore_remove_device(uint64_t core, CoreBuffer device_id, CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(device_id);
        const std::string id = arg_text(a, "device_id");
        // Any CoreError is raised while `self` and the buffer owner are still in scope, and
        // unwinding releases both.
        unwrap(self->remove_device(id));
    });
}

KIVO_CORE_API void kivo_core_kivocore_report_bypass(uint64_t core, CoreBuffer profile_id, CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(profile_id);
        // Even as the only argument, the id needs its optional byte form here; the bare text that
        // other exports take for profile_id would be misread.
        const auto id = arg_optional_text(a, "profile_id");
        self->report_bypass(id);
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_request_emergency(uint64_t core, CoreBuffer profile_id, CoreBuffer kind,
                                                              CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(profile_id), b(kind);
        const std::string id = arg_text(a, "profile_id");
        // The kind is decoded only after the id has passed, and bytes left after it make the whole
        // argument fail.
        const kivo::EmergencyKind k = arg_value(b, "kind", [](ByteReader& r) { return take_emergency_kind(r); });
        return to_buffer(unwrap(self->request_emergency(id, k)));
    });
}

KIVO_CORE_API void kivo_core_kivocore_set_observer(uint64_t core, CoreBuffer o, CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(o);
        // The proxy takes the callback handle as soon as it is read, so that the handle is given back
        // to the app even when the rest of the buffer is refused.
        std::unique_ptr<CoreObserverProxy> proxy;
        // A handle arrives as 9 bytes: marker 1 and a u64. With a tenth byte the proxy already
        // exists when `finish` throws, and its destructor hands the handle back. The lambda
        // returns 0 only because arg_value stores what the reader returns and so cannot take void.
        arg_value(a, "o", [&](ByteReader& r) {
            if (r.marker()) proxy = std::make_unique<CoreObserverProxy>(r.u64());
            return 0;
        });
        // Marker 0 leaves `boxed` null, and the null pointer is passed on, so an absent observer
        // still reaches set_observer.
        std::shared_ptr<kivo::CoreObserver> boxed;
        if (proxy) boxed = std::make_shared<BoxedObserver>(std::move(proxy));
        self->set_observer(std::move(boxed));
    });
}

KIVO_CORE_API void kivo_core_kivocore_set_profile_active(uint64_t core, CoreBuffer profile_id, int8_t active,
                                                         CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(profile_id);
        const std::string id = arg_text(a, "profile_id");
        // Only 0 and 1 pass. A 2 ends the call with code 2 naming "active", and the profile is not
        // touched.
        const bool on = arg_bool(active, "active");
        unwrap(self->set_profile_active(id, on));
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_share_vop(uint64_t core, CoreBuffer url, CoreBuffer label,
                                                      CoreBuffer profile_id, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        // Three owners before three conversions: if the label is refused, the url and profile_id
        // buffers are released too.
        OwnedBuffer a(url), b(label), c(profile_id);
        const std::string u = arg_text(a, "url");
        const std::string l = arg_text(b, "label");
        const auto id = arg_optional_text(c, "profile_id");
        return to_buffer(unwrap(self->share_vop(u, l, id)));
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_shared_vop_for_url(uint64_t core, CoreBuffer url, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(url);
        const std::string u = arg_text(a, "url");
        // No `unwrap`: whatever shared_vop_for_url answers is serialized as the result, and code 1
        // plays no part.
        return to_buffer(self->shared_vop_for_url(u));
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_shared_vop_ids(uint64_t core, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        // The ids are written to the buffer before the core reference is given back.
        return to_buffer(self->shared_vop_ids());
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_stats(uint64_t core, CoreBuffer from_day, CoreBuffer to_day,
                                                  CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(from_day), b(to_day);
        // The days cross as texts and are checked only for UTF-8 here; neither their format nor
        // their order is looked at before stats gets them.
        const std::string from = arg_text(a, "from_day");
        const std::string to = arg_text(b, "to_day");
        return to_buffer(self->stats(from, to));
    });
}

KIVO_CORE_API void kivo_core_kivocore_update_vop(uint64_t core, CoreBuffer t, CoreCallStatus* status) {
    guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(t);
        // The record is read completely, with nothing left over, before update_vop is called, so a
        // truncated one cannot cause a partial update.
        const kivo::Vop v = arg_value(a, "t", [](ByteReader& r) { return take_vop(r); });
        unwrap(self->update_vop(v));
    });
}

KIVO_CORE_API CoreBuffer kivo_core_kivocore_upsert_profile(uint64_t core, CoreBuffer p, CoreCallStatus* status) {
    return guarded(status, [&] {
        Core self(core);
        OwnedBuffer a(p);
        // Decoding errors name the argument "p" and give code 2; errors from upsert_profile itself
        // give code 1.
        const kivo::Profile profile = arg_value(a, "p", [](ByteReader& r) { return take_profile(r); });
        // The value upsert_profile returns is what goes back, not the record that was sent in.
        return to_buffer(unwrap(self->upsert_profile(profile)));
    });
}

}  // extern "C"
