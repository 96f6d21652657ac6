/*
 * Turns a pairing offer into one line of text and back, and derives what both sides then share.
 * build_qr joins the fields as key=value pairs behind a fixed prefix; parse_qr splits them by key,
 * so their order is free, and returns a target once every required field has passed its check. The
 * name takes a detour through pct_encode and pct_decode, since it may hold separators or any other
 * character. pairing_code_from and pairing_key stand apart: one makes the code that goes into the
 * text, the other binds a shared secret to that code. Nothing here keeps state between calls.
 */
#include "lan/pairing_qr.h"

#include <map>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "crypto/labels.h"
#include "util/text.h"

namespace kivo::lan {

namespace {

// The one text for every refusal in parse_qr, so a caller cannot tell which field failed.
const char* kNotOurQr = "kein kivo-Kopplungscode";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Call it after is_hex has accepted the character: anything else falls through to the last line
// and yields a meaningless number.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

std::string lowercase_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The first `n` scalar values of well-formed UTF-8.
std::string first_chars(const std::string& s, size_t n) {
    size_t i = 0;
    for (size_t count = 0; i < s.size() && count < n; ++count) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte alone gives the sequence length, so 0xC3 skips two bytes and the cut never
        // lands inside a character.
        i += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    }
    return s.substr(0, std::min(i, s.size()));
}

}  // namespace

bool is_uuid_text(std::string_view t) {
    if (t.size() != 36) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? t[i] != '-' : !is_hex(t[i])) return false;
    }
    return true;
}

std::string pct_encode(std::string_view text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned, because a negative char would make the shift below index before the start of
        // the table. 0xC3 becomes "%C3".
        auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> pct_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Two digits must follow: "%4" has size 2 and fails at i = 0, "%41" has size 3 and
            // passes.
            if (i + 2 >= text.size()) return std::nullopt;
            if (!is_hex(text[i + 1]) || !is_hex(text[i + 2])) return std::nullopt;
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else if (c == '+') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    // Checked on the whole result, as one character can span several escapes: "%C3%A4" is a single
    // letter.
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
}

CoreResult<QrTarget> parse_qr(std::string_view raw) {
    const auto fail = [] { return err(CoreError::invalid_input(kNotOurQr)); };
    const std::string text = trim_white_space(raw);
    if (!std::string_view(text).starts_with(kQrPrefix)) return fail();
    std::map<std::string, std::string> values;  // a repeated key: the last value wins
    std::string_view rest = std::string_view(text).substr(kQrPrefix.size());
    // A part without "=" refuses the whole text, which covers an empty query and a trailing "&".
    // Unknown keys are stored but ignored.
    for (;;) {
        const size_t amp = rest.find('&');
        const std::string_view part = rest.substr(0, amp);
        // Splitting at the first "=" leaves Base64 padding inside the value.
        const size_t eq = part.find('=');
        if (eq == std::string_view::npos) return fail();
        values[std::string(part.substr(0, eq))] = std::string(part.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    const auto get = [&](const char* k) -> const std::string* {
        auto it = values.find(k);
        return it == values.end() ? nullptr : &it->second;
    };

    QrTarget t;
    std::optional<std::string> name;
    // The name may be missing, but one that is present and does not decode refuses the text.
    if (const std::string* n = get("n")) {
        name = pct_decode(*n);
        if (!name) return fail();
    }
    const std::string* d = get("d");
    if (!d || !is_uuid_text(*d)) return fail();
    t.device_id = lowercase_ascii(*d);
    const std::string* p = get("p");
    // Decoded just to prove that it holds 32 bytes; the target keeps the text.
    if (!p || !crypto::unb64_fixed(32, *p)) return fail();
    t.sign_pub = *p;
    const std::string* x = get("x");
    if (!x) return fail();
    auto dh = crypto::unb64_fixed(32, *x);
    if (!dh) return fail();
    std::copy(dh->begin(), dh->end(), t.dh_public.begin());
    const std::string* c = get("c");
    if (!c || c->size() != 6) return fail();
    for (char ch : *c)
        if (ch < '0' || ch > '9') return fail();
    t.code = *c;
    // Trimming comes first, so leading white space does not use up the character limit.
    t.name = first_chars(trim_white_space(name.value_or("")), kQrNameMaxChars);
    const std::string* o = get("o");
    t.platform = o ? platform_parse(*o) : Platform::Macos;
    return t;
}

// The other fields go in raw and must not contain "&". A "+" in Base64 survives because parse_qr
// percent-decodes nothing but the name.
std::string build_qr(std::string_view device_id, std::string_view sign_pub_b64, std::string_view dh_public_b64,
                     std::string_view code, std::string_view name, std::string_view platform) {
    std::string q(kQrPrefix);
    q += "d=";
    q += device_id;
    q += "&p=";
    q += sign_pub_b64;
    q += "&x=";
    q += dh_public_b64;
    q += "&c=";
    q += code;
    q += "&n=";
    q += pct_encode(name);
    q += "&o=";
    q += platform;
    return q;
}

std::optional<std::string> pairing_code_from(uint32_t draw) {
    // The accepted draws number 4,294 times 1,000,000, so each code comes from exactly 4,294 of
    // them.
    if (draw > 4'293'999'999u) return std::nullopt;
    std::string code = std::to_string(draw % 1'000'000u);
    // The remainder has at most six digits, so the subtraction cannot wrap. A draw of 1,000,042
    // leaves "42" and gives "000042".
    return std::string(6 - code.size(), '0') + code;
}

crypto::CryptoResult<crypto::SecretKey> pairing_key(const crypto::SecretKey& shared, std::string_view code,
                                                    std::string_view initiator_id, std::string_view responder_id,
                                                    std::string_view initiator_public_b64,
                                                    std::string_view responder_public_b64) {
    // Both sides must pass the same texts in the same roles: a swapped id or a different letter
    // case gives another key.
    std::string info(crypto::labels::kPairing);
    for (std::string_view part : {code, initiator_id, responder_id, initiator_public_b64, responder_public_b64}) {
        info.push_back('|');
        info.append(part);
    }
    auto okm = crypto::hkdf(bytes_of(crypto::labels::kPairing), shared, bytes_of(info), 32);
    if (!okm) return err(okm.error());
    return crypto::SecretKey::from(okm->view());
}

}  // namespace kivo::lan
