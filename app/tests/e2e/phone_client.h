#pragma once
// A phone for the end-to-end test: the real core in the phone role (Platform::ios, secrets in
// memory) and the LAN sync service's phone role over the real network side (Avahi, TCP). It does
// what the phone app of a user would do for the test: hold the account, pair a desktop from its QR
// text, create profiles with their vops, scan a vop (start or end its profile) and bring each change
// to the paired desktops at once.
//
// Commands (one line each, see command_lines.h):
//   pair QR [SECONDS]        finds the desktop the QR text names (mDNS), pairs and syncs once
//   profile NAME [device=ID[,ID]] [app=A]... [domain=D]... [strictness=relaxed|normal|strict]
//                            [max=MINUTES]
//                            creates a profile (devices: the paired desktops unless named; "self"
//                            is this phone) and writes a vop for it, then syncs
//   scan NAME                scans the profile's vop (starts or ends it), then syncs
//   sync                     syncs with every paired desktop
//   status                   this device, the running profiles and the peers
//   quit
// Apps and domains given to `profile` are the phone's own selection: the core keeps a profile's
// selection per device, and each device sets only its own (a desktop chooses its apps and websites
// itself).

#include <QObject>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core_adapter.h"
#include "lan/lan_sync.h"
#include "lan/lan_thread.h"

namespace kivo::app::e2e {

class PhoneClient final : public QObject {
    Q_OBJECT

public:
    // Creates the core on `storageDir` and its account (a phone pairs only with an account), and
    // starts browsing. Throws what the core throws.
    PhoneClient(const std::filesystem::path& storageDir, const std::string& deviceName, QObject* parent = nullptr);
    ~PhoneClient() override;

    std::string deviceId() const { return selfId_; }

    void run(const std::vector<std::string>& words, std::function<void()> done);

private:
    struct Tag {
        std::string profileId;
        std::string vopId;
        std::string url;
        std::string chipUid;
    };
    using Report = std::function<void(const std::string&)>;

    void pair(const std::vector<std::string>& words, std::function<void()> done);
    void profile(const std::vector<std::string>& words, std::function<void()> done);
    void scan(const std::vector<std::string>& words, std::function<void()> done);
    void status(std::function<void()> done);

    // The paired devices that listen (desktops), in config order.
    std::vector<std::string> desktops();
    // Syncs with each peer in turn (waiting for it to be visible first); reports "id:outcome,...".
    void syncPeers(std::vector<std::string> peers, Report report);
    void syncOne(const std::string& peer, std::function<void(const std::string&)> finished);

    std::shared_ptr<CoreAdapter> core_;
    std::string selfId_;
    LanThread network_;
    std::unique_ptr<LanSync> lan_;
    std::map<std::string, Tag> tags_;
    int chipCount_ = 0;
};

}  // namespace kivo::app::e2e
