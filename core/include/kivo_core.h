/*
 * kivo core: the exported C call interface of libkivo_core.so.
 *
 * Everything crosses as plain numbers, 64-bit handles and byte buffers. Usable from C (C11) and C++.
 *
 * Conventions (they hold for every function below unless its comment says otherwise):
 *
 * - Status. The last argument of every fallible function is a CoreCallStatus* that the caller has
 *   initialised to {0, {0, 0, NULL}}. The core writes it only when the call fails:
 *     code 1  the operation failed with a CoreError; error_buf holds the serialized CoreError
 *             (its case number as i32 big-endian, then the fields of that case);
 *     code 2  internal failure (an argument could not be converted, or an internal fault); error_buf
 *             holds the message as UTF-8 bytes without terminator, or is empty;
 *     code 3  reserved (cancelled); never written.
 *   A non-empty error_buf then belongs to the caller, who gives it back with kivo_core_buffer_free.
 *   After a failure the return value is neutral (0 or the empty buffer) and must be ignored.
 *
 * - Buffers. A CoreBuffer is allocated only by the core. Every CoreBuffer *argument* is taken over by
 *   the core when the call starts (also when the call fails): the caller must not use or free it
 *   afterwards. Every CoreBuffer *result* (and a non-empty error_buf) belongs to the caller, who reads
 *   it in place and gives it back with kivo_core_buffer_free. The empty buffer is {0, 0, NULL}.
 *   Invariants checked whenever the core takes a buffer: with data, len <= capacity; with NULL data,
 *   capacity == 0 and len == 0. A buffer that breaks them is refused with code 2 and not released.
 *
 * - Values. A bare text argument is a buffer holding its UTF-8 bytes alone (no length, no
 *   terminator); it must be valid UTF-8. Every other value (bytes, optionals, lists, maps, records,
 *   enumerations) crosses as a buffer holding its byte form: integers big-endian; u8 and boolean as one
 *   byte (0/1); text and bytes as an i32 length then the bytes; optional as a marker byte 0 (absent)
 *   or 1 followed by the value; list as an i32 count then the elements; map text->text as an i32 count
 *   then key, value pairs; a record as its fields in declared order; an enumeration as its i32 case
 *   number (counted from 1) followed by the fields of that case. A whole argument or result buffer
 *   holds exactly one value. A boolean argument or result is an int8_t (0 or 1).
 *
 * - Objects. A handle (uint64_t, never 0 for a live object) names one reference to a core object
 *   (KivoCore or LanSession). Every method consumes the reference it is handed, also when it fails;
 *   clone first to keep one. A function that returns a handle returns one new reference.
 *
 * - Callback handles (uint64_t) are numbers the app chose for its own SecretStore and CoreObserver
 *   objects; the core keeps them and passes them back to the registered callback tables, and calls the
 *   table's free entry exactly once when it lets go of one.
 *
 * Every function may be called from any thread. Callbacks run on the calling thread before the call
 * returns.
 */
#ifndef KIVO_CORE_H
#define KIVO_CORE_H

#include <stdint.h>

#if defined(__GNUC__)
#define KIVO_CORE_API __attribute__((visibility("default")))
#else
#define KIVO_CORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The contract version this header describes. */
#define KIVO_CORE_CONTRACT_VERSION 33u

/* Status codes of CoreCallStatus.code. */
#define KIVO_CORE_CALL_SUCCESS 0
#define KIVO_CORE_CALL_ERROR 1
#define KIVO_CORE_CALL_INTERNAL_ERROR 2
#define KIVO_CORE_CALL_CANCELLED 3

/* A block of bytes owned by the core's allocator. */
typedef struct CoreBuffer {
    uint64_t capacity; /* bytes allocated */
    uint64_t len;      /* bytes in use */
    uint8_t* data;     /* first byte, or NULL for the empty buffer */
} CoreBuffer;

/* A borrowed view of bytes the app owns (argument of kivo_core_buffer_from_bytes only). */
typedef struct AppBytes {
    int32_t len;         /* must not be negative */
    const uint8_t* data; /* may be NULL only when len == 0 */
} AppBytes;

typedef struct CoreCallStatus {
    int8_t code;          /* KIVO_CORE_CALL_* */
    CoreBuffer error_buf; /* see the conventions above */
} CoreCallStatus;

/* ---- Callback tables (the app implements them; register each once per process) ----
 *
 * Method entries receive the callback handle first and report through the status they are given
 * (initialised by the core to code 0): on failure they set code 2 and error_buf to a buffer made with
 * kivo_core_buffer_from_bytes holding a UTF-8 description; code 1 is treated by the core as an
 * unexpected error. Buffers passed to an entry belong to the app, which gives them back with
 * kivo_core_buffer_free.
 */
typedef struct CoreObserverCallbackTable {
    void (*free)(uint64_t handle);
    uint64_t (*clone)(uint64_t handle); /* never called by the core */
    /* out_unused: a one-byte result slot that carries nothing. */
    void (*on_state_changed)(uint64_t handle, uint8_t* out_unused, CoreCallStatus* status);
} CoreObserverCallbackTable;

typedef struct SecretStoreCallbackTable {
    void (*free)(uint64_t handle);
    uint64_t (*clone)(uint64_t handle); /* never called by the core */
    /* key: bare UTF-8 text buffer. *out_result: a new buffer (kivo_core_buffer_from_bytes) holding an
     * optional bytes value: 0 for none, or 1, i32 big-endian length, the bytes. */
    void (*load)(uint64_t handle, CoreBuffer key, CoreBuffer* out_result, CoreCallStatus* status);
    /* key: bare UTF-8 text buffer; value: a bytes value (i32 big-endian length, then the bytes). */
    void (*save)(uint64_t handle, CoreBuffer key, CoreBuffer value, uint8_t* out_unused, CoreCallStatus* status);
} SecretStoreCallbackTable;

/* Keep the table pointer for every later callback of that interface. The table must stay valid and
 * unchanged for the life of the process. No status. */
KIVO_CORE_API void kivo_core_set_observer_callbacks(const CoreObserverCallbackTable* table);
KIVO_CORE_API void kivo_core_set_secret_store_callbacks(const SecretStoreCallbackTable* table);

/* ---- Buffers ---- */

/* A new buffer holding a copy of the bytes (len = bytes.len). Refuses a negative length and NULL data
 * with a non-zero length (code 2). */
KIVO_CORE_API CoreBuffer kivo_core_buffer_from_bytes(AppBytes bytes, CoreCallStatus* status);
/* Gives a buffer back; the empty buffer is accepted. */
KIVO_CORE_API void kivo_core_buffer_free(CoreBuffer buf, CoreCallStatus* status);
/* A new buffer of `size` zero bytes (len = size). */
KIVO_CORE_API CoreBuffer kivo_core_buffer_alloc(uint64_t size, CoreCallStatus* status);
/* Takes buf over; returns a buffer with the same bytes and room for at least `additional` more. */
KIVO_CORE_API CoreBuffer kivo_core_buffer_reserve(CoreBuffer buf, uint64_t additional, CoreCallStatus* status);

/* ---- Interface identity (no status) ---- */

/* KIVO_CORE_CONTRACT_VERSION (33). */
KIVO_CORE_API uint32_t kivo_core_contract_version(void);

/* One 16-bit checksum per function or callback method; the expected values are derived from
 * kivo_core_functions.def (see kivo_core_interface.hpp). */
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_new(void);
KIVO_CORE_API uint16_t kivo_core_checksum_emergency_policy_for(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_active_profiles(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_cancel_emergency(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_cancel_pairing(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_classify_chip(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_complete_emergency(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_config(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_confirm_vop_written(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_create_account(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_delete_vop(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_delete_profile(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_desktop_block(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_vop_write_key(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_expire_due(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_has_account(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_is_profile_locked(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_lan_accept(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_lan_advertisement(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_lan_connect(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_leave_account(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_on_vop_scanned(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_pairing_connect(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_pairing_offer(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_parse_pairing_qr(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_peers(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_peer_unreachable(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_pending_emergency(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_prepare_vop(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_remove_device(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_report_bypass(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_request_emergency(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_set_observer(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_set_profile_active(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_share_vop(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_shared_vop_for_url(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_shared_vop_ids(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_stats(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_update_vop(void);
KIVO_CORE_API uint16_t kivo_core_checksum_kivocore_upsert_profile(void);
KIVO_CORE_API uint16_t kivo_core_checksum_lansession_start(void);
KIVO_CORE_API uint16_t kivo_core_checksum_lansession_receive(void);
KIVO_CORE_API uint16_t kivo_core_checksum_lansession_peer_device_id(void);
KIVO_CORE_API uint16_t kivo_core_checksum_lansession_connection_closed(void);
KIVO_CORE_API uint16_t kivo_core_checksum_lansession_admitted(void);
KIVO_CORE_API uint16_t kivo_core_checksum_coreobserver_on_state_changed(void);
KIVO_CORE_API uint16_t kivo_core_checksum_secretstore_load(void);
KIVO_CORE_API uint16_t kivo_core_checksum_secretstore_save(void);

/* ---- Object lifetime ---- */

/* Adds one reference; returns the same handle value. */
KIVO_CORE_API uint64_t kivo_core_kivocore_clone(uint64_t handle, CoreCallStatus* status);
/* Gives one reference back; the last one destroys the object. */
KIVO_CORE_API void kivo_core_kivocore_free(uint64_t handle, CoreCallStatus* status);
KIVO_CORE_API uint64_t kivo_core_lansession_clone(uint64_t handle, CoreCallStatus* status);
KIVO_CORE_API void kivo_core_lansession_free(uint64_t handle, CoreCallStatus* status);

/* ---- Constructor and free function ---- */

/* storage_dir, device_name: bare texts; platform: Platform enumeration buffer; secrets: the app's
 * SecretStore callback handle (always taken over, also when the call fails). Returns a KivoCore handle
 * carrying one reference. Code 1 with a CoreError when creation fails. */
KIVO_CORE_API uint64_t kivo_core_kivocore_new(CoreBuffer storage_dir, CoreBuffer device_name, CoreBuffer platform,
                                              uint64_t secrets, CoreCallStatus* status);

/* s: Strictness enumeration buffer. Returns an EmergencyPolicy. Never code 1. */
KIVO_CORE_API CoreBuffer kivo_core_emergency_policy_for(CoreBuffer s, CoreCallStatus* status);

/* ---- LanSession methods (consume the handle's reference; never code 1) ---- */

/* Returns a LanStep. */
KIVO_CORE_API CoreBuffer kivo_core_lansession_start(uint64_t session, CoreCallStatus* status);
/* data: bytes value. Returns a LanStep. */
KIVO_CORE_API CoreBuffer kivo_core_lansession_receive(uint64_t session, CoreBuffer data, CoreCallStatus* status);
/* Returns an optional text. */
KIVO_CORE_API CoreBuffer kivo_core_lansession_peer_device_id(uint64_t session, CoreCallStatus* status);
/* detail: bare text. Returns an optional LanOutcome. */
KIVO_CORE_API CoreBuffer kivo_core_lansession_connection_closed(uint64_t session, CoreBuffer detail,
                                                                CoreCallStatus* status);
/* Returns a boolean: the peer got past the checks any host on the network passes (a verified
 * handshake signature, or a pairing request checked against the open offer's code). */
KIVO_CORE_API int8_t kivo_core_lansession_admitted(uint64_t session, CoreCallStatus* status);

/* ---- KivoCore methods (consume the handle's reference) ----
 * "text" arguments are bare texts; "optional text" and the others are byte-form buffers.
 * [E] marks the methods that can end with code 1 (CoreError). */

/* -> list of ActiveProfile */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_active_profiles(uint64_t core, CoreCallStatus* status);
/* profile_id: text */
KIVO_CORE_API void kivo_core_kivocore_cancel_emergency(uint64_t core, CoreBuffer profile_id, CoreCallStatus* status);
KIVO_CORE_API void kivo_core_kivocore_cancel_pairing(uint64_t core, CoreCallStatus* status);
/* url: optional text -> ChipOwnership */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_classify_chip(uint64_t core, CoreBuffer url, CoreCallStatus* status);
/* [E] profile_id: text */
KIVO_CORE_API void kivo_core_kivocore_complete_emergency(uint64_t core, CoreBuffer profile_id, CoreCallStatus* status);
/* -> Config */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_config(uint64_t core, CoreCallStatus* status);
/* [E] vop_id: text; chip_uid: optional text */
KIVO_CORE_API void kivo_core_kivocore_confirm_vop_written(uint64_t core, CoreBuffer vop_id, CoreBuffer chip_uid,
                                                          CoreCallStatus* status);
/* [E] */
KIVO_CORE_API void kivo_core_kivocore_create_account(uint64_t core, CoreCallStatus* status);
/* [E] id: text */
KIVO_CORE_API void kivo_core_kivocore_delete_vop(uint64_t core, CoreBuffer id, CoreCallStatus* status);
/* [E] id: text */
KIVO_CORE_API void kivo_core_kivocore_delete_profile(uint64_t core, CoreBuffer id, CoreCallStatus* status);
/* -> DesktopBlock */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_desktop_block(uint64_t core, CoreCallStatus* status);
/* [E] chip_uid: text -> VopWriteKey */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_vop_write_key(uint64_t core, CoreBuffer chip_uid, CoreCallStatus* status);
/* -> list of text (profile ids) */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_expire_due(uint64_t core, CoreCallStatus* status);
/* -> boolean */
KIVO_CORE_API int8_t kivo_core_kivocore_has_account(uint64_t core, CoreCallStatus* status);
/* profile_id: text -> boolean */
KIVO_CORE_API int8_t kivo_core_kivocore_is_profile_locked(uint64_t core, CoreBuffer profile_id, CoreCallStatus* status);
/* -> LanSession handle (one reference) */
KIVO_CORE_API uint64_t kivo_core_kivocore_lan_accept(uint64_t core, CoreCallStatus* status);
/* -> LanAdvertisement */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_lan_advertisement(uint64_t core, CoreCallStatus* status);
/* [E] peer_device_id: text -> LanSession handle (one reference) */
KIVO_CORE_API uint64_t kivo_core_kivocore_lan_connect(uint64_t core, CoreBuffer peer_device_id, CoreCallStatus* status);
/* [E] */
KIVO_CORE_API void kivo_core_kivocore_leave_account(uint64_t core, CoreCallStatus* status);
/* url: text; chip_uid: optional text -> ScanOutcome */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_on_vop_scanned(uint64_t core, CoreBuffer url, CoreBuffer chip_uid,
                                                           CoreCallStatus* status);
/* [E] qr: text -> LanSession handle (one reference) */
KIVO_CORE_API uint64_t kivo_core_kivocore_pairing_connect(uint64_t core, CoreBuffer qr, CoreCallStatus* status);
/* [E] -> PairingOffer */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_pairing_offer(uint64_t core, CoreCallStatus* status);
/* [E] qr: text -> PairingTarget */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_parse_pairing_qr(uint64_t core, CoreBuffer qr, CoreCallStatus* status);
/* -> list of PeerStatus */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_peers(uint64_t core, CoreCallStatus* status);
/* device_id: text; detail: text */
KIVO_CORE_API void kivo_core_kivocore_peer_unreachable(uint64_t core, CoreBuffer device_id, CoreBuffer detail,
                                                       CoreCallStatus* status);
/* profile_id: text -> optional UnlockTicket */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_pending_emergency(uint64_t core, CoreBuffer profile_id,
                                                              CoreCallStatus* status);
/* [E] label: text; profile_id: optional text -> VopDraft */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_prepare_vop(uint64_t core, CoreBuffer label, CoreBuffer profile_id,
                                                        CoreCallStatus* status);
/* [E] device_id: text */
KIVO_CORE_API void kivo_core_kivocore_remove_device(uint64_t core, CoreBuffer device_id, CoreCallStatus* status);
/* profile_id: optional text */
KIVO_CORE_API void kivo_core_kivocore_report_bypass(uint64_t core, CoreBuffer profile_id, CoreCallStatus* status);
/* [E] profile_id: text; kind: EmergencyKind -> UnlockTicket */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_request_emergency(uint64_t core, CoreBuffer profile_id, CoreBuffer kind,
                                                              CoreCallStatus* status);
/* o: optional CoreObserver: the single byte 0 for none, or 1 followed by the observer's callback
 * handle as 8 bytes big-endian. */
KIVO_CORE_API void kivo_core_kivocore_set_observer(uint64_t core, CoreBuffer o, CoreCallStatus* status);
/* [E] profile_id: text; active: boolean (0 or 1) */
KIVO_CORE_API void kivo_core_kivocore_set_profile_active(uint64_t core, CoreBuffer profile_id, int8_t active,
                                                         CoreCallStatus* status);
/* [E] url: text; label: text; profile_id: optional text -> Vop */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_share_vop(uint64_t core, CoreBuffer url, CoreBuffer label,
                                                      CoreBuffer profile_id, CoreCallStatus* status);
/* url: text -> optional text (a vop id) */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_shared_vop_for_url(uint64_t core, CoreBuffer url, CoreCallStatus* status);
/* -> list of text (vop ids) */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_shared_vop_ids(uint64_t core, CoreCallStatus* status);
/* from_day: text; to_day: text -> Stats */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_stats(uint64_t core, CoreBuffer from_day, CoreBuffer to_day,
                                                  CoreCallStatus* status);
/* [E] t: Vop */
KIVO_CORE_API void kivo_core_kivocore_update_vop(uint64_t core, CoreBuffer t, CoreCallStatus* status);
/* [E] p: Profile -> Profile */
KIVO_CORE_API CoreBuffer kivo_core_kivocore_upsert_profile(uint64_t core, CoreBuffer p, CoreCallStatus* status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KIVO_CORE_H */
