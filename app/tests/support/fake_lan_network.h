#pragma once
// The LAN sync service's network side as a test double: records every call, lets the test deliver
// browser, listener, result and incoming-outcome events, makes responder sessions as an accepted
// connection would, and holds every session run until the test ends it with an outcome. No Avahi,
// no sockets, no threads. The LAN service's own tests drive it directly; TestModel gives one to the
// model.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lan/lan_network.h"
#include "lan_session_proxy.h"

namespace kivo::app::test {

class FakeLanNetwork final : public LanNetwork {
public:
    struct Run {
        Outgoing connection;
        std::shared_ptr<LanSession> session;
        bool initiator = false;
        std::function<void(const LanOutcome&)> done;
        bool ended = false;
    };

    void setEvents(LanNetworkEvents e) override { events = std::move(e); }
    void startBrowsing() override {
        log.push_back("startBrowsing");
        ++browserStarts;
    }
    void startListener(const LanAdvertisement& adv) override {
        log.push_back("startListener " + adv.name);
        listenerStarts.push_back(adv);
    }
    void updateService(const LanAdvertisement& adv) override {
        log.push_back("updateService " + adv.name);
        serviceUpdates.push_back(adv);
    }
    void stop() override {
        log.push_back("stop");
        ++stops;
    }
    void setResponder(ResponderSessions sessions) override { responder = std::move(sessions); }
    void run(const Outgoing& connection, std::shared_ptr<LanSession> session, bool initiator,
             std::function<void(const LanOutcome&)> done) override {
        log.push_back("run");
        runs.push_back(Run{connection, std::move(session), initiator, std::move(done)});
    }

    // ---- Events, as the network side would deliver them on the main thread ----
    void browser(BrowserEvent::State state, std::string error = "", bool denied = false) {
        if (events.browser) events.browser(BrowserEvent{state, std::move(error), denied});
    }
    void listener(ListenerEvent::State state, std::optional<uint16_t> port = std::nullopt, std::string error = "",
                  bool denied = false) {
        if (events.listener) events.listener(ListenerEvent{state, port, std::move(error), denied});
    }
    // The listener ready on `port`, as a published service reports it.
    void listenerReady(uint16_t port = 50505) { listener(ListenerEvent::State::ready, port); }
    void results(const std::vector<BrowseResult>& r) {
        if (events.results) events.results(r);
    }
    // An accepted connection: its session, as the network side would make it (none without a
    // responder: the connection would be closed).
    std::shared_ptr<LanSession> accept() { return responder ? responder() : nullptr; }
    // The outcome of an incoming session whose peer was admitted.
    void incoming(const LanOutcome& outcome) {
        if (events.incoming) events.incoming(outcome);
    }

    // Ends run `index` with `outcome` (once).
    void finish(size_t index, const LanOutcome& outcome) {
        Run& r = runs.at(index);
        if (r.ended) return;
        r.ended = true;
        if (r.done) r.done(outcome);
    }
    // Ends the oldest run not yet ended with `outcome`; there must be one.
    void finishOldest(const LanOutcome& outcome) { finish(open().at(0), outcome); }
    // Indices of the runs not yet ended.
    std::vector<size_t> open() const {
        std::vector<size_t> out;
        for (size_t i = 0; i < runs.size(); ++i)
            if (!runs[i].ended) out.push_back(i);
        return out;
    }
    // Index of the only open outgoing run towards `port`; none when there is not exactly one.
    std::optional<size_t> openTo(uint16_t port) const {
        std::optional<size_t> found;
        for (size_t i = 0; i < runs.size(); ++i) {
            if (runs[i].ended || runs[i].connection.endpoint.port != port) continue;
            if (found) return std::nullopt;
            found = i;
        }
        return found;
    }

    LanNetworkEvents events;
    ResponderSessions responder;
    // Every call in order but setResponder: "startBrowsing", "startListener <name>",
    // "updateService <name>", "stop", "run".
    std::vector<std::string> log;
    int browserStarts = 0;
    std::vector<LanAdvertisement> listenerStarts;
    std::vector<LanAdvertisement> serviceUpdates;
    int stops = 0;
    std::vector<Run> runs;
};

// A browse result for device `deviceId` reachable at 127.0.0.1:`port`.
inline BrowseResult browseResult(const std::string& deviceId, uint16_t port, int ifIndex = 1) {
    return BrowseResult{ifIndex, 0, "kivo " + deviceId,
                        std::vector<std::string>{"d=" + deviceId, "a=acct", "p=linux"},
                        Endpoint{QHostAddress(QHostAddress::LocalHost), port}};
}

}  // namespace kivo::app::test
