// The model's operations for the interface and the LAN service: the notice, the reaction to a
// finished LAN session, pairing, the per-profile switch for this computer, leaving the account, and
// the lookups the views use.

#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <algorithm>
#include <variant>

#include "agent/app_model.h"
#include "lan/lan_sync.h"
#include "lan/lan_texts.h"
#include "platform/main_thread.h"
#include "strings_de.h"
#include "user_message.h"

namespace kivo::app {

void AppModel::showNotice(const std::string& text) {
    notifier_.assign(notice_, std::optional<std::string>(text));
    noticeTask_.cancel();
    // Only the newest notice's timer clears it; cancelling the older one keeps it from clearing the
    // newer text early. The model as context drops the call once the model is gone.
    noticeTask_ = scheduler_.after(noticeDuration_, this, [this] {
        requireMainThread();
        notifier_.assign(notice_, std::nullopt);
        notifier_.mark();
    });
    notifier_.mark();
}

namespace {

// The core lists an open pairing offer in its advertisement ("p" = "1"); reading it leaves the offer
// as it is, where asking for the offer would make a new one.
bool advertisesOffer(const LanAdvertisement& adv) {
    const auto it = adv.txt.find("p");
    return it != adv.txt.end() && it->second == "1";
}

}  // namespace

void AppModel::handleLanOutcome(const LanOutcome& outcome) {
    refresh();
    // A session may have ended the offer: wrong codes withdraw it, a pairing uses it up.
    if (pairingOfferOpen_ && lanCore_) notifier_.assign(pairingOfferOpen_, advertisesOffer(lanCore_->lanAdvertisement()));
    if (const auto* paired = std::get_if<LanOutcome::Paired>(&outcome.value)) {
        std::string name(texts::pairedDeviceFallbackName);
        if (config_) {
            for (const Device& d : config_->devices) {
                if (d.id == paired->peerDeviceId) {
                    name = d.name;
                    break;
                }
            }
        }
        notifier_.assign(pairedDeviceName_, std::optional<std::string>(std::move(name)));
    } else if (const auto* failed = std::get_if<LanOutcome::Failed>(&outcome.value)) {
        if (failed->reason == LanFailure::pairingCode) showNotice(userMessage(outcome));
    }
}

std::optional<PairingOffer> AppModel::requestPairingOffer() {
    if (!lanCore_) return std::nullopt;
    PairingOffer offer;
    try {
        offer = lanCore_->pairingOffer();
    } catch (...) {
        showNotice(userMessage(std::current_exception()));
        return std::nullopt;
    }
    notifier_.assign(pairingOfferOpen_, true);
    // The core now holds the open offer, which changes what the listener advertises.
    if (lan_) lan_->updateAdvertisement();
    return offer;
}

void AppModel::cancelPairing() {
    if (lanCore_) lanCore_->cancelPairing();
    notifier_.assign(pairingOfferOpen_, false);
    if (lan_) lan_->updateAdvertisement();
}

void AppModel::clearPairedDeviceName() { notifier_.assign(pairedDeviceName_, std::nullopt); }

void AppModel::setProfile(const Profile& profile, bool onThisMac) {
    const std::string self = config_ ? config_->selfDeviceId : std::string();
    Profile changed = profile;
    auto& ids = changed.deviceIds;
    if (onThisMac) {
        if (std::find(ids.begin(), ids.end(), self) == ids.end()) ids.push_back(self);
    } else {
        std::erase(ids, self);
        if (ids.empty()) {
            showNotice(std::string(texts::profileNeedsDevice));
            return;
        }
    }
    if (!core_) return;
    try {
        core_->upsertProfile(changed);
    } catch (...) {
        showNotice(userMessage(std::current_exception()));
    }
    refresh();
}

void AppModel::leaveAccount() {
    if (lanCore_) {
        try {
            lanCore_->leaveAccount();
        } catch (...) {
            showNotice(userMessage(std::current_exception()));
            return;
        }
        // Leaving the account drops the offer with it.
        notifier_.assign(pairingOfferOpen_, false);
    }
    refresh();
    if (lan_) lan_->updateAdvertisement();
}

// ---- Lookups ----

std::optional<Profile> AppModel::profile(const std::string& id) const {
    if (!config_) return std::nullopt;
    for (const Profile& p : config_->profiles)
        if (p.id == id) return p;
    return std::nullopt;
}

std::optional<ActiveProfile> AppModel::activeProfile(const std::string& profileId) const {
    for (const ActiveProfile& a : active_)
        if (a.profileId == profileId) return a;
    return std::nullopt;
}

std::vector<Device> AppModel::otherDevices() const {
    std::vector<Device> out;
    if (!config_) return out;
    for (const Device& d : config_->devices)
        if (d.id != config_->selfDeviceId) out.push_back(d);
    return out;
}

std::optional<PeerStatus> AppModel::peerStatus(const std::string& deviceId) const {
    if (!lan_) return std::nullopt;
    for (const PeerStatus& p : lan_->peers())
        if (p.deviceId == deviceId) return p;
    return std::nullopt;
}

std::optional<Profile> AppModel::lockProfile() const {
    if (!config_) return std::nullopt;
    std::vector<const Profile*> inBlock;
    for (const std::string& id : block_.profileIds) {
        for (const Profile& p : config_->profiles) {
            if (p.id == id) {
                inBlock.push_back(&p);
                break;
            }
        }
    }
    // A profile without apps and websites locks the whole screen: that is the one the lock names.
    for (const Profile* p : inBlock)
        if (p->apps.empty() && p->domains.empty()) return *p;
    if (!inBlock.empty()) return *inBlock.front();
    return std::nullopt;
}

std::string AppModel::statusLine() const {
    const auto locked = lockProfile();
    if (!locked) return std::string(texts::statusLineNoProfile);
    if (const auto entry = activeProfile(locked->id))
        return texts::statusLineSince(locked->name, shortTimeOfDay(entry->since));
    return texts::statusLineActive(locked->name);
}

std::string shortTimeOfDay(int64_t sinceSeconds) { return shortTimeOfDay(sinceSeconds, QLocale::system()); }

std::string shortTimeOfDay(int64_t sinceSeconds, const QLocale& locale) {
    const QTime time = QDateTime::fromSecsSinceEpoch(sinceSeconds).time();
    // Qt's short format of the C locale carries seconds; people expect hours and minutes.
    if (locale.language() == QLocale::C) return time.toString(QStringLiteral("HH:mm")).toStdString();
    return locale.toString(time, QLocale::ShortFormat).toStdString();
}

}  // namespace kivo::app
