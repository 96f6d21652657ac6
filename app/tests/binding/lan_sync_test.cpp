// Two real cores, a desktop and a phone, driven only through the binding: paired and synced over a
// local socket pair, as the LAN sync service drives them over TCP.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "binding_test_support.h"
#include "core_adapter.h"
#include "core_error.h"
#include "lan_session_proxy.h"

namespace kivo::app {
namespace {

using namespace kivo::app::testing;
namespace fs = std::filesystem;

// One end of the connection: a session, its socket and what it still has to write.
struct End {
    LanSession* session = nullptr;
    int fd = -1;
    Bytes pending{};
    bool finished = false;  // close once pending is written
    std::optional<LanOutcome> outcome{};

    void absorb(const LanStep& step) {
        pending.insert(pending.end(), step.outgoing.begin(), step.outgoing.end());
        if (step.outcome && !outcome) outcome = step.outcome;
        finished = finished || step.finished;
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Outcomes {
    std::optional<LanOutcome> initiator;
    std::optional<LanOutcome> responder;
};

// Runs both sessions over a non-blocking socket pair until both have their outcome; a side whose
// peer closed the connection first is told so. Bounded by a deadline.
Outcomes run(LanSession& initiator, LanSession& responder) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) {
        ADD_FAILURE() << "socketpair failed";
        return {};
    }
    End ends[2] = {{&initiator, fds[0]}, {&responder, fds[1]}};
    ends[0].absorb(initiator.start());
    ends[1].absorb(responder.start());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((ends[0].fd >= 0 || ends[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
        pollfd pfds[2];
        for (int i = 0; i < 2; ++i) {
            pfds[i] = {ends[i].fd, static_cast<short>(POLLIN | (ends[i].pending.empty() ? 0 : POLLOUT)), 0};
        }
        if (poll(pfds, 2, 1000) < 0) break;
        for (int i = 0; i < 2; ++i) {
            End& end = ends[i];
            if (end.fd < 0) continue;
            if (!end.pending.empty()) {
                const ssize_t n = ::send(end.fd, end.pending.data(), end.pending.size(), MSG_NOSIGNAL);
                if (n > 0) end.pending.erase(end.pending.begin(), end.pending.begin() + n);
            }
            if (end.finished && end.pending.empty()) {
                end.close();
                continue;
            }
            uint8_t chunk[4096];
            const ssize_t n = ::recv(end.fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                end.absorb(end.session->receive(Bytes(chunk, chunk + n)));
            } else if (n == 0) {
                // The peer closed the connection before this session finished.
                if (auto closed = end.session->connectionClosed(""); closed && !end.outcome) end.outcome = closed;
                end.close();
            }
        }
    }
    EXPECT_TRUE(ends[0].fd < 0 && ends[1].fd < 0) << "the exchange did not end in time";
    ends[0].close();
    ends[1].close();
    return {ends[0].outcome, ends[1].outcome};
}

class LanSyncTest : public ::testing::Test {
protected:
    TempDir desktopDir_, phoneDir_;
    CoreAdapter desktop_{desktopDir_.path(), "Schreibtisch", std::make_shared<MemorySecretStore>(), Platform::linux};
    CoreAdapter phone_{phoneDir_.path(), "Telefon", std::make_shared<MemorySecretStore>(), Platform::ios};
};

TEST_F(LanSyncTest, APairedDesktopBlocksWhatThePhoneScanned) {
    phone_.createAccount();
    auto desktopObserver = std::make_shared<CountingObserver>();
    desktop_.setObserver(desktopObserver);

    // Pairing: the phone reads the desktop's QR text and connects.
    const PairingOffer offer = desktop_.lan()->pairingOffer();
    EXPECT_EQ(offer.deviceId, desktop_.config().selfDeviceId);
    const PairingTarget target = phone_.lan()->parsePairingQr(offer.qr);
    EXPECT_EQ(target, (PairingTarget{offer.deviceId, "Schreibtisch", Platform::linux}));

    const std::string phoneId = phone_.config().selfDeviceId;
    {
        std::shared_ptr<LanSession> initiator = phone_.lan()->pairingConnect(offer.qr);
        std::shared_ptr<LanSession> responder = desktop_.lan()->lanAccept();
        EXPECT_EQ(initiator->peerDeviceId(), offer.deviceId);
        const Outcomes paired = run(*initiator, *responder);
        EXPECT_EQ(paired.initiator, LanOutcome::paired(offer.deviceId));
        EXPECT_EQ(paired.responder, LanOutcome::paired(phoneId));
        EXPECT_EQ(responder->peerDeviceId(), phoneId);
        // A finished session has nothing more to report when its connection ends.
        EXPECT_EQ(initiator->connectionClosed("late"), std::nullopt);
    }
    ASSERT_TRUE(desktop_.hasAccount());
    EXPECT_EQ(desktop_.config().devices.size(), 2u);

    // The phone sets up a profile for the desktop, writes a vop for it and scans it.
    const Profile work = phone_.upsertProfile(Profile{.name = "Arbeit",
                                                      .icon = "briefcase",
                                                      .color = "#336699",
                                                      .deviceIds = {offer.deviceId},
                                                      .strictness = Strictness::normal});
    const VopDraft draft = phone_.prepareVop("Schreibtisch", work.id);
    phone_.confirmVopWritten(draft.vopId, "04a1b2c3d4e5f6");
    ASSERT_EQ(phone_.onVopScanned(draft.url, "04a1b2c3d4e5f6"), ScanOutcome::activated(work.id));
    EXPECT_FALSE(desktop_.lan()->desktopBlock().active);

    // Sync: the phone connects to the paired desktop.
    const int toldBefore = desktopObserver->count;
    {
        std::shared_ptr<LanSession> initiator = phone_.lan()->lanConnect(offer.deviceId);
        std::shared_ptr<LanSession> responder = desktop_.lan()->lanAccept();
        const Outcomes synced = run(*initiator, *responder);
        ASSERT_TRUE(synced.initiator && synced.responder);
        const auto* atPhone = std::get_if<LanOutcome::Synced>(&synced.initiator->value);
        const auto* atDesktop = std::get_if<LanOutcome::Synced>(&synced.responder->value);
        ASSERT_NE(atPhone, nullptr);
        ASSERT_NE(atDesktop, nullptr);
        EXPECT_EQ(atDesktop->peerDeviceId, phoneId);
        EXPECT_TRUE(atDesktop->changed);
    }
    EXPECT_GT(desktopObserver->count, toldBefore);

    const DesktopBlock block = desktop_.lan()->desktopBlock();
    EXPECT_TRUE(block.active);
    EXPECT_EQ(block.profileIds, std::vector<std::string>{work.id});
    EXPECT_TRUE(block.fullScreen);  // the desktop has no apps or domains of its own in the profile
    EXPECT_TRUE(desktop_.isProfileLocked(work.id));
    const std::vector<ActiveProfile> active = desktop_.activeProfiles();
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].profileId, work.id);
    EXPECT_EQ(active[0].vopId, draft.vopId);

    const std::vector<PeerStatus> peers = phone_.lan()->peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].deviceId, offer.deviceId);
    EXPECT_TRUE(peers[0].listens);
    EXPECT_TRUE(peers[0].lastOkAt.has_value());
}

TEST_F(LanSyncTest, AConnectionThatEndsEarlyFailsAsClosed) {
    phone_.createAccount();
    const PairingOffer offer = desktop_.lan()->pairingOffer();
    std::shared_ptr<LanSession> initiator = phone_.lan()->pairingConnect(offer.qr);
    initiator->start();
    const std::optional<LanOutcome> closed = initiator->connectionClosed("");
    ASSERT_TRUE(closed.has_value());
    const auto* failed = std::get_if<LanOutcome::Failed>(&closed->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->reason, LanFailure::closed);
    EXPECT_EQ(failed->detail, "connection closed");

    // A desktop without an account cannot start a sync.
    try {
        desktop_.lan()->lanConnect("some-device");
        ADD_FAILURE() << "no error";
    } catch (const CoreError& e) {
        EXPECT_EQ(e, CoreError::NoAccount());
    }
}

}  // namespace
}  // namespace kivo::app
