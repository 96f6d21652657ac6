#pragma once
// The failure of a crypto helper.

#include <string>

#include "model/core_error.h"
#include "util/result.h"

namespace kivo::crypto {

struct CryptoError {
    enum class Kind {
        RandomFailed,          // the operating system's random source failed
        InvalidKeyLength,      // wrong key, nonce or output length
        MalformedBlob,         // undecodable or too short input
        AuthenticationFailed,  // a tag, signature or key agreement that does not check
    };

    Kind kind = Kind::MalformedBlob;

    static CryptoError random_failed() { return {Kind::RandomFailed}; }
    static CryptoError invalid_key_length() { return {Kind::InvalidKeyLength}; }
    static CryptoError malformed_blob() { return {Kind::MalformedBlob}; }
    static CryptoError authentication_failed() { return {Kind::AuthenticationFailed}; }

    // The fixed text of each kind. It never carries key material or input bytes.
    const char* text() const {
        switch (kind) {
            case Kind::RandomFailed: return "random generator failed";
            case Kind::InvalidKeyLength: return "invalid key length";
            case Kind::MalformedBlob: return "malformed blob";
            case Kind::AuthenticationFailed: return "authentication failed";
        }
        return "malformed blob";
    }

    bool operator==(const CryptoError&) const = default;
};

template <typename T>
using CryptoResult = Result<T, CryptoError>;

// How a core operation reports a crypto failure: `CoreError` Crypto with the helper's text.
inline CoreError to_core_error(const CryptoError& e) { return CoreError::crypto(e.text()); }

}  // namespace kivo::crypto
