#pragma once
// A scripted LanCoreAPI for the LAN sync service's tests (LAN only; the agent's FakeCore is another
// thing): peers and advertisement set by the test, sessions that are plain markers (the fake network
// never runs them), a call log, and scripted failures of lanConnect and pairing. Also
// ScriptedLanSession, a LanSession whose steps the test writes, for the session runner's tests.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core_api.h"
#include "core_error.h"
#include "lan_session_proxy.h"
#include "lan_test_printers.h"

namespace kivo::app::test {

class FakeLanCore final : public LanCoreAPI {
public:
    LanAdvertisement lanAdvertisement() override {
        ++advertisementReads;
        return advertisement;
    }
    std::shared_ptr<LanSession> lanAccept() override {
        ++accepts;
        return std::make_shared<LanSession>(noHandle);
    }
    std::shared_ptr<LanSession> lanConnect(const std::string& peerDeviceId) override {
        connects.push_back(peerDeviceId);
        if (connectFails.contains(peerDeviceId)) throw CoreError::NotFound();
        return std::make_shared<LanSession>(noHandle);
    }
    PairingOffer pairingOffer() override { throw CoreError::NoAccount(); }
    void cancelPairing() override {}
    PairingTarget parsePairingQr(const std::string& qr) override {
        if (!pairingTargets.contains(qr)) throw CoreError::InvalidInput("not a pairing code");
        return pairingTargets.at(qr);
    }
    std::shared_ptr<LanSession> pairingConnect(const std::string& qr) override {
        if (!pairingTargets.contains(qr)) throw CoreError::InvalidInput("not a pairing code");
        return std::make_shared<LanSession>(noHandle);
    }
    std::vector<PeerStatus> peers() override {
        ++peerReads;
        return peerList;
    }
    void peerUnreachable(const std::string& deviceId, const std::string& detail) override {
        unreachable.push_back({deviceId, detail});
    }
    void removeDevice(const std::string&) override {}
    void leaveAccount() override {}
    DesktopBlock desktopBlock() override { return {}; }

    // A peer that listens (a desktop) with its sync state.
    static PeerStatus listening(const std::string& id, bool inSync = false) {
        return PeerStatus{.deviceId = id, .name = id, .platform = Platform::linux, .listens = true, .inSync = inSync};
    }
    static PeerStatus phone(const std::string& id) {
        return PeerStatus{.deviceId = id, .name = id, .platform = Platform::ios, .listens = false, .inSync = false};
    }
    void setInSync(const std::string& id, bool inSync) {
        for (auto& p : peerList)
            if (p.deviceId == id) p.inSync = inSync;
    }

    LanAdvertisement advertisement{"_kivo._tcp", "kivo desk", {{"d", "self"}, {"a", ""}, {"p", "0"}}};
    std::vector<PeerStatus> peerList;
    std::set<std::string> connectFails;
    std::map<std::string, PairingTarget> pairingTargets;

    int advertisementReads = 0;
    int accepts = 0;
    int peerReads = 0;
    std::vector<std::string> connects;
    std::vector<std::pair<std::string, std::string>> unreachable;
};

// A LanSession whose answers a test writes. Thread-safe: the session runner calls it on "kivo.lan".
class ScriptedLanSession final : public LanSession {
public:
    // Each receive() gets the bytes so far (all received data, concatenated) and returns the step.
    using Responder = std::function<LanStep(const Bytes& allReceived, const Bytes& chunk)>;

    // The session counts as admitted once the bytes received so far contain `admitOn` (never when
    // it is empty).
    explicit ScriptedLanSession(std::optional<std::string> peer = std::string("peer"), LanStep opening = {},
                                Responder responder = nullptr, std::string admitOn = {})
        : LanSession(noHandle),
          peer_(std::move(peer)),
          opening_(std::move(opening)),
          responder_(std::move(responder)),
          admitOn_(std::move(admitOn)) {}

    LanStep start() override {
        std::lock_guard lock(mutex_);
        ++starts_;
        return remember(opening_);
    }
    LanStep receive(const Bytes& data) override {
        std::lock_guard lock(mutex_);
        chunks_.push_back(data);
        received_.insert(received_.end(), data.begin(), data.end());
        if (finished_) return LanStep{};
        if (!responder_) return LanStep{};
        return remember(responder_(received_, data));
    }
    std::optional<LanOutcome> connectionClosed(const std::string& detail) override {
        std::lock_guard lock(mutex_);
        closeDetails_.push_back(detail);
        if (finished_) return std::nullopt;
        finished_ = true;
        return LanOutcome::failed(peer_, LanFailure::closed, detail.empty() ? "connection closed" : detail);
    }
    std::optional<std::string> peerDeviceId() override {
        std::lock_guard lock(mutex_);
        return peer_;
    }
    bool admitted() override {
        std::lock_guard lock(mutex_);
        return !admitOn_.empty() &&
               std::search(received_.begin(), received_.end(), admitOn_.begin(), admitOn_.end()) != received_.end();
    }
    uint64_t cloneHandle() override { return 0; }

    Bytes received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<Bytes> chunks() const {
        std::lock_guard lock(mutex_);
        return chunks_;
    }
    std::vector<std::string> closeDetails() const {
        std::lock_guard lock(mutex_);
        return closeDetails_;
    }
    int starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    LanStep remember(LanStep step) {
        if (step.finished) finished_ = true;
        return step;
    }

    mutable std::mutex mutex_;
    std::optional<std::string> peer_;
    LanStep opening_;
    Responder responder_;
    const std::string admitOn_;
    bool finished_ = false;
    int starts_ = 0;
    Bytes received_;
    std::vector<Bytes> chunks_;
    std::vector<std::string> closeDetails_;
};

}  // namespace kivo::app::test
