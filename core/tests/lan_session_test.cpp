// LAN sessions between cores joined by an in-memory pipe: pairing a desktop from a phone, the
// handshake, the sync exchange, and what hostile or broken input does to them.

#include <gtest/gtest.h>

#include "crypto/dh_key.h"
#include "crypto/encoding.h"
#include "lan/digest.h"
#include "lan_pipe.h"

using namespace kivo;
using namespace kivo::test;
using lan::LanSession;
using model::ConfigDoc;
using model::DeviceRec;
using model::StateDoc;

namespace {

// ASSERT_TRUE here returns from this helper alone, not from the test that called it, so a caller
// that goes on to dereference the outcome still does so after a missing one was reported. The
// detail must match in full, because these tests treat its wording as part of the protocol's
// behaviour. On a wrong reason the actual detail is printed as the quickest hint.
void expect_failed(const std::optional<LanOutcome>& o, LanFailure reason, const std::string& detail) {
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, LanOutcome::Kind::Failed);
    EXPECT_EQ(o->reason, reason) << o->detail;
    EXPECT_EQ(o->detail, detail);
}

// Checks the kind alone and prints the detail when it differs, so an unexpected failure shows its
// cause. As in expect_failed, a missing outcome ends this helper but not the test.
void expect_kind(const std::optional<LanOutcome>& o, LanOutcome::Kind kind) {
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, kind) << o->detail;
}

// Builds the bytes a peer would put on the wire for a clear message: the length header followed by
// the JSON text. Tests use it both to feed handmade messages in and to compare a session's
// outgoing bytes exactly.
Bytes frame_of(const std::string& json) { return lan::frame(bytes_of(json)); }

// Starts each test with a phone that owns an account and a desktop that has none, which is the
// state pairing expects. Tests that need two paired devices call paired() first; the others open
// offers and pair by hand to look at the steps in between.
class LanSessionTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a phone
    // without an account.
    void SetUp() override { ASSERT_TRUE(phone.engine().create_account().ok()); }

    // Pairs with the default delivery and leaves the desktop in the phone's account with its offer
    // used up. No sync has run yet at this point, so tests that look at acknowledgements or a
    // settled state run one afterwards.
    void paired() {
        auto p = pair(phone, desktop);
        expect_kind(p.initiator, LanOutcome::Kind::Paired);
        expect_kind(p.responder, LanOutcome::Kind::Paired);
    }

    // A profile made on the phone that blocks both devices.
    Profile shared_profile(const std::string& name) {
        // The result of upsert_profile is returned instead of the local draft because callers need
        // the id of the stored profile. On failure the draft comes back, so the test reports the
        // error and carries on without dereferencing an empty result.
        Profile p;
        p.name = name;
        p.device_ids = {phone.id(), desktop.id()};
        p.max_duration_min = 120;
        auto made = phone.engine().upsert_profile(p);
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().text());
        return made.ok() ? *made : p;
    }

    // Two devices count as equal when the digests of both the config and the state match. Events
    // are not part of this, so tests about events compare the event lists themselves.
    bool in_sync(LanDevice& a, LanDevice& b) {
        return lan::config_digest(a.config()) == lan::config_digest(b.config()) &&
               lan::state_digest(a.state()) == lan::state_digest(b.state());
    }

    // Declared before the devices because members are initialised in this order and both take the
    // clock. Sharing one clock means that advance() moves time for both sides at once, which keeps
    // expiry and booking times exact.
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(kLanT0, 3600);
    LanDevice phone{"Phone", Platform::Ios, clock};
    LanDevice desktop{"Desk", Platform::Linux, clock};
};

// Runs the same scenario once for each way of cutting the byte stream, since a session has to give
// the same result whether a frame arrives whole, byte by byte or in uneven pieces.
class LanDeliveryTest : public LanSessionTest, public ::testing::WithParamInterface<Delivery> {};

}  // namespace

TEST_P(LanDeliveryTest, PairingThenSyncInBothDirections) {
    const Delivery d = GetParam();
    // The desktop has no account before this call; the pairing request brings the phone's account
    // over. The checks below look at both ends, because each side has to record the other.
    auto p = pair(phone, desktop, d, 11);
    expect_kind(p.initiator, LanOutcome::Kind::Paired);
    expect_kind(p.responder, LanOutcome::Kind::Paired);
    EXPECT_EQ(p.initiator->peer_device_id, desktop.id());
    EXPECT_EQ(p.responder->peer_device_id, phone.id());
    EXPECT_EQ(desktop.engine().account_id(), phone.engine().account_id());
    // The "a" entry is the account tag, so equal values show that both devices now advertise the
    // same account. The "p" entry checked next is present while a pairing offer is open and goes
    // away once the offer is used.
    EXPECT_EQ(desktop.engine().lan_advertisement().txt.at("a"), phone.engine().lan_advertisement().txt.at("a"));
    EXPECT_FALSE(desktop.engine().lan_advertisement().txt.contains("p")) << "the offer served its pairing";
    // device() returns a pointer into the document, so the document is kept in a local that
    // outlives the uses of `seen`.
    const ConfigDoc phone_config = phone.config();
    const DeviceRec* seen = phone_config.device(desktop.id());
    ASSERT_TRUE(seen);
    // The phone must store the key the desktop really signs with, since later sessions verify the
    // desktop's signature in the handshake.
    EXPECT_EQ(seen->sign_pub, desktop.engine().sign_key()->public_b64());
    EXPECT_EQ(seen->name, "Desk");
    EXPECT_TRUE(desktop.config().device(phone.id()));

    const Profile made = shared_profile("Focus");
    auto s1 = sync(phone, desktop, d, 12);
    expect_kind(s1.initiator, LanOutcome::Kind::Synced);
    expect_kind(s1.responder, LanOutcome::Kind::Synced);
    // The responder had not seen the new profile, so this session must report a change there. A
    // repeat between equal devices reports none.
    EXPECT_TRUE(s1.responder->changed);
    EXPECT_EQ(s1.steps_after_finish_with_outcome, 0u);
    EXPECT_TRUE(in_sync(phone, desktop));
    ASSERT_TRUE(desktop.config().profile(made.id));

    // The desktop picks what the profile blocks there and sends it back on its own session.
    Profile here = made;
    // Apps and domains set on the desktop apply to the desktop alone. After the sync the phone
    // finds them under per_device with the desktop's id as the key, which the check on "firefox"
    // below reads.
    here.apps = {"firefox"};
    here.domains = {"example.com"};
    ASSERT_TRUE(desktop.engine().upsert_profile(here).ok());
    // The roles are swapped here: the desktop initiates and the phone answers, so this time it is
    // the phone that must report a change.
    auto s2 = sync(desktop, phone, d, 13);
    expect_kind(s2.initiator, LanOutcome::Kind::Synced);
    expect_kind(s2.responder, LanOutcome::Kind::Synced);
    EXPECT_TRUE(s2.responder->changed);
    EXPECT_TRUE(in_sync(phone, desktop));
    EXPECT_EQ(phone.config().profile(made.id)->per_device.at(desktop.id()).apps, std::vector<std::string>{"firefox"});

    // Both sides keep their own record of the other, so the loop checks the booking for the
    // initiator and the responder alike. The clock has not moved in this test, hence last_ok_at
    // equals kLanT0 exactly.
    for (LanDevice* dev : {&phone, &desktop}) {
        auto peers = dev->engine().peers();
        ASSERT_EQ(peers.size(), 1u);
        EXPECT_TRUE(peers[0].in_sync);
        EXPECT_EQ(peers[0].last_ok_at, kLanT0);
        EXPECT_FALSE(peers[0].last_error);
    }
}

// The lambda turns each delivery into the suffix of its test name, so a failing run says which way
// of cutting the stream broke it.
INSTANTIATE_TEST_SUITE_P(Deliveries, LanDeliveryTest,
                         ::testing::Values(Delivery::Whole, Delivery::Bytewise, Delivery::RandomChunks),
                         [](const auto& info) { return std::string(delivery_name(info.param)); });

TEST_F(LanSessionTest, AScanOnThePhoneBecomesTheDesktopsBlock) {
    paired();
    const Profile made = shared_profile("Deep work");
    // A tag has to be prepared for a profile and then confirmed as written before a scan can
    // switch the block. The identifier confirmed here is the same one the first scan presents
    // below.
    auto draft = phone.engine().prepare_vop("Desk tag", made.id);
    ASSERT_TRUE(draft.ok()) << draft.error().text();
    ASSERT_TRUE(phone.engine().confirm_vop_written(draft->vop_id, "04A1B2C3D4E5F6").ok());
    // Gives the baseline: pairing, the profile and the tag alone must not start a block on the
    // desktop.
    EXPECT_FALSE(desktop.engine().desktop_block().active);

    // Moves the scan to a later time than the setup, so the activation does not share a timestamp
    // with what came before it.
    clock->advance(30);
    const ScanOutcome scan = phone.engine().on_vop_scanned(draft->url, "04A1B2C3D4E5F6");
    ASSERT_EQ(scan, ScanOutcome::activated(made.id));
    // The count is taken after the scan and right before the sync, so a rise can come only from
    // the state that the sync brings in.
    const int before = desktop.observer->calls;
    auto s = sync(phone, desktop, Delivery::RandomChunks, 5);
    expect_kind(s.responder, LanOutcome::Kind::Synced);
    EXPECT_GT(desktop.observer->calls, before);

    // The desktop derives its block from the synced state; it received no command for it. The
    // profile lists the desktop but holds no apps or domains for it, and that case blocks the full
    // screen instead of blocking nothing.
    const DesktopBlock block = desktop.engine().desktop_block();
    EXPECT_TRUE(block.active);
    EXPECT_EQ(block.profile_ids, std::vector<std::string>{made.id});
    EXPECT_TRUE(block.full_screen) << "the profile names nothing for this desktop";
    bool started = false;
    // The phone logs its own start as well, so the search has to match the desktop's id. The event
    // shows that the desktop recorded the start for itself when the state arrived.
    for (const auto& e : desktop.events())
        started |= e.type == model::EventType::BlockStart && e.profile_id == made.id && e.device_id == desktop.id();
    EXPECT_TRUE(started);

    // A second scan ends it everywhere.
    clock->advance(60);
    // Scanning the same tag again toggles the block off. No tag identifier is passed this time,
    // and the scan is still accepted.
    ASSERT_EQ(phone.engine().on_vop_scanned(draft->url, std::nullopt), ScanOutcome::deactivated(made.id));
    expect_kind(sync(phone, desktop).responder, LanOutcome::Kind::Synced);
    EXPECT_FALSE(desktop.engine().desktop_block().active);
    // Counts instead of setting a flag, because the end must be logged exactly once on the
    // desktop. The reason "remote" marks an end that came in through a sync.
    int ended_here = 0;
    for (const auto& e : desktop.events())
        ended_here += e.type == model::EventType::BlockEnd && e.device_id == desktop.id() && e.reason == "remote";
    EXPECT_EQ(ended_here, 1);
}

TEST_F(LanSessionTest, WrongCodesCountAndTheFifthWithdrawsTheOffer) {
    auto offer = desktop.engine().pairing_offer();
    ASSERT_TRUE(offer.ok());
    // Picks a code that is sure to differ from the real one: "000000" normally, or "000001" in the
    // case where the offer happens to hold "000000". Without that case the test would pair by
    // chance once in a while.
    const std::string wrong = with_code(offer->qr, offer->code == "000000" ? "000001" : "000000");
    const Delivery deliveries[] = {Delivery::Whole, Delivery::Bytewise, Delivery::RandomChunks};
    for (int attempt = 1; attempt <= 5; ++attempt) {
        // Attempts 1 to 5 pick index 1, 2, 0, 1, 2, so all three deliveries occur and a wrong code
        // counts as one attempt however its bytes were cut.
        auto p = pair_with(phone, desktop, wrong, deliveries[attempt % 3], static_cast<uint32_t>(attempt));
        expect_failed(p.responder, LanFailure::PairingCode, "pairing request not authentic");
        expect_failed(p.initiator, LanFailure::PairingCode, "peer: code");
        EXPECT_EQ(p.responder->peer_device_id, std::nullopt) << "a failed pairing names no peer";
        // The offer stays advertised after attempts 1 to 4 and is gone after the fifth, so the
        // limit is checked on both sides of its boundary.
        EXPECT_EQ(desktop.engine().lan_advertisement().txt.contains("p"), attempt < 5) << attempt;
    }
    EXPECT_FALSE(desktop.engine().has_account());
    // Uses the correct code this time. It must fail as well, with a different reason, because the
    // offer itself no longer exists.
    auto p = pair_with(phone, desktop, offer->qr);
    expect_failed(p.responder, LanFailure::NoPairingOffer, "no pairing offer");
    expect_failed(p.initiator, LanFailure::NoPairingOffer, "peer: no_offer");
    EXPECT_FALSE(phone.config().device(desktop.id())) << "nothing is written on the phone before the reply";
    EXPECT_TRUE(phone.peers_doc().peers.empty());

    // Withdrawing an offer does not lock the desktop: asking again yields a new one, and its code
    // works at once.
    auto fresh = desktop.engine().pairing_offer();
    EXPECT_NE(fresh->qr, offer->qr);
    expect_kind(pair_with(phone, desktop, fresh->qr).initiator, LanOutcome::Kind::Paired);
}

TEST_F(LanSessionTest, AnOfferLastsTenMinutesAndIsNotExtended) {
    auto offer = desktop.engine().pairing_offer();
    ASSERT_TRUE(offer.ok());
    EXPECT_EQ(offer->expires_at, kLanT0 + 600);
    EXPECT_EQ(offer->device_id, desktop.id());
    // At 599 seconds the offer is still open, and asking again returns the same one instead of
    // starting a new ten minutes. One second later, at exactly 600, it has expired, so the end
    // time itself no longer counts as valid.
    clock->advance(599);
    EXPECT_EQ(desktop.engine().pairing_offer()->qr, offer->qr);
    clock->advance(1);
    auto p = pair_with(phone, desktop, offer->qr);
    expect_failed(p.responder, LanFailure::NoPairingOffer, "no pairing offer");
    auto renewed = desktop.engine().pairing_offer();
    // Code and QR text are joined so that a new random code that happens to repeat the old one
    // does not fail the test on its own.
    EXPECT_NE(renewed->code + renewed->qr, offer->code + offer->qr);
    // The renewed offer starts at kLanT0 + 600 and runs 600 seconds from there, which gives kLanT0
    // + 1200.
    EXPECT_EQ(renewed->expires_at, kLanT0 + 1200);

    // Cancelling ends an offer that has plenty of time left, and a phone that scanned it before
    // gets the same refusal as after expiry.
    desktop.engine().cancel_pairing();
    expect_failed(pair_with(phone, desktop, renewed->qr).responder, LanFailure::NoPairingOffer, "no pairing offer");
}

TEST_F(LanSessionTest, RequestsForAnotherDesktopOrFromAnotherAccountAreRefused) {
    LanDevice other{"Other", Platform::Linux, clock};
    auto offer = desktop.engine().pairing_offer();
    // The other desktop needs an open offer of its own. Otherwise the request would be refused for
    // lack of an offer, and the check of the addressed device would not be reached.
    ASSERT_TRUE(other.engine().pairing_offer().ok());
    // The phone aims at `desktop`, but the connection reaches `other`.
    auto i = LanSession::pairing_connect(phone.engine_ptr(), offer->qr);
    auto r = LanSession::accept(other.engine_ptr());
    auto ex = run_sessions(**i, *r, Delivery::Whole);
    expect_failed(ex.responder, LanFailure::NoPairingOffer, "pairing for another device");
    EXPECT_TRUE(other.engine().lan_advertisement().txt.contains("p")) << "not counted as a wrong attempt";

    // A desktop that already belongs to another account keeps it.
    ASSERT_TRUE(desktop.engine().create_account().ok());
    const auto account = desktop.engine().account_id();
    auto p = pair_with(phone, desktop, offer->qr);
    expect_failed(p.responder, LanFailure::OtherAccount, "other account");
    expect_failed(p.initiator, LanFailure::OtherAccount, "peer: account");
    EXPECT_EQ(desktop.engine().account_id(), account);
}

TEST_F(LanSessionTest, ANamelessQrRecordsThePlatformUntilTheDesktopSendsItsOwnRecord) {
    auto offer = desktop.engine().pairing_offer();
    std::string qr = offer->qr;
    // Cuts the name parameter out of the QR text, from "&n=" up to the next '&'. If the name is
    // the last parameter, the second find returns npos and erase() simply removes everything to
    // the end. The assertion after it makes sure no name is left.
    const size_t n = qr.find("&n=");
    qr.erase(n, qr.find('&', n + 1) - n);
    ASSERT_EQ(qr.find("&n="), std::string::npos);
    expect_kind(pair_with(phone, desktop, qr).initiator, LanOutcome::Kind::Paired);
    // With no name in the QR text, the phone falls back to the platform's name. The next sync
    // replaces it with the name the desktop gives itself.
    EXPECT_EQ(phone.config().device(desktop.id())->name, "linux");
    expect_kind(sync(phone, desktop).initiator, LanOutcome::Kind::Synced);
    EXPECT_EQ(phone.config().device(desktop.id())->name, "Desk") << "a device's own record wins";
    EXPECT_TRUE(in_sync(phone, desktop));
}

TEST_F(LanSessionTest, PairingConnectRefusesItsOwnQrAndNeedsAnAccount) {
    auto own = phone.engine().pairing_offer();
    ASSERT_TRUE(own.ok());
    // These refusals come from the factory call itself, before a session exists, so the app can
    // report them without opening a connection.
    EXPECT_EQ(LanSession::pairing_connect(phone.engine_ptr(), own->qr).error(), CoreError::invalid_input("cannot pair with itself"));
    auto offer = desktop.engine().pairing_offer();
    // The desktop is given its own offer here and still reports the missing account, so the
    // account check comes before the check for pairing with itself.
    EXPECT_EQ(LanSession::pairing_connect(desktop.engine_ptr(), offer->qr).error(), CoreError::no_account());
    EXPECT_EQ(LanSession::pairing_connect(phone.engine_ptr(), "https://example.com").error(),
              CoreError::invalid_input("kein kivo-Kopplungscode"));
    // A device cannot sync with itself, and an unpaired desktop is answered the same way: neither
    // is a peer this phone can reach. The last call shows that a device without an account is told
    // so first.
    EXPECT_EQ(LanSession::connect(phone.engine_ptr(), phone.id()).error(), CoreError::not_found());
    EXPECT_EQ(LanSession::connect(phone.engine_ptr(), desktop.id()).error(), CoreError::not_found());
    EXPECT_EQ(LanSession::connect(desktop.engine_ptr(), phone.id()).error(), CoreError::no_account());
}

TEST_F(LanSessionTest, DevicesInSyncExchangeNoExtraBlobsAndTheResponderFillsTheInitiatorIn) {
    paired();
    // The first sync after pairing may still move something, so it is run once before frames are
    // counted. The second one then shows the minimum exchange between equal devices.
    expect_kind(sync(phone, desktop).initiator, LanOutcome::Kind::Synced);
    auto again = sync(phone, desktop);
    expect_kind(again.initiator, LanOutcome::Kind::Synced);
    EXPECT_FALSE(again.initiator->changed);
    EXPECT_FALSE(again.responder->changed);
    // I: hello, auth, config, state, events, bye; R: hello, ack, ack, events, done.
    EXPECT_EQ(again.frames.size(), 11u);

    // The desktop knows more than the phone: one session from the phone leaves both equal.
    Profile p;
    p.name = "Made on the desktop";
    // The change is made on the responder's side. The phone starts the session without knowing of
    // it, and the desktop has to send the newer config back within that same session: one frame
    // more than the 11 above, so 12.
    ASSERT_TRUE(desktop.engine().upsert_profile(p).ok());
    auto filled = sync(phone, desktop);
    expect_kind(filled.initiator, LanOutcome::Kind::Synced);
    EXPECT_TRUE(filled.initiator->changed);
    EXPECT_EQ(filled.frames.size(), 12u) << "one blob back";
    EXPECT_TRUE(in_sync(phone, desktop));
    EXPECT_TRUE(phone.engine().peers()[0].in_sync);
}

TEST_F(LanSessionTest, HandshakeRefusalsAndWhatTheyLeaveInPeersJson) {
    paired();
    expect_kind(sync(phone, desktop).initiator, LanOutcome::Kind::Synced);
    // The refusals further down must leave acknowledgements alone, which shows something only if
    // there are some to begin with.
    ASSERT_TRUE(phone.peers_doc().peers.at(desktop.id()).acked_config);

    // A device of another account that knows the desktop's key.
    LanDevice stranger{"Stranger", Platform::Ios, clock};
    ASSERT_TRUE(stranger.engine().create_account().ok());
    // Copying the desktop's record into the stranger's config lets it open a session at all, since
    // connect() refuses an id it has no device for. The session then fails on the account tag, not
    // on an unknown peer.
    ASSERT_TRUE(stranger.engine().mutate([&](Engine&, Snapshot& s) -> CoreResult<Unit> {
        s.config.devices.push_back(*desktop.config().device(desktop.id()));
        return Unit{};
    }).ok());
    auto other = sync(stranger, desktop);
    expect_failed(other.responder, LanFailure::OtherAccount, "other account");
    // The outcome names no peer and nothing is stored for the stranger, so a device outside the
    // account leaves no trace in the desktop's peer records.
    EXPECT_EQ(other.responder->peer_device_id, std::nullopt);
    expect_failed(other.initiator, LanFailure::OtherAccount, "peer: account");
    EXPECT_FALSE(desktop.peers_doc().peers.contains(stranger.id()));

    // The phone removes the desktop; the desktop is refused from then on. Neither side has proven
    // its key in such a session, so the desktop books the attempt but keeps what the phone once
    // confirmed, and the phone books nothing against the id a hello merely claimed.
    ASSERT_TRUE(phone.engine().remove_device(desktop.id()).ok());
    ASSERT_TRUE(desktop.peers_doc().peers.at(phone.id()).acked_config);
    // Taken after the removal, so that the comparison at the end covers just what the refused
    // session did to the phone's record.
    const model::PeerRec phone_before = phone.peers_doc().peers.at(desktop.id());
    clock->advance(60);
    // The desktop has not heard of its removal and still connects as usual. The phone refuses as
    // soon as it has read the hello, before any signature is exchanged.
    auto removed = sync(desktop, phone);
    expect_failed(removed.responder, LanFailure::NotPaired, "device " + desktop.id() + " is not paired");
    expect_failed(removed.initiator, LanFailure::NotPaired, "peer: unknown_device");
    const model::PeerRec on_desktop = desktop.peers_doc().peers.at(phone.id());
    EXPECT_TRUE(on_desktop.acked_config);
    EXPECT_TRUE(on_desktop.acked_state);
    EXPECT_EQ(on_desktop.last_error, "peer: unknown_device");
    EXPECT_EQ(on_desktop.last_attempt_at, kLanT0 + 60);
    EXPECT_EQ(phone.peers_doc().peers.at(desktop.id()), phone_before);
}

TEST_F(LanSessionTest, AStrangerWhoKnowsTheTagCannotChangeAPairedDevicesRecord) {
    paired();
    expect_kind(sync(phone, desktop).initiator, LanOutcome::Kind::Synced);
    ASSERT_TRUE(desktop.peers_doc().peers.at(phone.id()).acked_config);
    const auto stored = [&] { return desktop.engine().store().read_bytes("peers.json").value().value_or("<none>"); };
    const std::string before = stored();

    // What the advertisement and a look at the network give away: the tag and the phone's id.
    const std::string tag = desktop.engine().lan_advertisement().txt.at("a");
    // The hello has to be good enough to get past the first checks: the right account tag, a
    // paired device's id, a nonce of 32 bytes and a freshly generated public key. What the sender
    // lacks is the phone's signing key, so the handshake stops at the next message.
    const std::string hello = R"({"t":"hello","v":1,"d":")" + phone.id() + R"(","n":")" + crypto::b64(Bytes(32, 5)) +
                              R"(","e":")" + crypto::b64(crypto::DhKey::generate()->public_key()) + R"(","a":")" +
                              tag + R"("})";
    // A signature of 64 bytes that no key made. It has a plausible length, so the refusal comes
    // from verifying it.
    const Bytes forged_auth = frame_of(R"({"t":"auth","s":")" + crypto::b64(Bytes(64, 7)) + R"("})");
    // Each case names what follows the accepted hello, and the failure the desktop has to report
    // for it. An empty `after_hello` stands for a connection that drops.
    struct Case {
        const char* what;
        std::optional<Bytes> after_hello;  // none: the connection closes
        LanFailure reason;
        std::string detail;
    };
    const Case cases[] = {
        {"a code that would drop the acknowledgements", frame_of(R"({"t":"error","code":"account"})"),
         LanFailure::OtherAccount, "peer: account"},
        {"another such code", frame_of(R"({"t":"error","code":"unknown_device"})"), LanFailure::NotPaired,
         "peer: unknown_device"},
        {"a text of the stranger's choosing",
         frame_of(R"({"t":"error","code":"Gerät gesperrt, bitte evil.example anrufen"})"), LanFailure::Protocol,
         "peer: unknown code"},
        {"a forged auth", forged_auth, LanFailure::BadSignature, "initiator signature invalid"},
        {"a closed connection", std::nullopt, LanFailure::Closed, "connection closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock->advance(60);  // any booking would show in last_attempt_at
        // The second message comes once on its own and once glued to the hello in a single chunk,
        // because receive() may handle several frames in one call and the result must not depend
        // on that. The case without a second message takes the closing path both times.
        for (bool one_chunk : {false, true}) {
            auto r = LanSession::accept(desktop.engine_ptr());
            r->start();
            std::optional<LanOutcome> outcome;
            if (one_chunk && c.after_hello) {
                Bytes both = frame_of(hello);
                both.insert(both.end(), c.after_hello->begin(), c.after_hello->end());
                outcome = r->receive(both).outcome;
            } else {
                ASSERT_FALSE(r->receive(frame_of(hello)).outcome) << "the hello alone passes";
                outcome = c.after_hello ? r->receive(*c.after_hello).outcome : r->connection_closed("");
            }
            expect_failed(outcome, c.reason, c.detail);
            EXPECT_EQ(stored(), before) << "byte for byte";
        }
    }
}

TEST_F(LanSessionTest, ACodeFromWhoeverAnswersAnInitiatorIsBookedWithoutTheAcknowledgementsOrItsText) {
    paired();
    expect_kind(sync(desktop, phone).initiator, LanOutcome::Kind::Synced);
    const model::PeerRec synced = desktop.peers_doc().peers.at(phone.id());
    // Both acknowledgements have to be set first, or the comparisons in the loop would hold
    // without showing that they survive.
    ASSERT_TRUE(synced.acked_config && synced.acked_state);
    // The first two codes are ones the desktop knows, the third is free text. Known codes are
    // booked under their name, while unknown ones become a fixed phrase, so text chosen by the
    // other side does not reach the stored record.
    const std::pair<std::string, std::string> cases[] = {{"account", "peer: account"},
                                                         {"no_account", "peer: no_account"},
                                                         {"call me: +49 000", "peer: unknown code"}};
    for (const auto& [code, booked] : cases) {
        clock->advance(60);
        auto i = LanSession::connect(desktop.engine_ptr(), phone.id()).value();
        i->start();
        // The error arrives in the clear in place of the signed reply, so the desktop has no proof
        // that it came from the phone. Its own attempt is still a fact and gets booked, but what
        // the phone once confirmed stays as it was.
        auto step = i->receive(frame_of(R"({"t":"error","code":")" + code + R"("})"));
        ASSERT_TRUE(step.outcome) << code;
        EXPECT_EQ(step.outcome->detail, booked);
        const model::PeerRec r = desktop.peers_doc().peers.at(phone.id());
        EXPECT_EQ(r.acked_config, synced.acked_config) << code;
        EXPECT_EQ(r.acked_state, synced.acked_state) << code;
        EXPECT_EQ(r.last_ok_at, synced.last_ok_at) << code;
        EXPECT_EQ(r.last_attempt_at, clock->now()) << "the attempt to reach the phone is booked";
        EXPECT_EQ(r.last_error, booked);
    }
}

TEST_F(LanSessionTest, AProvenPeersCodeIsBookedAsBefore) {
    paired();
    expect_kind(sync(phone, desktop).initiator, LanOutcome::Kind::Synced);
    ASSERT_TRUE(phone.peers_doc().peers.at(desktop.id()).acked_config);
    // Moves the failed session to its own time, so the last check can tell its booking from that
    // of the sync before.
    clock->advance(60);

    // The desktop signs its reply, so the phone knows whom it talks to; then the desktop leaves the
    // account and refuses the phone's documents with a sealed "no_account".
    auto i = LanSession::connect(phone.engine_ptr(), desktop.id()).value();
    auto r = LanSession::accept(desktop.engine_ptr());
    auto reply = r->receive(i->start().outgoing);
    // This step verifies the desktop's signed reply, and its output already carries the phone's
    // signature and the first sealed documents. From here on both sides can seal what they send.
    auto opening = i->receive(reply.outgoing);
    ASSERT_FALSE(opening.outcome);
    // Leaving the account between the handshake and the documents is what makes a proven peer
    // refuse. Had it happened earlier, the refusal would have come in the clear.
    ASSERT_TRUE(desktop.engine().leave_account().ok());
    auto refused = r->receive(opening.outgoing);
    expect_failed(refused.outcome, LanFailure::NoAccount, "no account");
    auto booked = i->receive(refused.outgoing);
    expect_failed(booked.outcome, LanFailure::NoAccount, "peer: no_account");

    const model::PeerRec rec = phone.peers_doc().peers.at(desktop.id());
    // Here the acknowledgements are dropped, unlike after an unproven code. The code came from the
    // desktop itself and says that it no longer holds the account's documents, so the phone must
    // not assume they are still there.
    EXPECT_FALSE(rec.acked_config);
    EXPECT_FALSE(rec.acked_state);
    EXPECT_EQ(rec.last_error, "peer: no_account");
    EXPECT_EQ(rec.last_attempt_at, kLanT0 + 60);
}

TEST_F(LanSessionTest, HellosFromUnknownDevicesLeavePeersJsonAlone) {
    paired();
    const std::string tag = desktop.engine().lan_advertisement().txt.at("a");
    const std::string key = crypto::b64(Bytes(32, 5));
    const std::string dh = crypto::b64(Bytes(32, 9));
    // Each round uses another invented id with the correct account tag. If such ids were booked,
    // anyone on the network could grow the peer file without limit, so the count at the end must
    // still be one.
    for (int i = 0; i < 3; ++i) {
        auto r = LanSession::accept(desktop.engine_ptr());
        r->start();
        const std::string id = "made-up-" + std::to_string(i);
        auto step = r->receive(frame_of(R"({"t":"hello","v":1,"d":")" + id + R"(","n":")" + key + R"(","e":")" +
                                        dh + R"(","a":")" + tag + R"("})"));
        ASSERT_TRUE(step.outcome);
        EXPECT_EQ(step.outcome->reason, LanFailure::NotPaired);
        // The id is reported to the caller as a claim, though nothing about it is stored.
        EXPECT_EQ(step.outcome->peer_device_id, id) << "the outcome names the id as specified";
        EXPECT_EQ(step.outgoing, frame_of(R"({"t":"error","code":"unknown_device"})"));
    }
    EXPECT_EQ(desktop.peers_doc().peers.size(), 1u) << "only the phone";
}

TEST_F(LanSessionTest, AHelloNamingTheDesktopItselfGetsTheUnknownDeviceAnswerAtOnce) {
    paired();
    expect_kind(sync(phone, desktop).initiator, LanOutcome::Kind::Synced);
    const std::string before = desktop.engine().store().read_bytes("peers.json").value().value_or("<none>");
    // All of it from the advertisement: the desktop's own id and the account tag, with a fresh nonce
    // and key.
    const auto ad = desktop.engine().lan_advertisement();
    // Builds the hello for any id, so the desktop's own id and an invented one differ in nothing
    // that matters to the answer. The nonce is fixed, and the key is generated anew for each call.
    const auto hello_from = [&](const std::string& id) {
        return frame_of(R"({"t":"hello","v":1,"d":")" + id + R"(","n":")" + crypto::b64(Bytes(32, 5)) + R"(","e":")" +
                        crypto::b64(crypto::DhKey::generate()->public_key()) + R"(","a":")" + ad.txt.at("a") +
                        R"("})");
    };
    ASSERT_EQ(ad.txt.at("d"), desktop.id());
    // The desktop does have a record of itself in the config, so a plain lookup by id would find
    // it. The check has to treat its own id as unknown, or the session would go on to a signed
    // reply.
    auto r = LanSession::accept(desktop.engine_ptr());
    r->start();
    const LanStep step = r->receive(hello_from(ad.txt.at("d")));
    EXPECT_TRUE(step.finished) << "no signed reply, no session kept open";
    expect_failed(step.outcome, LanFailure::NotPaired, "device " + desktop.id() + " is not paired");
    EXPECT_FALSE(r->admitted());

    // The same answer a made-up device gets, byte for byte, and nothing booked.
    auto stranger = LanSession::accept(desktop.engine_ptr());
    stranger->start();
    // Equal bytes mean that the sender learns nothing from the answer about which of the two cases
    // it hit.
    EXPECT_EQ(step.outgoing, stranger->receive(hello_from("made-up")).outgoing);
    EXPECT_EQ(step.outgoing, frame_of(R"({"t":"error","code":"unknown_device"})"));
    EXPECT_EQ(desktop.engine().store().read_bytes("peers.json").value().value_or("<none>"), before);
}

TEST_F(LanSessionTest, OnlyAPeerPastTheChecksAnyHostPassesIsAdmitted) {
    // A pairing request that reaches the offer's code is admitted, right code or wrong: a wrong one
    // spends one of the offer's tries.
    auto offer = desktop.engine().pairing_offer();
    ASSERT_TRUE(offer.ok());
    // Plays one pairing request up to the desktop's answer and returns the desktop's session for
    // inspection. The answer is handed back to the phone as well, so that after a success both
    // devices are really paired, which the sync part below relies on.
    const auto responder_of = [&](const std::string& qr) {
        auto i = LanSession::pairing_connect(phone.engine_ptr(), qr).value();
        auto r = LanSession::accept(desktop.engine_ptr());
        r->start();
        const LanStep step = r->receive(i->start().outgoing);
        EXPECT_TRUE(step.finished);
        i->receive(step.outgoing);  // the phone takes a pairing in, too
        return r;
    };
    // The order of these three calls matters. The wrong code uses up one try and leaves the offer
    // open, the right one then consumes it, and the third request meets a desktop without an
    // offer.
    EXPECT_TRUE(responder_of(with_code(offer->qr, offer->code == "000000" ? "000001" : "000000"))->admitted());
    EXPECT_TRUE(responder_of(offer->qr)->admitted()) << "paired";
    EXPECT_FALSE(responder_of(offer->qr)->admitted()) << "no offer any more";

    // A sync: the hello alone and its signed reply admit nobody; the initiator's verified signature
    // does.
    auto i = LanSession::connect(phone.engine_ptr(), desktop.id()).value();
    auto r = LanSession::accept(desktop.engine_ptr());
    // The two sides are admitted at different moments, so the handshake is driven by hand, one
    // message at a time. The phone learns of the desktop's signature first, and the desktop has to
    // wait for the phone's next message.
    const LanStep reply = r->receive(i->start().outgoing);
    ASSERT_FALSE(reply.outgoing.empty());
    EXPECT_FALSE(r->admitted());
    EXPECT_FALSE(i->admitted());
    const LanStep opening = i->receive(reply.outgoing);
    EXPECT_TRUE(i->admitted()) << "the desktop's signature verified";
    ASSERT_FALSE(r->receive(opening.outgoing).outcome);
    EXPECT_TRUE(r->admitted());

    // Whatever a host can send without the keys or the code.
    const std::string tag = desktop.engine().lan_advertisement().txt.at("a");
    const std::string hello = R"({"t":"hello","v":1,"d":")" + phone.id() + R"(","n":")" + crypto::b64(Bytes(32, 5)) +
                              R"(","e":")" + crypto::b64(crypto::DhKey::generate()->public_key()) + R"(","a":")" +
                              tag + R"("})";
    // In each case the host stays unadmitted, both while the connection is open and after it
    // closes. The hello uses the real tag and the phone's id, so admission cannot rest on those.
    const std::pair<const char*, std::vector<Bytes>> cases[] = {
        {"one byte", {Bytes{0}}},
        {"a pairing code failure claimed by the host", {frame_of(R"({"t":"error","code":"code"})")}},
        {"a paired device's hello", {frame_of(hello)}},
        {"a paired device's hello and a forged auth",
         {frame_of(hello), frame_of(R"({"t":"auth","s":")" + crypto::b64(Bytes(64, 7)) + R"("})")}},
    };
    for (const auto& [what, chunks] : cases) {
        SCOPED_TRACE(what);
        auto host = LanSession::accept(desktop.engine_ptr());
        host->start();
        // The session may already have finished before the last chunk; receive() accepts further
        // input after that and simply does nothing with it.
        for (const Bytes& chunk : chunks) host->receive(chunk);
        EXPECT_FALSE(host->admitted());
        host->connection_closed("");
        EXPECT_FALSE(host->admitted());
    }
}

TEST_F(LanSessionTest, StartTwiceOrSpeakingBeforeStartIsUnexpected) {
    paired();
    auto twice = LanSession::connect(phone.engine_ptr(), desktop.id()).value();
    EXPECT_FALSE(twice->start().outgoing.empty());
    // A second start ends the session locally with an outcome and sends no error to the peer,
    // which has done nothing wrong.
    auto second = twice->start();
    EXPECT_TRUE(second.outgoing.empty()) << "start never tells the peer";
    expect_failed(second.outcome, LanFailure::Protocol, "unexpected message");

    auto early = LanSession::connect(phone.engine_ptr(), desktop.id()).value();
    // The nonce, key and signature are plain nonsense. They do not matter, because an initiator
    // that has not started refuses a message of any content before looking at it.
    const std::string reply = R"({"t":"hello","v":1,"d":")" + desktop.id() + R"(","n":"x","e":"y","s":"z"})";
    auto step = early->receive(frame_of(reply));
    expect_failed(step.outcome, LanFailure::Protocol, "unexpected message");
    EXPECT_EQ(step.outgoing, frame_of(R"({"t":"error","code":"protocol"})"));
    // The outcome was already delivered by the failed receive(), so a late start reports that the
    // session is finished and carries no second outcome.
    auto after = early->start();
    EXPECT_TRUE(after.finished);
    EXPECT_FALSE(after.outcome);

    auto responder = LanSession::accept(desktop.engine_ptr());
    // A responder has nothing to say first, so its start sends no bytes. Calling it twice is
    // refused just as for an initiator.
    EXPECT_TRUE(responder->start().outgoing.empty());
    expect_failed(responder->start().outcome, LanFailure::Protocol, "unexpected message");
}

TEST_F(LanSessionTest, BrokenStreamsEndTheSessionWithTheirFailure) {
    paired();
    struct Case {
        const char* name;
        Bytes input;
        LanFailure reason;
        std::string detail;
    };
    // Read as a big-endian number these bytes give 0x00400001, which is 4194305 or one byte more
    // than 4 MiB. No payload follows, so the header alone has to be enough for the refusal.
    const Bytes too_large{0x00, 0x40, 0x00, 0x01};
    // The cases also fix the order of the checks. The hello with version 2 has no account tag
    // either, yet it is reported for its version, so the version is looked at before the account.
    const Case cases[] = {
        {"length above 4 MiB", too_large, LanFailure::Protocol, "frame too large"},
        {"empty frame", Bytes{0, 0, 0, 0}, LanFailure::Protocol, "unexpected message"},
        {"not JSON", frame_of("hello"), LanFailure::Protocol, "unexpected message"},
        {"repeated key", frame_of(R"({"t":"error","code":"a","code":"b"})"), LanFailure::Protocol, "unexpected message"},
        {"auth before hello", frame_of(R"({"t":"auth","s":"x"})"), LanFailure::Protocol, "unexpected message"},
        {"version 2", frame_of(R"({"t":"hello","v":2,"d":"x","n":"x","e":"x"})"), LanFailure::Protocol,
         "unsupported version 2"},
        {"no account tag", frame_of(R"({"t":"hello","v":1,"d":"x","n":"x","e":"x"})"), LanFailure::OtherAccount,
         "other account"},
        {"peer error", frame_of(R"({"t":"error","code":"decrypt"})"), LanFailure::BadSignature, "peer: decrypt"},
    };
    for (const auto& c : cases) {
        // Each case gets its own session, because the first failure ends a session for good.
        auto r = LanSession::accept(desktop.engine_ptr());
        r->start();
        auto step = r->receive(c.input);
        SCOPED_TRACE(c.name);
        expect_failed(step.outcome, c.reason, c.detail);
        EXPECT_TRUE(step.finished);
        // Once finished, a session swallows whatever still arrives and also ignores the closing of
        // the connection. The caller can therefore act on the first outcome without guarding
        // against a second one.
        auto later = r->receive(frame_of(R"({"t":"bye"})"));
        EXPECT_TRUE(later.finished);
        EXPECT_FALSE(later.outcome) << "a later step never carries an outcome";
        EXPECT_FALSE(r->connection_closed("gone"));
    }

    auto waiting = LanSession::accept(desktop.engine_ptr());
    // Two of the four length bytes leave the session waiting, and an empty chunk changes nothing.
    // Closing the connection in the middle of a frame then yields the outcome that is still owed.
    auto partial = waiting->receive(Bytes{0, 0});
    EXPECT_FALSE(partial.finished);
    EXPECT_TRUE(waiting->receive({}).outgoing.empty());
    auto closed = waiting->connection_closed("");
    expect_failed(closed, LanFailure::Closed, "connection closed");
}

namespace {

// Writes the length with the highest byte first, the order in which frames carry it. For example
// 0x00400001 becomes 00 40 00 01.
Bytes length_header(uint32_t n) {
    return Bytes{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n)};
}

// A clear frame of `n` bytes of "[", as a hostile host sends it.
Bytes nesting_bomb(uint32_t n) {
    // The vector grows to the four header bytes plus `n` brackets. Widening `n` before it is used
    // keeps the sum from wrapping in 32 bits.
    Bytes b = length_header(n);
    b.resize(4 + size_t{n}, '[');
    return b;
}

}  // namespace

TEST_F(LanSessionTest, ClearFramesAreCappedAtTheirLength) {
    paired();
    // Sessions in each state that reads clear frames, from a stranger's connection to the
    // handshake's last clear message.
    auto idle = [&] {
        auto r = LanSession::accept(desktop.engine_ptr());
        r->start();
        return r;
    };
    // The initiator is dropped when the lambda returns; its hello is all that is needed to bring
    // the responder to the point where it waits for the signature.
    auto authenticating = [&] {
        auto i = LanSession::connect(phone.engine_ptr(), desktop.id()).value();
        auto r = idle();
        EXPECT_FALSE(r->receive(i->start().outgoing).finished);
        return r;
    };
    auto awaiting_reply = [&] {
        auto i = LanSession::connect(phone.engine_ptr(), desktop.id()).value();
        i->start();
        return i;
    };
    // The desktop is already in the account, so a separate device supplies the offer. It may go
    // away again, since the phone's session needs just the QR text to build its request.
    auto awaiting_pair_reply = [&] {
        LanDevice other{"Other", Platform::Linux, clock};
        auto offer = other.engine().pairing_offer();
        EXPECT_TRUE(offer.ok());
        auto i = LanSession::pairing_connect(phone.engine_ptr(), offer->qr).value();
        EXPECT_FALSE(i->start().outgoing.empty());
        return i;
    };
    struct Case {
        const char* name;
        std::function<std::shared_ptr<LanSession>()> session;
    };
    const Case cases[] = {{"idle responder", idle},
                          {"responder after the hello", authenticating},
                          {"initiator after its hello", awaiting_reply},
                          {"phone after its pairing request", awaiting_pair_reply}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each limit is tried on a fresh session: the one at the limit is left waiting for its
        // payload, and the one a byte above it is finished by the refusal.
        auto at_limit = c.session();
        auto waits = at_limit->receive(length_header(lan::kMaxClearFrameBytes));
        EXPECT_FALSE(waits.finished) << "a length at the limit waits for its payload";

        auto over = c.session();
        auto step = over->receive(length_header(lan::kMaxClearFrameBytes + 1));
        expect_failed(step.outcome, LanFailure::Protocol, "frame too large");
        EXPECT_EQ(step.outgoing, frame_of(R"({"t":"error","code":"protocol"})"));
    }
    // A small bomb within the limit reaches the reader and is an unreadable message.
    auto r = idle();
    expect_failed(r->receive(nesting_bomb(lan::kMaxClearFrameBytes)).outcome, LanFailure::Protocol,
                  "unexpected message");
}

TEST_F(LanSessionTest, AFourMebibyteNestingBombIsRefusedAtItsLength) {
    const Bytes bomb = nesting_bomb(lan::kMaxFrameBytes);
    // Fed as the app reads a socket, 64 KiB at a time.
    constexpr size_t kChunk = 65536;
    // Keeps feeding after the session has finished, as a caller with more data in its buffer
    // might, and collects each step. If the limit is 4 MiB, the bomb has 4194308 bytes: 64 full
    // chunks and a last one of 4 bytes.
    auto feed = [&](LanSession& s) {
        std::vector<LanStep> steps;
        for (size_t at = 0; at < bomb.size(); at += kChunk)
            steps.push_back(s.receive(ByteView(bomb).subspan(at, std::min(kChunk, bomb.size() - at))));
        return steps;
    };

    // Neither an account nor an offer exists on the desktop yet, so the smaller clear limit
    // applies and the length in the first chunk already exceeds it.
    auto stranger = LanSession::accept(desktop.engine_ptr());
    stranger->start();
    std::vector<LanStep> steps;
    // Measures peak memory around the feeding alone. The bomb was built before, so its own memory
    // is not counted.
    const long grown = peak_rss_growth_kib([&] { steps = feed(*stranger); });
    expect_failed(steps.front().outcome, LanFailure::Protocol, "frame too large");
    for (size_t i = 1; i < steps.size(); ++i) {
        EXPECT_TRUE(steps[i].finished);
        EXPECT_FALSE(steps[i].outcome);
        EXPECT_TRUE(steps[i].outgoing.empty());
    }
    EXPECT_LT(grown, 4096) << "KiB: the first chunk ends it, nothing more is held or parsed";

    // While an offer is open a pairing request may be that large: the frame is held and read, and
    // the reader refuses the depth before it builds the levels.
    ASSERT_TRUE(desktop.engine().pairing_offer().ok());
    auto during_offer = LanSession::accept(desktop.engine_ptr());
    during_offer->start();
    const long grown_with_offer = peak_rss_growth_kib([&] { steps = feed(*during_offer); });
    // The outcome is expected in the last step, since the frame is complete only when its final
    // chunk arrives.
    expect_failed(steps.back().outcome, LanFailure::Protocol, "unexpected message");
    // 32 * 1024 KiB is 32 MiB, which leaves room for a few copies of the frame. A parser that
    // created a nested value for each of the roughly four million brackets would go well beyond
    // it.
    EXPECT_LT(grown_with_offer, 32 * 1024) << "KiB: the frame and its payload, not a value per byte";
}

TEST_F(LanSessionTest, APairingRequestLargerThanAClearFramePairsAndItsDocumentsSync) {
    Profile p;
    p.name = "Sites";
    p.device_ids = {phone.id()};
    // The names are 18 to 21 characters long, from "site-0.example.org" to
    // "site-1999.example.org". Together they make 40890 characters before any JSON around them,
    // enough to push the pairing request over the clear limit.
    for (int i = 0; i < 2000; ++i) p.domains.push_back("site-" + std::to_string(i) + ".example.org");
    ASSERT_TRUE(phone.engine().upsert_profile(p).ok());

    auto pairing = pair(phone, desktop);
    expect_kind(pairing.initiator, LanOutcome::Kind::Paired);
    expect_kind(pairing.responder, LanOutcome::Kind::Paired);
    // Pairing takes one request and one reply, which the two size checks rely on. The bulk travels
    // in the request, because it carries the phone's documents to the desktop.
    ASSERT_EQ(pairing.frames.size(), 2u);
    EXPECT_GT(pairing.frames[0].bytes.size(), size_t{lan::kMaxClearFrameBytes}) << "the pairing request";
    EXPECT_LT(pairing.frames[1].bytes.size(), 1024u) << "the reply";
    // No sync has run so far, so the profile can only have come with the pairing request.
    EXPECT_EQ(desktop.config().profiles.size(), 1u);

    // The sealed frames right behind the last clear one, in the same bytes, take the sealed limit.
    shared_profile("More");
    auto s = sync(phone, desktop);
    expect_kind(s.initiator, LanOutcome::Kind::Synced);
    expect_kind(s.responder, LanOutcome::Kind::Synced);
    EXPECT_TRUE(in_sync(phone, desktop));
    ASSERT_GT(s.frames.size(), 3u);
    // Frames 0 to 2 are the two hellos and the initiator's signature, and frame 3 is the config.
    // The size limit has to switch exactly between them, even when one chunk holds the end of the
    // clear part and the start of the sealed part.
    for (size_t f = 0; f < 3; ++f) EXPECT_LT(s.frames[f].bytes.size(), 1024u) << "clear frame " << f;
    EXPECT_GT(s.frames[3].bytes.size(), size_t{lan::kMaxClearFrameBytes}) << "the first sealed document";
}

TEST_F(LanSessionTest, FlippingOneByteOfAnyFrameFailsWithoutChangingDocuments) {
    paired();
    // The devices are synced until nothing is left to exchange, so that any later difference in
    // the shared bytes can only come from a damaged frame. The assertion after the frame count
    // confirms that this state holds.
    expect_kind(sync(phone, desktop).initiator, LanOutcome::Kind::Synced);
    expect_kind(sync(phone, desktop).initiator, LanOutcome::Kind::Synced);
    const std::string phone_before = phone.shared_bytes(), desktop_before = desktop.shared_bytes();
    const size_t frames = sync(phone, desktop).frames.size();
    ASSERT_EQ(phone.shared_bytes(), phone_before) << "an untampered sync of equal devices changes nothing";

    // The fixed seed gives the same offsets on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (size_t f = 0; f < frames; ++f) {
        // A frame begins with its four length bytes, so offsets 0 and 3 hit the highest and lowest
        // of these, and 4 and 5 the start of the payload. Flipping the lowest bit at offset 3
        // makes the length one more or one less. The last entry wraps round to the largest size_t.
        for (size_t offset : {size_t{0}, size_t{3}, size_t{4}, size_t{5}, size_t{rng()}, size_t{rng()}, size_t{0} - 1}) {
            auto ex = sync(phone, desktop, Delivery::Whole, 1, Tamper{f, offset, 0x01});
            SCOPED_TRACE("frame " + std::to_string(f) + " offset " + std::to_string(offset));
            ASSERT_TRUE(ex.initiator && ex.responder);
            // One failing side is enough. The sender of a damaged frame may have finished well
            // before the other side notices, but both must end with an outcome and neither may
            // change its documents.
            EXPECT_TRUE(ex.initiator->kind == LanOutcome::Kind::Failed || ex.responder->kind == LanOutcome::Kind::Failed);
            EXPECT_EQ(phone.shared_bytes(), phone_before);
            EXPECT_EQ(desktop.shared_bytes(), desktop_before);
        }
    }

    EXPECT_TRUE(phone.peers_doc().peers.at(desktop.id()).acked_config) << "kept after protocol and signature failures";

    // Devices that differ: a flip in any frame up to the first sealed document changes nothing.
    Profile p;
    p.name = "New";
    ASSERT_TRUE(phone.engine().upsert_profile(p).ok());
    const std::string changed_phone = phone.shared_bytes();
    // Frame 3 is the first one that carries a document. With a flip further on, the desktop could
    // already have accepted the phone's new config, and its bytes would rightly differ.
    for (size_t f = 0; f <= 3; ++f) {
        // Offset 9 is the sixth byte behind the length header, so the frame arrives in full and
        // the damage lies in its content.
        auto ex = sync(phone, desktop, Delivery::Whole, 1, Tamper{f, 9, 0x20});
        ASSERT_TRUE(ex.responder);
        EXPECT_EQ(ex.responder->kind, LanOutcome::Kind::Failed) << f;
        // The desktop has taken in nothing since the first part of the test, so its earlier bytes
        // still serve as the reference, while the phone is compared with its state after the new
        // profile.
        EXPECT_EQ(desktop.shared_bytes(), desktop_before) << f;
        EXPECT_EQ(phone.shared_bytes(), changed_phone) << f;
    }
}

TEST_F(LanSessionTest, OnlyRecentEventsTravelAndAtMostTheLastTwoThousand) {
    paired();
    const int64_t now = kLanT0;
    ASSERT_TRUE(phone.engine().mutate([&](Engine& e, Snapshot& s) -> CoreResult<Unit> {
        // 5,184,000 seconds are 60 days of 86,400 seconds. The two events lie one second beyond
        // that age and exactly at it, ahead of the recent ones in the log.
        e.push_event(s, model::EventType::BypassDetected, std::nullopt, now - 5'184'001);
        e.push_event(s, model::EventType::BypassDetected, std::nullopt, now - 5'184'000);
        // Writes 2001 events, one for each second from now - 2001 to now - 1. The last 2000 begin
        // with the one at now - 2000, so the oldest of this run stays behind too.
        for (int i = 0; i < 2001; ++i) e.push_event(s, model::EventType::BypassDetected, std::nullopt, now - 2001 + i);
        return Unit{};
    }).ok());
    // Taken before the sync, so it serves both to find the expected first event and to show later
    // that nothing was added to the phone's log.
    auto log = phone.events();
    expect_kind(sync(phone, desktop).initiator, LanOutcome::Kind::Synced);
    auto got = desktop.events();
    // Has to be fatal, because front() and back() below must not be called on an empty list.
    ASSERT_EQ(got.size(), 2000u);
    EXPECT_EQ(got.front().id, log[log.size() - 2000].id);
    EXPECT_EQ(got.back().id, log.back().id);

    // Events are not sent back to where they came from, nor taken in twice.
    expect_kind(sync(phone, desktop).initiator, LanOutcome::Kind::Synced);
    // The desktop starts this session and now holds 2000 events that came from the phone. The
    // phone's log keeps its length, and so does the desktop's after the repeated sync.
    expect_kind(sync(desktop, phone).initiator, LanOutcome::Kind::Synced);
    EXPECT_EQ(desktop.events().size(), 2000u);
    EXPECT_EQ(phone.events().size(), log.size());
}
