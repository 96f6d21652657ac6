// kivo_lan_desktop_probe: a desktop without its window, for checking the phone of the end-to-end test
// (and the LAN path under it) before and apart from the kivo program. The real core in the desktop
// role (Platform::linux, secrets in memory) with the LAN sync service's desktop role over the real
// network side: it publishes itself over mDNS, listens, accepts pairing and syncs, and prints the
// desktop block whenever it changes. Stepped over standard input like kivo_phone:
//
//   kivo_lan_desktop_probe [--dir STORAGE] [--name DEVICE-NAME]
//
//   offer                       "ok offer qr=QR code=CODE" (a new pairing offer)
//   select PROFILE-ID [app=A]... [domain=D]...
//                               this desktop's own selection for a profile (what the profiles tab
//                               does in the app)
//   block                       "ok block active=..." (the block now)
//   quit
// Events: "event listening port=N" once the listener is published; "event block t=MS active=..."
// after every change of the block (t: milliseconds since the epoch when the change was seen).

#include <memory>
#include <string>

#include "binding_test_support.h"
#include "command_lines.h"
#include "core_adapter.h"
#include "lan/lan_sync.h"
#include "lan/lan_thread.h"
#include "platform/main_thread.h"
#include "record_text.h"
#include "user_message.h"

namespace kivo::app::e2e {
namespace {

class QueuedObserver final : public CoreObserver {
public:
    QueuedObserver(QObject* context, std::function<void()> fn) : context_(context), fn_(std::move(fn)) {}
    // Any thread; the refresh runs on the main thread, never inside the core's call.
    void onStateChanged() override { onMainThread(context_, fn_); }

private:
    QObject* context_;
    std::function<void()> fn_;
};

class DesktopProbe final : public QObject {
public:
    DesktopProbe(const std::filesystem::path& dir, const std::string& name)
        : core_(std::make_shared<CoreAdapter>(dir, name, std::make_shared<testing::MemorySecretStore>(),
                                              Platform::linux)),
          lan_(std::make_unique<LanSync>(core_->lan(), LanSync::Role::desktop, core_->config().selfDeviceId,
                                         network_)) {
        core_->setObserver(std::make_shared<QueuedObserver>(this, [this] { refresh(); }));
        connect(lan_.get(), &LanSync::changed, this, [this] {
            if (lan_->listenerReady() && lan_->listenerPort() && !announced_) {
                announced_ = true;
                printLine("event listening port=" + std::to_string(*lan_->listenerPort()));
            }
        });
        lan_->start();
        refresh();
    }
    ~DesktopProbe() override {
        core_->setObserver(nullptr);
        lan_.reset();
        network_.shutdown();
    }

    std::string deviceId() { return core_->config().selfDeviceId; }

    void run(const std::vector<std::string>& words, std::function<void()> done) {
        const std::string& command = words.front();
        try {
            if (command == "offer") {
                const PairingOffer offer = core_->lan()->pairingOffer();
                printLine("ok offer qr=" + offer.qr + " code=" + offer.code);
            } else if (command == "select" && words.size() >= 2) {
                select(words);
            } else if (command == "block") {
                printLine("ok block " + blockWords(core_->lan()->desktopBlock()));
            } else if (command == "quit") {
                printLine("ok quit");
                QCoreApplication::quit();
            } else {
                printLine("error " + command + " unknown command");
            }
        } catch (...) {
            printLine("error " + command + " " + userMessage(std::current_exception()));
        }
        done();
    }

private:
    void select(const std::vector<std::string>& words) {
        std::optional<Profile> profile;
        for (const Profile& p : core_->config().profiles) {
            if (p.id == words[1]) profile = p;
        }
        if (!profile) {
            printLine("error select no profile " + words[1]);
            return;
        }
        profile->apps.clear();
        profile->domains.clear();
        for (std::size_t i = 2; i < words.size(); ++i) {
            if (words[i].rfind("app=", 0) == 0) profile->apps.push_back(words[i].substr(4));
            if (words[i].rfind("domain=", 0) == 0) profile->domains.push_back(words[i].substr(7));
        }
        const Profile stored = core_->upsertProfile(*profile);
        printLine("ok select id=" + stored.id + " apps=" + joined(stored.apps) + " domains=" + joined(stored.domains));
    }

    // What the app's model does on a change: re-read, push to the peers, enforce (here: print).
    void refresh() {
        requireMainThread();
        const DesktopBlock block = core_->lan()->desktopBlock();
        if (!last_ || block != *last_) {
            last_ = block;
            printLine("event block t=" + std::to_string(epochMilliseconds()) + " " + blockWords(block));
        }
        lan_->refreshPeers();
        lan_->updateAdvertisement();
        lan_->coreChanged();
    }

    std::shared_ptr<CoreAdapter> core_;
    LanThread network_;
    std::unique_ptr<LanSync> lan_;
    std::optional<DesktopBlock> last_;
    bool announced_ = false;
};

}  // namespace
}  // namespace kivo::app::e2e

int main(int argc, char** argv) {
    return kivo::app::e2e::runLineProgram<kivo::app::e2e::DesktopProbe>(argc, argv, "kivo_lan_desktop_probe", "Schreibtisch");
}
