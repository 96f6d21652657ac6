#pragma once
// The two families of LAN messages, each a JSON object with its kind in "t": `Plain` travels in the
// clear (handshake and pairing), `Msg` sealed inside an established session. Writers emit compact
// JSON with "t" first and the fields in a fixed order; readers take fields in any order, skip
// unknown keys and refuse a repeated key, a missing field, a wrong type or an unknown kind.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/documents.h"

namespace kivo::lan {

inline constexpr uint32_t kProtocolVersion = 1;

struct Hello {
    uint32_t v = kProtocolVersion;
    std::string d;                 // sender's device id
    std::string n;                 // handshake nonce, Base64 of 32 bytes
    std::string e;                 // ephemeral X25519 public key, Base64 of 32 bytes
    std::optional<std::string> a;  // account tag (initiator)
    std::optional<std::string> s;  // signature (responder)
    bool operator==(const Hello&) const = default;
};
struct Auth {
    std::string s;
    bool operator==(const Auth&) const = default;
};
struct Pair {
    uint32_t v = kProtocolVersion;
    std::string d;   // the phone's device id
    std::string to;  // the desktop the request is meant for
    std::string e;   // the phone's ephemeral X25519 public key, Base64
    std::string c;   // the sealed pairing payload, Base64
    bool operator==(const Pair&) const = default;
};
struct PairOk {
    std::string c;  // the sealed pairing reply, Base64
    bool operator==(const PairOk&) const = default;
};
struct PairErr {
    std::string code;
    bool operator==(const PairErr&) const = default;
};
// "error" exists in both families with the same single field.
struct ErrorMsg {
    std::string code;
    bool operator==(const ErrorMsg&) const = default;
};
using Plain = std::variant<Hello, Auth, Pair, PairOk, PairErr, ErrorMsg>;

struct Blob {
    std::string kind;  // "config" or "state"; checked where the blob is taken in
    uint64_t version = 0;
    std::string data;  // the sealed document as Base64 text
    std::string sig;   // signature over the blob header, Base64
    bool operator==(const Blob&) const = default;
};
struct Ack {
    std::string kind;
    uint64_t version = 0;
    std::string digest;
    bool operator==(const Ack&) const = default;
};
struct Events {
    std::vector<model::Event> items;
    bool operator==(const Events&) const = default;
};
struct Done {
    bool operator==(const Done&) const = default;
};
struct Bye {
    bool operator==(const Bye&) const = default;
};
using Msg = std::variant<Blob, Ack, Events, Done, Bye, ErrorMsg>;

std::string to_json(const Plain& m);
std::string to_json(const Msg& m);
// None for every text that is not a readable message of the family; never throws.
std::optional<Plain> parse_plain(std::string_view text);
std::optional<Msg> parse_msg(std::string_view text);

// What the phone seals into its "pair" request.
struct PairPayload {
    std::string account_id;
    std::string account_key;  // Base64 of the 32-byte account key
    std::string code;
    model::ConfigDoc config;
    model::StateDoc state;
};
// What the desktop seals into its "pair_ok" reply.
struct PairOkPayload {
    std::string device_id;
    std::string sign_pub;
    bool operator==(const PairOkPayload&) const = default;
};

std::string to_json(const PairPayload& p);
std::string to_json(const PairOkPayload& p);
// All fields required, unknown keys skipped; none when unreadable. Never throws.
std::optional<PairPayload> parse_pair_payload(std::string_view text);
std::optional<PairOkPayload> parse_pair_ok_payload(std::string_view text);

}  // namespace kivo::lan
