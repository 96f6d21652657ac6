#pragma once
// Values that pass between the LAN sync service (main thread) and its network side (the "kivo.lan"
// thread): where a peer can be reached, what browsing found, and the states of browser and listener.

#include <QHostAddress>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::app {

// A TCP endpoint of a peer, as browsing resolved it.
struct Endpoint {
    QHostAddress address{};
    uint16_t port = 0;

    bool operator==(const Endpoint& o) const { return address == o.address && port == o.port; }
};

// A connection still to be made, to a peer's endpoint.
struct Outgoing {
    Endpoint endpoint{};
    bool operator==(const Outgoing&) const = default;
};

// One resolved service instance of "_kivo._tcp".
struct BrowseResult {
    int ifIndex = 0;   // network interface index
    int protocol = 0;  // 0 IPv4, 1 IPv6 (the address family the item was found on)
    std::string name{};
    // The TXT record as "key=value" strings (a key alone for a flag); none when the result has no
    // TXT record.
    std::optional<std::vector<std::string>> txt{};
    Endpoint endpoint{};

    bool operator==(const BrowseResult&) const = default;
};

struct BrowserEvent {
    enum class State { ready, waiting, failed };
    State state = State::waiting;
    std::string error{};  // readable text of the error, empty when ready
    bool denied = false;  // the system refused access to the local network

    bool operator==(const BrowserEvent&) const = default;
};

struct ListenerEvent {
    // creationFailed: no listener could be made (for example no socket); it is not retried.
    enum class State { ready, waiting, failed, creationFailed };
    State state = State::waiting;
    std::optional<uint16_t> port{};  // the listening port, when there is one
    std::string error{};
    bool denied = false;

    bool operator==(const ListenerEvent&) const = default;
};

// The value of the TXT key `key` (keys compare case-insensitively, as DNS-SD defines them); none
// when the record lacks the key or has it without a value.
std::optional<std::string> txtValue(const std::vector<std::string>& txt, const std::string& key);

}  // namespace kivo::app
