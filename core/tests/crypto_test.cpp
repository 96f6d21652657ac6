// The crypto helpers: known answers for every primitive, the strictness of signature and key
// agreement checks, the document blobs, and the account's derived values.

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto_test_util.h"

namespace kivo::crypto {
namespace {

using kivo::testing::text_of;
using kivo::testing::unhex;

// Copies both views into a new buffer, so the result does not depend on the inputs staying alive.
Bytes concat(ByteView a, ByteView b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Known answers

TEST(Sha256, KnownAnswersAndConcatenation) {
    // An empty list gives the digest of the empty message.
    EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256({bytes_of("abc")})), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The digest of a list is the digest of the parts run together.
    EXPECT_EQ(sha256({bytes_of("a"), bytes_of(""), bytes_of("bc")}), sha256({bytes_of("abc")}));
    // Here the split lies after "ab" instead of after "a", and the digest must stay the same. Part
    // boundaries are therefore not part of the hash; a caller that needs them told apart has to
    // put lengths or separators into the data.
    const std::vector<ByteView> parts = {bytes_of("ab"), bytes_of("c")};
    EXPECT_EQ(sha256(parts), sha256({bytes_of("abc")}));
}

// RFC 5869 appendix A, test cases 1 to 3 (SHA-256).
struct HkdfVector {
    // The texts are hex, while length counts output bytes: a length of 42 goes with 84 digits in
    // okm.
    const char* ikm;
    const char* salt;
    const char* info;
    size_t length;
    const char* okm;
};
// With 32-byte hash blocks, 42 bytes of output take two expansion rounds and 82 bytes take three.
// The last vector leaves both salt and info empty.
const HkdfVector kHkdfVectors[] = {
    {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
     "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
     "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     82,
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
    {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
};

TEST(Hkdf, Rfc5869KnownAnswers) {
    for (const auto& v : kHkdfVectors) {
        SCOPED_TRACE(v.okm);
        // The call takes the salt before the key material, the reverse of the field order in
        // HkdfVector. Both are plain bytes, so a swap would compile and show only as a wrong
        // result.
        auto okm = hkdf(unhex(v.salt), unhex(v.ikm), unhex(v.info), v.length);
        ASSERT_TRUE(okm.ok());
        EXPECT_EQ(hex(*okm), v.okm);
    }
}

TEST(Hkdf, OutputLengthLimit) {
    const Bytes ikm(32, 7);
    // HKDF numbers its blocks with a single byte, so SHA-256 can give at most 255 * 32 = 8160
    // bytes.
    auto longest = hkdf({}, ikm, bytes_of("x"), kHkdfMaxLength);
    ASSERT_TRUE(longest.ok());
    EXPECT_EQ(longest->size(), 8160u);
    // A shorter output is a prefix of a longer one.
    auto short_one = hkdf({}, ikm, bytes_of("x"), 33);
    ASSERT_TRUE(short_one.ok());
    // 33 bytes reach one byte into the second block, so the comparison also covers the step from
    // one block to the next.
    EXPECT_TRUE(std::equal(short_one->view().begin(), short_one->view().end(), longest->view().begin()));

    // One byte more would need a 256th block. The request has to fail as a whole rather than
    // return a shortened key.
    auto too_long = hkdf({}, ikm, bytes_of("x"), kHkdfMaxLength + 1);
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error(), CryptoError::invalid_key_length());

    // A length of zero is a valid request with an empty result, not an error.
    auto none = hkdf({}, ikm, bytes_of("x"), 0);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

// RFC 8032 section 7.1: TEST 1, 2, 3 and TEST SHA(abc).
struct Ed25519Vector {
    // All fields are hex. The seed is the 32-byte private key of the RFC, from which the public
    // key is computed, and sig holds 64 bytes, R followed by S.
    const char* seed;
    const char* pub;
    const char* message;
    const char* sig;
};
const Ed25519Vector kEd25519Vectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, Rfc8032KnownAnswers) {
    for (const auto& v : kEd25519Vectors) {
        SCOPED_TRACE(v.pub);
        auto key = SignKey::from_seed(unhex(v.seed));
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(hex(key->public_key()), v.pub);
        EXPECT_EQ(key->public_b64(), b64(unhex(v.pub)));
        EXPECT_EQ(hex(key->seed()), v.seed);
        const Bytes msg = unhex(v.message);
        const std::string sig = key->sign(msg);
        // Ed25519 derives its nonce from the key and the message, so signing is deterministic and
        // the text can be compared with the expected one directly.
        EXPECT_EQ(sig, b64(unhex(v.sig)));
        EXPECT_TRUE(verify_sig(b64(unhex(v.pub)), msg, b64(unhex(v.sig))));
        // Any other message fails.
        EXPECT_FALSE(verify_sig(b64(unhex(v.pub)), concat(msg, bytes_of("!")), b64(unhex(v.sig))));
    }
}

// RFC 7748 section 5.2 (two single multiplications, the first with the high bit of u set, which is
// ignored) and 5.2's one-iteration result, then section 6.1's Diffie-Hellman exchange both ways.
struct X25519Vector {
    // Each field is the hex of 32 little-endian bytes, so the base point u = 9 appears as 09
    // followed by 31 zero bytes.
    const char* scalar;
    const char* u;
    const char* result;
};
// The last two entries are the two sides of one exchange: each pairs one party's secret with the
// other's public key, and both give the same result.
const X25519Vector kX25519Vectors[] = {
    {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
     "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
     "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
    {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
     "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
     "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    {"0900000000000000000000000000000000000000000000000000000000000000",
     "0900000000000000000000000000000000000000000000000000000000000000",
     "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"},
    {"7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb",
     "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
     "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    {"5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6",
     "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
     "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
};

TEST(X25519, Rfc7748KnownAnswers) {
    for (const auto& v : kX25519Vectors) {
        SCOPED_TRACE(v.result);
        // The scalars are passed in raw, and X25519 requires clamping before use. The first one
        // starts with byte 0xa5, which clamping turns into 0xa0 by clearing the low three bits;
        // without that step the expected result would not come out.
        auto key = DhKey::from_secret(unhex(v.scalar));
        ASSERT_TRUE(key.ok());
        auto shared = key->agree(unhex(v.u));
        ASSERT_TRUE(shared.ok());
        EXPECT_EQ(hex(*shared), v.result);
    }
    // Section 6.1's public keys.
    auto alice = DhKey::from_secret(unhex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
    auto bob = DhKey::from_secret(unhex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
    ASSERT_TRUE(alice.ok() && bob.ok());
    // The expected public keys are the u values of the last two vectors above, with the roles
    // crossed: Alice's public key is what Bob's secret is multiplied with, and the other way
    // round.
    EXPECT_EQ(hex(alice->public_key()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(bob->public_key()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
}

// draft-irtf-cfrg-xchacha-03, appendix A.3.1.
TEST(XChaCha20Poly1305, DraftKnownAnswer) {
    const Bytes key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    // 24 bytes, the extended nonce of XChaCha20, where plain IETF ChaCha20-Poly1305 takes 12. That
    // size is what makes randomly drawn nonces practical.
    const Bytes nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
    const Bytes ad = unhex("50515253c0c1c2c3c4c5c6c7");
    const std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
        "sunscreen would be it.";
    const std::string expected =
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
        "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
        "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
        "21f9664c97637da9768812f615c68b13b52e"
        "c0875924c1c7987947deafd8780acf49";  // tag

    auto sealed = aead_seal(key, nonce, ad, bytes_of(plaintext));
    ASSERT_TRUE(sealed.ok());
    // The sealed form is the ciphertext with the tag directly behind it in one buffer: 114 bytes
    // of text become 130 bytes, the last 16 of them the tag.
    EXPECT_EQ(hex(*sealed), expected);
    auto opened = aead_open(key, nonce, ad, unhex(expected));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(text_of(*opened), plaintext);
}

// ---------------------------------------------------------------------------------------------
// Strictness of the signature check

// A valid signature of `message` under a fresh key, as raw bytes, with the key's public text.
struct Signed {
    // The signature is kept as raw bytes so that tests can cut it into R, the first 32 bytes, and
    // S, the last 32, and join altered halves again.
    std::string pub_b64;
    Bytes sig;
};
// The key lives only inside this call, so callers can check the signature but cannot make another
// one with the same key. EXPECT is used because the fatal ASSERT macros of gtest work only in
// functions that return void.
Signed sign_fresh(ByteView message) {
    auto key = SignKey::generate();
    EXPECT_TRUE(key.ok());
    auto sig = unb64(key->sign(message));
    EXPECT_TRUE(sig.ok());
    return {key->public_b64(), *sig};
}

// The group order L, little-endian.
const Bytes kGroupOrder = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// a + b over 32 little-endian bytes (no overflow in the uses below).
Bytes add_le(ByteView a, ByteView b) {
    // A valid S is smaller than L, and L lies just above 2^252, so S + L stays below 2^254 and the
    // last carry is zero.
    Bytes out(32);
    unsigned carry = 0;
    for (size_t i = 0; i < 32; ++i) {
        // Byte 0 is the least significant, so the carry runs upwards: 0xff + 0x01 gives 0x100, of
        // which 0x00 is stored and 1 carried into the next byte.
        const unsigned s = a[i] + b[i] + carry;
        out[i] = static_cast<uint8_t>(s);
        carry = s >> 8;
    }
    return out;
}

TEST(VerifySig, RefusesSAtOrAboveTheGroupOrder) {
    const ByteView msg = bytes_of("kivo");
    const Signed s = sign_fresh(msg);
    // Shows first that the untouched signature verifies, so the refusals below can only come from
    // the changed S.
    ASSERT_TRUE(verify_sig(s.pub_b64, msg, b64(s.sig)));
    const ByteView r = ByteView(s.sig).first(32);
    const ByteView scalar = ByteView(s.sig).subspan(32);
    // S + L is the same scalar modulo L, so a lax verifier would accept it; S = L is never valid.
    EXPECT_FALSE(verify_sig(s.pub_b64, msg, b64(concat(r, add_le(scalar, kGroupOrder)))));
    EXPECT_FALSE(verify_sig(s.pub_b64, msg, b64(concat(r, kGroupOrder))));
}

TEST(VerifySig, RefusesSmallOrderAndNonCanonicalKeys) {
    // For the identity key, R = rB with S = r satisfies SB = R + hA for every message: a verifier
    // that let small-order keys through would accept this forgery.
    uint8_t r[32], big_r[32];
    // libsodium draws a non-zero scalar below L, so the forged S is in canonical range and the
    // range check tested above cannot be what refuses it.
    crypto_core_ed25519_scalar_random(r);
    // The variant without clamping is needed here: clamping would multiply the base point by a
    // changed scalar, and S = r would no longer match R.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(big_r, r), 0);
    const std::string forged = b64(concat(ByteView(big_r, 32), ByteView(r, 32)));

    const char* keys[] = {
        "0100000000000000000000000000000000000000000000000000000000000000",  // identity
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // identity, y = p + 1
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
        "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
        "0200000000000000000000000000000000000000000000000000000000000000",  // y = 2: not on the curve
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // y >= p
    };
    // The same forged signature serves for all keys. It satisfies the equation outright for the
    // identity, and for a point of order 8 whenever h is a multiple of 8. The last two keys have
    // to be refused because of their encoding.
    for (const char* k : keys) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(verify_sig(b64(unhex(k)), bytes_of("any message"), forged));
    }
}

TEST(VerifySig, RefusesKeyWithSmallOrderComponent) {
    // A' = A + T, with T of order 8, is a valid curve point of mixed order. A signature made with
    // A's secret scalar verifies under A' whenever its challenge h is a multiple of 8, because then
    // hA' = hA. The plain verifier accepts it; the point check must not.
    auto key = SignKey::generate();
    ASSERT_TRUE(key.ok());
    uint8_t az[64], wide[64] = {}, a[32];
    // Repeats Ed25519's own key expansion: SHA-512 of the seed, with the first 32 bytes clamped.
    // This gives the scalar behind public_key(), which is needed below to build a signature by
    // hand.
    crypto_hash_sha512(az, key->seed().data(), 32);
    az[0] &= 248;
    az[31] &= 127;
    az[31] |= 64;
    // The reduction takes 64 bytes, so the scalar is widened with zeros at its high end, which
    // leaves its value as it is. Reducing modulo L does not change the public point, since the
    // base point has order L.
    std::copy_n(az, 32, wide);
    crypto_core_ed25519_scalar_reduce(a, wide);

    const Bytes torsion = unhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
    uint8_t mixed[32];
    ASSERT_EQ(crypto_core_ed25519_add(mixed, key->public_key().data(), torsion.data()), 0);

    // About one challenge in eight is divisible by 8, so a run of 1000 misses has the chance
    // (7/8)^1000 and practically does not occur.
    for (int i = 0; i < 1000; ++i) {
        const std::string msg = "message " + std::to_string(i);
        uint8_t r[32], sig[64], h64[64], h[32], ha[32];
        crypto_core_ed25519_scalar_random(r);
        // Writes R into the first half of sig, where the hash below reads it; S follows in the
        // second half once a usable challenge is found.
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sig, r), 0);
        crypto_hash_sha512_state st;
        crypto_hash_sha512_init(&st);
        crypto_hash_sha512_update(&st, sig, 32);
        // The challenge has to cover the mixed key rather than the original one, because a
        // verifier hashes the key it is given.
        crypto_hash_sha512_update(&st, mixed, 32);
        crypto_hash_sha512_update(&st, bytes_of(msg).data(), msg.size());
        crypto_hash_sha512_final(&st, h64);
        crypto_core_ed25519_scalar_reduce(h, h64);
        // The scalar is little-endian, so the low three bits of byte 0 decide divisibility by 8:
        // 0x28 is used, 0x2c is skipped.
        if ((h[0] & 7) != 0) continue;
        crypto_core_ed25519_scalar_mul(ha, h, a);
        // S = r + h * a, the ordinary signing equation, computed with the scalar of A although the
        // signature is presented under A'.
        crypto_core_ed25519_scalar_add(sig + 32, r, ha);

        ASSERT_EQ(crypto_sign_verify_detached(sig, bytes_of(msg).data(), msg.size(), mixed), 0)
            << "the construction should fool a verifier without the point check";
        EXPECT_FALSE(verify_sig(b64(ByteView(mixed, 32)), bytes_of(msg), b64(ByteView(sig, 64))));
        // One usable challenge settles the matter; the loop ends normally only when none was
        // found, which the line after it reports.
        return;
    }
    FAIL() << "no challenge divisible by 8 in 1000 tries";
}

TEST(VerifySig, MalformedTextsAreFalseNotErrors) {
    const ByteView msg = bytes_of("kivo");
    const Signed s = sign_fresh(msg);
    const std::string sig = b64(s.sig);
    ASSERT_TRUE(verify_sig(s.pub_b64, msg, sig));

    EXPECT_FALSE(verify_sig(s.pub_b64, msg, b64(ByteView(s.sig).first(63))));  // 63 bytes
    EXPECT_FALSE(verify_sig(s.pub_b64, msg, b64(concat(s.sig, Bytes{0}))));      // 65 bytes
    // Without padding, 64 bytes take 86 Base64 characters and 32 bytes take 43. The "==" and "="
    // are what padded Base64 would add at these lengths, and neither is tolerated.
    EXPECT_FALSE(verify_sig(s.pub_b64, msg, sig + "=="));                        // padding
    EXPECT_FALSE(verify_sig(s.pub_b64 + "=", msg, sig));
    EXPECT_FALSE(verify_sig(s.pub_b64.substr(1), msg, sig));
    EXPECT_FALSE(verify_sig("", msg, sig));
    EXPECT_FALSE(verify_sig(s.pub_b64, msg, ""));
    // A valid signature under another key.
    EXPECT_FALSE(verify_sig(sign_fresh(msg).pub_b64, msg, sig));
}

TEST(SignKey, SeedLengthAndRoundTrip) {
    // Besides the empty seed and the lengths next to 32, this covers 64, the size of libsodium's
    // secret key, which is the seed followed by the public key and must not pass for a seed.
    for (size_t n : {0u, 31u, 33u, 64u}) {
        auto k = SignKey::from_seed(Bytes(n, 1));
        ASSERT_FALSE(k.ok());
        EXPECT_EQ(k.error(), CryptoError::invalid_key_length());
    }
    auto a = SignKey::generate();
    ASSERT_TRUE(a.ok());
    // The stored seed rebuilds the same key.
    auto again = SignKey::from_seed(a->seed());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->public_b64(), a->public_b64());
    // Equal signatures show that the whole private key was rebuilt, not just the public half; this
    // relies on signing being deterministic.
    EXPECT_EQ(again->sign(bytes_of("x")), a->sign(bytes_of("x")));
    EXPECT_TRUE(verify_sig(a->public_b64(), bytes_of("x"), again->sign(bytes_of("x"))));
    auto b = SignKey::generate();
    ASSERT_TRUE(b.ok());
    EXPECT_NE(a->public_b64(), b->public_b64());
}

// ---------------------------------------------------------------------------------------------
// Key agreement

TEST(DhKey, GeneratedPairsAgree) {
    auto a = DhKey::generate();
    auto b = DhKey::generate();
    ASSERT_TRUE(a.ok() && b.ok());
    auto ab = a->agree(b->public_key());
    auto ba = b->agree(a->public_key());
    ASSERT_TRUE(ab.ok() && ba.ok());
    // The two results come from different secrets, a with b's public key and b with a's, so their
    // equality is the key agreement itself.
    EXPECT_EQ(*ab, *ba);
    EXPECT_NE(a->public_key(), b->public_key());
}

TEST(DhKey, RefusesNonContributoryResults) {
    auto key = DhKey::generate();
    ASSERT_TRUE(key.ok());
    // Points of small order (and non-canonical encodings of them): the shared secret would be all
    // zeros or otherwise independent of our secret.
    const char* small_order[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",  // u = 0: all-zero result
        "0100000000000000000000000000000000000000000000000000000000000000",  // u = 1
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // u = p - 1
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // u = p, i.e. 0
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // u = p + 1, i.e. 1
    };
    // A clamped scalar is a multiple of 8, which sends each of these points to zero whatever the
    // secret is. Handing out that result would give both sides a key that anyone can predict, so
    // agree has to return an error.
    for (const char* u : small_order) {
        SCOPED_TRACE(u);
        auto shared = key->agree(unhex(u));
        ASSERT_FALSE(shared.ok());
        EXPECT_EQ(shared.error(), CryptoError::authentication_failed());
    }
    // A wrong length is a different error from a refused point: invalid_key_length concerns the
    // size of the input, authentication_failed a 32-byte input whose result cannot be used.
    for (size_t n : {0u, 31u, 33u}) {
        auto shared = key->agree(Bytes(n, 9));
        ASSERT_FALSE(shared.ok());
        EXPECT_EQ(shared.error(), CryptoError::invalid_key_length());
    }
    EXPECT_EQ(DhKey::from_secret(Bytes(31, 1)).error(), CryptoError::invalid_key_length());
}

// ---------------------------------------------------------------------------------------------
// Authenticated encryption

const Bytes kKey = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// Key and nonce are shared by the Aead and Blob tests and are const, so a test that needs a
// changed bit works on its own copy.
const Bytes kNonce = unhex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7");

TEST(Aead, WrongKeyOrNonceLength) {
    const ByteView ad = bytes_of("ad");
    const ByteView pt = bytes_of("text");
    // One byte below and one above the required 32 for keys and 24 for nonces.
    const Bytes short_key(31, 0), long_key(33, 0), short_nonce(23, 0), long_nonce(25, 0);
    // The 20 zero bytes given to aead_open are long enough to hold a tag, so the length of the key
    // or nonce is the reason for the refusal. aead_seal_random appears only with a short key, as
    // it takes no nonce.
    for (auto r : {aead_seal(short_key, kNonce, ad, pt), aead_seal(long_key, kNonce, ad, pt),
                   aead_seal(kKey, short_nonce, ad, pt), aead_seal(kKey, long_nonce, ad, pt),
                   aead_open(short_key, kNonce, ad, Bytes(20, 0)), aead_open(kKey, short_nonce, ad, Bytes(20, 0)),
                   aead_seal_random(short_key, ad, pt)}) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), CryptoError::invalid_key_length());
    }
}

TEST(Aead, AnyChangeFailsAuthentication) {
    const ByteView ad = bytes_of("frame");
    auto sealed = aead_seal(kKey, kNonce, ad, bytes_of("payload"));
    ASSERT_TRUE(sealed.ok());
    // "payload" has 7 bytes and the tag 16, so 23 bytes are expected: sealing adds nothing but the
    // tag.
    ASSERT_EQ(sealed->size(), 7u + kAeadTagSize);
    ASSERT_TRUE(aead_open(kKey, kNonce, ad, *sealed).ok());

    // Index 0 lies in the ciphertext and the last byte belongs to the tag, so the two flips touch
    // each part once. The other copies change one bit of the key and of the nonce.
    Bytes flipped_ct = *sealed;
    flipped_ct[0] ^= 1;
    Bytes flipped_tag = *sealed;
    flipped_tag.back() ^= 0x80;
    Bytes other_key = kKey;
    other_key[31] ^= 1;
    Bytes other_nonce = kNonce;
    other_nonce[0] ^= 1;
    // 15 bytes are one short of a tag. aead_open reports this as a failed authentication, like a
    // wrong tag, whereas aead_open_random answers malformed_blob for input that is too short.
    const Bytes truncated(sealed->begin(), sealed->begin() + 15);
    for (auto r : {aead_open(kKey, kNonce, ad, flipped_ct), aead_open(kKey, kNonce, ad, flipped_tag),
                   aead_open(kKey, kNonce, bytes_of("framf"), *sealed), aead_open(other_key, kNonce, ad, *sealed),
                   aead_open(kKey, other_nonce, ad, *sealed), aead_open(kKey, kNonce, ad, truncated),
                   aead_open(kKey, kNonce, ad, Bytes{})}) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), CryptoError::authentication_failed());
    }
}

TEST(Aead, RandomNonceForm) {
    const ByteView ad = bytes_of("pair");
    auto a = aead_seal_random(kKey, ad, bytes_of("hello"));
    auto b = aead_seal_random(kKey, ad, bytes_of("hello"));
    ASSERT_TRUE(a.ok() && b.ok());
    // 24 bytes of nonce, 5 of text and 16 of tag make 45.
    EXPECT_EQ(a->size(), kAeadNonceSize + 5 + kAeadTagSize);
    EXPECT_NE(*a, *b);  // fresh nonces
    // The nonce sits in front: opening the rest with it by hand works.
    auto by_hand = aead_open(kKey, ByteView(*a).first(24), ad, ByteView(*a).subspan(24));
    ASSERT_TRUE(by_hand.ok());
    EXPECT_EQ(text_of(*by_hand), "hello");
    auto opened = aead_open_random(kKey, ad, *b);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(text_of(*opened), "hello");

    // 39 bytes cannot hold nonce and tag; 40 bytes are tried and may hold an empty plaintext.
    auto too_short = aead_open_random(kKey, ad, Bytes(39, 0));
    ASSERT_FALSE(too_short.ok());
    EXPECT_EQ(too_short.error(), CryptoError::malformed_blob());
    auto empty = aead_seal_random(kKey, ad, {});
    ASSERT_TRUE(empty.ok());
    ASSERT_EQ(empty->size(), 40u);
    auto opened_empty = aead_open_random(kKey, ad, *empty);
    ASSERT_TRUE(opened_empty.ok());
    EXPECT_TRUE(opened_empty->empty());
    // 40 zero bytes have the size of an empty sealed message, so they get past the length check
    // and fail only at the tag.
    auto garbage = aead_open_random(kKey, ad, Bytes(40, 0));
    ASSERT_FALSE(garbage.ok());
    EXPECT_EQ(garbage.error(), CryptoError::authentication_failed());
}

// ---------------------------------------------------------------------------------------------
// Document blobs

TEST(Blob, AssociatedData) {
    EXPECT_EQ(blob_aad("6f9619ff-8b86-4d11-b42d-00c04fc964ff", "config", 7),
              "6f9619ff-8b86-4d11-b42d-00c04fc964ffconfig7");
    // Account, kind and version are joined without separators, and the version is plain decimal
    // without leading zeros. Devices have to build the identical text, or they cannot open each
    // other's blobs.
    EXPECT_EQ(blob_aad("acc", "state", 0), "accstate0");
    EXPECT_EQ(blob_aad("acc", "state", 10), "accstate10");
    // The largest version has 20 digits; a signed conversion on the way would print -1 here.
    EXPECT_EQ(blob_aad("", "config", UINT64_MAX), "config18446744073709551615");
}

TEST(Blob, SealedTextIsBase64OfNonceAndCiphertext) {
    const std::string doc = R"({"schema":1,"version":7})";
    // A given nonce makes the result reproducible, which the comparison with a second call relies
    // on. encrypt_blob draws a fresh nonce for each call, so its output cannot be compared this
    // way.
    auto text = encrypt_blob_with_nonce(kKey, "acc", "config", 7, bytes_of(doc), kNonce);
    ASSERT_TRUE(text.ok());
    auto again = encrypt_blob_with_nonce(kKey, "acc", "config", 7, bytes_of(doc), kNonce);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*text, *again);
    // 24 bytes of nonce are exactly 32 Base64 characters.
    EXPECT_EQ(text->substr(0, 32), b64(kNonce));
    auto raw = unb64(*text);
    ASSERT_TRUE(raw.ok());
    // Opening with associated data written out by hand shows that account, kind and version are
    // bound to the blob exactly in this form, and that nothing but the nonce stands in front of
    // the ciphertext.
    auto by_hand = aead_open(kKey, kNonce, bytes_of("accconfig7"), ByteView(*raw).subspan(24));
    ASSERT_TRUE(by_hand.ok());
    EXPECT_EQ(text_of(*by_hand), doc);

    auto opened = decrypt_blob(kKey, "acc", "config", 7, *text);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(text_of(*opened), doc);
}

TEST(Blob, OpensOnlyForItsAccountKindVersionAndKey) {
    auto text = encrypt_blob(kKey, "acc-1", "config", 7, bytes_of("{}"));
    ASSERT_TRUE(text.ok());
    ASSERT_TRUE(decrypt_blob(kKey, "acc-1", "config", 7, *text).ok());
    Bytes other_key = kKey;
    other_key[0] ^= 1;
    // The key is a view, so kKey and other_key have to outlive the table; both do.
    struct Case {
        ByteView key;
        const char* account;
        const char* kind;
        uint64_t version;
    };
    const Case cases[] = {
        {kKey, "acc-1", "config", 8},     // newer version
        {kKey, "acc-1", "config", 6},     // older version
        {kKey, "acc-1", "state", 7},      // other kind
        {kKey, "acc-2", "config", 7},     // other account
        {other_key, "acc-1", "config", 7},
    };
    for (const auto& c : cases) {
        // The trace leaves out the key, so the row with the other key shows up as "acc-1config7",
        // the same values the blob was sealed with.
        SCOPED_TRACE(std::string(c.account) + c.kind + std::to_string(c.version));
        auto r = decrypt_blob(c.key, c.account, c.kind, c.version, *text);
        ASSERT_FALSE(r.ok());
        // The text holds only nonce and ciphertext, so a wrong version, kind or account cannot be
        // named in the error; each looks the same as a wrong key.
        EXPECT_EQ(r.error(), CryptoError::authentication_failed());
    }
    // Two seals of the same document differ (fresh nonce) and both open.
    auto second = encrypt_blob(kKey, "acc-1", "config", 7, bytes_of("{}"));
    ASSERT_TRUE(second.ok());
    EXPECT_NE(*text, *second);
    EXPECT_TRUE(decrypt_blob(kKey, "acc-1", "config", 7, *second).ok());
}

TEST(Blob, MalformedAndDamagedTexts) {
    auto text = encrypt_blob(kKey, "acc", "state", 3, bytes_of("{\"schema\":1}"));
    ASSERT_TRUE(text.ok());

    // In order: an empty text, 39 bytes where nonce and tag need 40, a padding sign, a first
    // character replaced by "+", and a last one replaced by "!". Since "+" belongs to the standard
    // Base64 alphabet, its refusal pins that another alphabet is in use.
    for (const std::string& bad : {std::string(), b64(Bytes(39, 1)), *text + "=", std::string("+").append(*text, 1),
                                   text->substr(0, text->size() - 1) + "!"}) {
        SCOPED_TRACE(bad);
        auto r = decrypt_blob(kKey, "acc", "state", 3, bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), CryptoError::malformed_blob());
    }

    std::string damaged = *text;
    // The nonce takes characters 0 to 31 and the 12-byte document the next 16, so index 40 falls
    // inside the document. Swapping in A or B keeps the text valid Base64, and the error has to
    // come from the tag.
    damaged[40] = damaged[40] == 'A' ? 'B' : 'A';  // inside the ciphertext
    for (const std::string& bad : {damaged, b64(Bytes(40, 1))}) {
        auto r = decrypt_blob(kKey, "acc", "state", 3, bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), CryptoError::authentication_failed());
    }

    // Sealing checks the key length as well, so a 16-byte key is refused instead of being
    // stretched or padded.
    auto wrong_key = encrypt_blob(Bytes(16, 0), "acc", "state", 3, bytes_of("{}"));
    ASSERT_FALSE(wrong_key.ok());
    EXPECT_EQ(wrong_key.error(), CryptoError::invalid_key_length());
}

// ---------------------------------------------------------------------------------------------
// Account keys, account tag, vop MAC

// Computed with an independent HKDF/HMAC implementation from the account key 00 01 .. 1f. These
// values pin the protocol labels: if one changes, this device no longer understands the others.
const Bytes kAccountKey = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
constexpr const char* kEncKeyHex = "19cd4d7f37a5077084ee92b4baacbab16e62883b37d99751731f16ac27af19a2";
constexpr const char* kVopKeyHex = "12c412cd2612b398d68f87aa64baac402f03742eddc83c2fc4bf28ac48822a2a";
constexpr const char* kAccountTagText = "ba61cf0a065eadc4";
constexpr const char* kVopId = "000G40R40M30E209";
constexpr const char* kVopMacText = "75962FJVYNT3G";

TEST(AccountKeys, DerivedValuesArePinned) {
    auto keys = Keys::from_account_key(kAccountKey);
    ASSERT_TRUE(keys.ok());
    EXPECT_EQ(hex(keys->enc_key), kEncKeyHex);
    EXPECT_EQ(hex(keys->vop_key), kVopKeyHex);
    EXPECT_EQ(account_tag(keys->enc_key), kAccountTagText);
    EXPECT_EQ(vop_mac(keys->vop_key, kVopId), kVopMacText);

    // Deriving directly with the label gives the same key, so from_account_key adds no step of its
    // own to enc_key.
    auto direct = derive_key(kAccountKey, labels::kEncKey);
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(*direct, keys->enc_key);
}

TEST(AccountKeys, RefuseOtherKeyLengths) {
    for (size_t n : {0u, 16u, 31u, 33u, 64u}) {
        SCOPED_TRACE(n);
        auto keys = Keys::from_account_key(Bytes(n, 1));
        ASSERT_FALSE(keys.ok());
        EXPECT_EQ(keys.error(), CryptoError::invalid_key_length());
        // derive_key is called on its own here because it has to check the length itself and not
        // rely on from_account_key having done so.
        EXPECT_EQ(derive_key(Bytes(n, 1), "info").error(), CryptoError::invalid_key_length());
    }
}

TEST(AccountKeys, AccountTagIsSixteenHexDigitsPerAccount) {
    // Random account keys test the form of the tag apart from the pinned example above; 16 hex
    // digits stand for 8 bytes.
    auto k1 = random_key();
    auto k2 = random_key();
    ASSERT_TRUE(k1.ok() && k2.ok());
    auto a = Keys::from_account_key(*k1);
    auto b = Keys::from_account_key(*k2);
    ASSERT_TRUE(a.ok() && b.ok());
    const std::string tag = account_tag(a->enc_key);
    EXPECT_EQ(tag.size(), 16u);
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(tag, account_tag(b->enc_key));
    // Both keys come from the same account key and differ only through their labels, so equal
    // values would mean that the labels have no effect.
    EXPECT_NE(a->enc_key, a->vop_key);
}

TEST(VopMac, VerifiesOnlyTheExactCanonicalText) {
    auto keys = Keys::from_account_key(kAccountKey);
    ASSERT_TRUE(keys.ok());
    EXPECT_TRUE(verify_vop_mac(keys->vop_key, kVopId, kVopMacText));

    auto other = Keys::from_account_key(Bytes(32, 0x42));
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(verify_vop_mac(other->vop_key, kVopId, kVopMacText));
    EXPECT_FALSE(verify_vop_mac(keys->enc_key, kVopId, kVopMacText));  // the other account key
    // Only the last character of the id differs, 9 against A, which is enough to make the MAC
    // wrong.
    EXPECT_FALSE(verify_vop_mac(keys->vop_key, "000G40R40M30E20A", kVopMacText));
    const std::string mac = kVopMacText;
    // The lowercase form shows that the comparison is on the text itself: parse_url turns such
    // input into canonical form first, and other callers have to do the same. In the last entry G
    // becomes H, values 16 and 17, which differ only in the spare bit that 13 characters have
    // beyond 64.
    for (const std::string& bad : {std::string("75962fjvynt3g"), mac.substr(0, 12), mac + "0", std::string(),
                                   mac.substr(0, 12) + "H"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(verify_vop_mac(keys->vop_key, kVopId, bad));
    }
}

// ---------------------------------------------------------------------------------------------

TEST(CryptoErrorTexts, FixedTextsAndCoreError) {
    // text() returns a C string, so STREQ is needed to compare the characters rather than the
    // pointers.
    EXPECT_STREQ(CryptoError::random_failed().text(), "random generator failed");
    EXPECT_STREQ(CryptoError::invalid_key_length().text(), "invalid key length");
    EXPECT_STREQ(CryptoError::malformed_blob().text(), "malformed blob");
    EXPECT_STREQ(CryptoError::authentication_failed().text(), "authentication failed");
    // The conversion keeps the text, so the cause can still be read from the CoreError.
    EXPECT_EQ(to_core_error(CryptoError::malformed_blob()), CoreError::crypto("malformed blob"));
}

}  // namespace
}  // namespace kivo::crypto
