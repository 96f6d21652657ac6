/*
 * Turns command words into calls on a core in the phone's role and on its LAN sync. profile and
 * scan change the core first, then hand the ids from desktops() to syncPeers, which takes them one
 * at a time through syncOne; their result line follows after the last peer. pair waits for its
 * outcome too, while status answers at once. Waiting happens through callbacks and timers on the
 * event loop, so done travels along inside the lambdas. tags_ links two commands: scan accepts
 * only a name that profile stored earlier in the same run.
 */
#include "phone_client.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "binding_test_support.h"
#include "command_lines.h"
#include "record_text.h"
#include "user_message.h"

namespace kivo::app::e2e {
namespace {

using namespace std::chrono_literals;

// How long a paired desktop may take to show up in the browse results before a sync gives up, and
// how long one sync may take before the command reports it as hanging.
constexpr auto kVisibleWait = 10s;
// With a wait of 10 seconds, a peer that never appears is looked up about 200 times.
constexpr auto kVisiblePoll = 50ms;
// This limit starts only once the peer is visible, so a single peer can hold up a command for
// about 10 + 15 = 25 seconds.
constexpr auto kSyncLimit = 15s;

// Decides which platforms count as sync targets in desktops(); iPadOS is among them, while the ios
// platform this phone uses is not.
bool listens(Platform p) {
    return p == Platform::macos || p == Platform::windows || p == Platform::linux || p == Platform::ipados;
}

// An empty result makes profile treat the word as an unknown option instead of falling back to a
// default strictness.
std::optional<Strictness> parseStrictness(const std::string& text) {
    if (text == "relaxed") return Strictness::relaxed;
    if (text == "normal") return Strictness::normal;
    if (text == "strict") return Strictness::strict;
    return std::nullopt;
}

std::string errorLine(const std::string& command, const std::string& text) { return "error " + command + " " + text; }

}  // namespace

PhoneClient::PhoneClient(const std::filesystem::path& storageDir, const std::string& deviceName, QObject* parent)
    : QObject(parent),
      core_(std::make_shared<CoreAdapter>(storageDir, deviceName, std::make_shared<testing::MemorySecretStore>(),
                                          Platform::ios)) {
    // The storage folder may come from an earlier run, so an account is created only if there is
    // none, and before the device id is read for selfId_ and LanSync.
    if (!core_->hasAccount()) core_->createAccount();
    selfId_ = core_->config().selfDeviceId;
    lan_ = std::make_unique<LanSync>(core_->lan(), LanSync::Role::phone, selfId_, network_);
    lan_->start();
}

PhoneClient::~PhoneClient() {
    // lan_ was built on network_, so it has to go before the network is shut down.
    lan_.reset();
    network_.shutdown();
}

void PhoneClient::run(const std::vector<std::string>& words, std::function<void()> done) {
    const std::string& command = words.front();
    try {
        if (command == "pair") return pair(words, std::move(done));
        if (command == "profile") return profile(words, std::move(done));
        if (command == "scan") return scan(words, std::move(done));
        if (command == "status") return status(std::move(done));
        if (command == "sync") {
            return syncPeers(desktops(), [done](const std::string& results) {
                printLine("ok sync peers=" + results);
                done();
            });
        }
        if (command == "quit") {
            printLine("ok quit");
            QCoreApplication::quit();
            return done();
        }
        printLine(errorLine(command, "unknown command"));
    } catch (...) {
        printLine(errorLine(command, userMessage(std::current_exception())));
    }
    done();
}

void PhoneClient::pair(const std::vector<std::string>& words, std::function<void()> done) {
    if (words.size() < 2 || words.size() > 3) {
        printLine(errorLine("pair", "usage: pair QR [SECONDS]"));
        return done();
    }
    // Without a third word the pairing gets 20 seconds.
    const double seconds = words.size() == 3 ? std::stod(words[2]) : 20.0;
    lan_->pair(words[1], seconds, [done](const LanOutcome& outcome) {
        const bool paired = std::holds_alternative<LanOutcome::Paired>(outcome.value);
        printLine(std::string(paired ? "ok" : "error") + " pair outcome=" + outcomeWord(outcome) +
                  (paired ? "" : " detail=" + outcomeDetail(outcome)));
        done();
    });
}

void PhoneClient::profile(const std::vector<std::string>& words, std::function<void()> done) {
    // A second word with an equals sign means the name was left out: "profile app=A" gets the
    // usage line, not a profile called "app=A".
    if (words.size() < 2 || words[1].find('=') != std::string::npos) {
        printLine(errorLine("profile", "usage: profile NAME [device=ID[,ID]] [app=A] [domain=D] [strictness=S] [max=MIN]"));
        return done();
    }
    const std::string name = words[1];
    Profile p{.name = name, .icon = "briefcase", .color = "#4F46E5", .strictness = Strictness::normal};
    bool devicesNamed = false;
    for (std::size_t i = 2; i < words.size(); ++i) {
        // Only the first equals sign splits: "domain=a=b" gives the key domain and the value a=b.
        // A word without one is all key, with an empty value.
        const std::size_t eq = words[i].find('=');
        const std::string key = words[i].substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : words[i].substr(eq + 1);
        if (key == "device") {
            devicesNamed = true;
            // The script can write self for this phone, whose id it need not know.
            for (const std::string& id : splitList(value)) p.deviceIds.push_back(id == "self" ? selfId_ : id);
        } else if (key == "app") {
            p.apps.push_back(value);
        } else if (key == "domain") {
            p.domains.push_back(value);
        } else if (key == "strictness" && parseStrictness(value)) {
            p.strictness = *parseStrictness(value);
        } else if (key == "max") {
            p.maxDurationMin = static_cast<uint32_t>(std::stoul(value));
        } else {
            printLine(errorLine("profile", "unknown option " + words[i]));
            return done();
        }
    }
    // Only when no device option was given does the profile go to the known desktops.
    if (!devicesNamed) p.deviceIds = desktops();
    if (p.deviceIds.empty()) {
        printLine(errorLine("profile", "no device: pair a desktop first or name one"));
        return done();
    }

    // p carries no id, so the steps below use the one in the stored profile that the core returns.
    const Profile stored = core_->upsertProfile(p);
    const VopDraft draft = core_->prepareVop(name, stored.id);
    char uid[32];
    // The counter is raised first and written as eight hex digits, so each chip of a run gets its
    // own id: a count of 1 gives 04e2e000000001, and 26 gives 04e2e00000001a.
    std::snprintf(uid, sizeof uid, "04e2e0%08x", static_cast<unsigned>(++chipCount_));
    core_->confirmVopWritten(draft.vopId, std::string(uid));
    // A second profile of the same name replaces this entry, so scan then uses the newer tag.
    tags_[name] = Tag{stored.id, draft.vopId, draft.url, uid};

    // The values are captured by copy, because the callback can run long after this method has
    // returned.
    syncPeers(desktops(), [done, name, stored, draft](const std::string& results) {
        printLine("ok profile name=" + name + " id=" + stored.id + " devices=" + joined(stored.deviceIds) +
                  " vop=" + draft.vopId + " sync=" + results);
        done();
    });
}

void PhoneClient::scan(const std::vector<std::string>& words, std::function<void()> done) {
    if (words.size() != 2 || !tags_.count(words[1])) {
        printLine(errorLine("scan", "usage: scan NAME (a profile this phone created)"));
        return done();
    }
    const Tag& tag = tags_.at(words[1]);
    // Taken before the core handles the scan, so synced_ms minus scan_ms covers both the scan and
    // the syncs to the peers.
    const long long scannedAt = epochMilliseconds();
    const ScanOutcome outcome = core_->onVopScanned(tag.url, tag.chipUid);
    const std::string name = words[1];
    syncPeers(desktops(), [done, name, outcome, scannedAt](const std::string& results) {
        printLine("ok scan name=" + name + " outcome=" + scanWord(outcome) + " scan_ms=" + std::to_string(scannedAt) +
                  " synced_ms=" + std::to_string(epochMilliseconds()) + " sync=" + results);
        done();
    });
}

void PhoneClient::status(std::function<void()> done) {
    std::vector<std::string> active;
    for (const ActiveProfile& a : core_->activeProfiles()) active.push_back(a.profileId);
    std::vector<std::string> peers;
    for (const PeerStatus& s : core_->lan()->peers()) {
        // inSync comes from the core's records, visibility from the current browse results; a peer
        // can be inSync and unseen at once.
        peers.push_back(s.deviceId + ":" + (s.inSync ? "inSync" : "pending") +
                        (lan_->endpoints().count(s.deviceId) ? ":visible" : ":unseen"));
    }
    printLine("ok status device=" + selfId_ + " active=" + joined(active) + " peers=" + joined(peers));
    done();
}

// Reads the configuration on each call, so a desktop paired a moment ago is included.
std::vector<std::string> PhoneClient::desktops() {
    std::vector<std::string> out;
    for (const Device& d : core_->config().devices) {
        if (d.id != selfId_ && listens(d.platform)) out.push_back(d.id);
    }
    return out;
}

// Syncs the peers strictly in turn, so the result words keep the order of the ids. With no peers
// the report is called at once, before this method returns.
void PhoneClient::syncPeers(std::vector<std::string> peers, Report report) {
    auto results = std::make_shared<std::vector<std::string>>();
    auto remaining = std::make_shared<std::vector<std::string>>(std::move(peers));
    auto next = std::make_shared<std::function<void()>>();
    // The continuation holds itself only through a weak reference, so nothing leaks at the end.
    std::weak_ptr<std::function<void()>> weakNext = next;
    *next = [this, results, remaining, report, weakNext] {
        if (remaining->empty()) return report(joined(*results));
        const std::string peer = remaining->front();
        remaining->erase(remaining->begin());
        // The strong reference goes into the callback below and keeps the chain alive while a sync
        // is pending; without it the function would be gone once syncPeers returns.
        auto self = weakNext.lock();
        syncOne(peer, [results, peer, self](const std::string& word) {
            results->push_back(word);
            (*self)();
        });
    };
    (*next)();
}

// Waits until the peer is visible, then starts one sync and passes a single word to finished: the
// outcome, or a failure if either wait runs out.
void PhoneClient::syncOne(const std::string& peer, std::function<void(const std::string&)> finished) {
    const auto deadline = std::chrono::steady_clock::now() + kVisibleWait;
    auto attempt = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakAttempt = attempt;
    *attempt = [this, peer, finished, deadline, weakAttempt] {
        auto self = weakAttempt.lock();
        if (!lan_->endpoints().count(peer)) {
            // Checked after the lookup, so a peer that appears just before the deadline is still
            // synced.
            if (std::chrono::steady_clock::now() >= deadline) return finished("failed:notVisible");
            QTimer::singleShot(kVisiblePoll, this, [self] { (*self)(); });
            return;
        }
        // The timer and the sync both hold once and share this flag, so the first to report wins.
        // A second report would add another result word and start the next peer twice.
        auto reported = std::make_shared<bool>(false);
        auto once = [reported, finished](const std::string& word) {
            if (*reported) return;
            *reported = true;
            finished(word);
        };
        // The timer is not cancelled after a quick sync; it fires later and finds the flag already
        // set.
        QTimer::singleShot(kSyncLimit, this, [once] { once("failed:noOutcome"); });
        lan_->sync(peer, [once](const LanOutcome& outcome) { once(outcomeWord(outcome)); });
    };
    (*attempt)();
}

}  // namespace kivo::app::e2e
