#pragma once
// Every fixed ASCII label that kivo mixes into a hash, a MAC, a signature, a key derivation or
// associated data. They are protocol constants: every device of the system (the phone app
// included) must use exactly these bytes, so changing one breaks syncing, pairing and existing
// vops. Each length is part of the protocol and checked below.

#include <string_view>

namespace kivo::crypto::labels {

// --- Account keys, account tag, vops ---

// HKDF info for the account's encryption key (`Keys::enc_key`).
inline constexpr std::string_view kEncKey = "kivo-enc-v1";
// HKDF info for the account's vop key (`Keys::vop_key`).
inline constexpr std::string_view kVopKey = "kivo-vop-v1";
// HMAC message of the account tag that devices of one account recognise each other by.
inline constexpr std::string_view kAccountTag = "kivo-account-tag-v1";
// Prefix in front of the vop id in the vop URL's MAC.
inline constexpr std::string_view kVopMac = "kivomac";
// HKDF info of the NTAG21x write password of a vop chip.
inline constexpr std::string_view kWritePassword = "kivo-ntag-pw-v1";

// --- LAN session and pairing ---

// Associated data of every sealed LAN frame.
inline constexpr std::string_view kFrame = "kivo-lan-frame-v1";
// First input of the handshake transcript hash.
inline constexpr std::string_view kTranscript = "kivo-xcript";
// Signed in front of the transcript hash by the responder and by the initiator.
inline constexpr std::string_view kResponderSig = "kivo-resp-sig";
inline constexpr std::string_view kInitiatorSig = "kivo-init-sig";
// HKDF info of the two LAN session keys.
inline constexpr std::string_view kSessionKeys = "kivo-lan-keys-v1";
// First line of the header that a synced blob's signature covers.
inline constexpr std::string_view kBlob = "kivo-blob-v1";
// HKDF salt and first info part of the pairing key.
inline constexpr std::string_view kPairing = "kivo-pair-v1";
// Associated data of the sealed "pair" request and of the sealed "pair_ok" reply.
inline constexpr std::string_view kPairRequest = "kivo-pair-request-v1";
inline constexpr std::string_view kPairReply = "kivo-pair-reply";

static_assert(kEncKey.size() == 11);
static_assert(kVopKey.size() == 11);
static_assert(kAccountTag.size() == 19);
static_assert(kVopMac.size() == 7);
static_assert(kWritePassword.size() == 15);
static_assert(kFrame.size() == 17);
static_assert(kTranscript.size() == 11);
static_assert(kResponderSig.size() == 13);
static_assert(kInitiatorSig.size() == 13);
static_assert(kSessionKeys.size() == 16);
static_assert(kBlob.size() == 12);
static_assert(kPairing.size() == 12);
static_assert(kPairRequest.size() == 20);
static_assert(kPairReply.size() == 15);

// The two account-key derivations must give different keys.
static_assert(kEncKey != kVopKey);
// A signature made in one handshake role must never pass as the other role's.
static_assert(kResponderSig != kInitiatorSig);
// Labels of equal length are kept apart as well, so no two uses can ever be confused.
static_assert(kTranscript != kEncKey && kTranscript != kVopKey);
static_assert(kBlob != kPairing);
static_assert(kWritePassword != kPairReply);

}  // namespace kivo::crypto::labels
