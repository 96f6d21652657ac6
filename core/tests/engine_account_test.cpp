// The account, this device's signing key, leaving the account and removing devices.

#include "crypto/aead.h"
#include "crypto/encoding.h"
#include "engine_fixture.h"

using namespace kivo;
using namespace kivo::model;
using kivo::test::EngineFixture;

namespace {

// A secret store that accepts saves but hands back something else.
class LyingSecretStore : public SecretStore {
public:
    // A set answer takes precedence over the stored items for each key asked for, so a test can
    // make one wrong value appear whatever was saved before. With no answer set, a key that was
    // never saved gives nullopt.
    std::optional<std::vector<uint8_t>> load(const std::string& key) override {
        if (answer) return answer;
        auto it = items.find(key);
        return it == items.end() ? std::nullopt : std::optional(it->second);
    }
    // A dropped save returns normally, so a caller can only notice it by loading the key again.
    // The tests below rely on the engine doing that read-back.
    void save(const std::string& key, const std::vector<uint8_t>& value) override {
        if (!ignore_saves) items[key] = value;
    }
    std::optional<std::vector<uint8_t>> answer;
    bool ignore_saves = false;
    std::map<std::string, std::vector<uint8_t>> items;
};

class AccountTest : public EngineFixture {
protected:
    // The record is stamped with the snapshot's wall time and is not deleted. The assertion is
    // fatal only inside this helper: on failure it returns here and the calling test goes on.
    void add_device(const std::string& id) {
        ASSERT_TRUE(change([&](Engine&, Snapshot& s) { s.config.devices.push_back(DeviceRec{id, "Peer", "ios", "PUB", s.now, false}); }).ok());
    }
};

}  // namespace

TEST_F(AccountTest, CreateAccountOnceAndKeepIt) {
    EXPECT_FALSE(engine().has_account());
    EXPECT_EQ(engine().keys().error(), CoreError::no_account());
    ASSERT_TRUE(engine().create_account().ok());
    EXPECT_TRUE(engine().has_account());
    auto id = read_doc<LocalDoc>("local.json").account_id;
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u);
    auto key = secrets->load(Engine::kAccountKeyItem);
    ASSERT_TRUE(key && key->size() == 32);

    // A second call succeeds without doing anything: the id and the key must both equal the values
    // taken before it, so a repeated call cannot replace a key already in use.
    ASSERT_TRUE(engine().create_account().ok());
    EXPECT_EQ(read_doc<LocalDoc>("local.json").account_id, id);
    EXPECT_EQ(secrets->load(Engine::kAccountKeyItem), key);
    EXPECT_EQ(engine().account_key()->view().size(), 32u);
    // This three-iterator form reads as many bytes from the engine's key as the stored key holds,
    // 32 here, which is why the view's length is checked first.
    EXPECT_TRUE(std::equal(key->begin(), key->end(), engine().account_key()->data()));
    EXPECT_TRUE(transport->blobs.empty()) << "creating the account changes only local.json";
}

TEST_F(AccountTest, SecretStoreThatDoesNotPersistRefusesTheAccount) {
    auto lying = std::make_shared<LyingSecretStore>();
    secrets.reset();
    // Saves dropped; saves kept but another value read back (a wrong length counts as none).
    for (int variant = 0; variant < 2; ++variant) {
        test::TempDir d;
        // Both variants share one store object, so its items, save switch and answer are reset
        // before each core is built. Otherwise the second round could find state from the first.
        lying->items.clear();
        lying->ignore_saves = variant == 0;
        lying->answer.reset();
        auto c = KivoCore::with_parts(d.str(), "x", Platform::Linux, lying, clock, transport);
        ASSERT_TRUE(c.ok());
        // The answer is set only after the core is built, so construction still meets an honest,
        // empty store. During create_account the save is then accepted, but the read-back yields
        // 31 bytes instead of 32 and is treated as missing.
        if (variant == 1) lying->answer = std::vector<uint8_t>(31, 7);
        auto r = c.value()->engine().create_account();
        ASSERT_FALSE(r.ok()) << variant;
        EXPECT_EQ(r.error(), CoreError::storage("secret store did not persist the account key"));
        auto local = c.value()->engine().store().read<LocalDoc>("local.json");
        // The refusal must leave no account id in local.json. An id without a persisted key would
        // be an account that cannot be opened again after a restart.
        EXPECT_FALSE((*local)->account_id);
    }
}

// A 32-byte key in the store with no account id in local.json is kept rather than overwritten;
// only the id is new. Leaving an account does not lead here, because it replaces the key with an
// empty value.
TEST_F(AccountTest, LeftoverKeyIsReusedUnderANewAccountId) {
    secrets->save(Engine::kAccountKeyItem, std::vector<uint8_t>(32, 9));
    ASSERT_TRUE(engine().create_account().ok());
    EXPECT_EQ(*secrets->load(Engine::kAccountKeyItem), std::vector<uint8_t>(32, 9));
    EXPECT_TRUE(read_doc<LocalDoc>("local.json").account_id);
}

TEST_F(AccountTest, LeaveAccountResetsEverythingButTheDevice) {
    ASSERT_TRUE(engine().create_account().ok());
    // This puts the public signing key into the device record, which the check after leaving needs
    // in order to show that it survives.
    ASSERT_TRUE(engine().ensure_identity().ok());
    add_device("peer");
    add_active_profile("p1", 30);
    clock->advance(1800);  // the maximum is reached: it no longer blocks
    auto before_config = read_doc<ConfigDoc>("config.json");
    auto before_state = read_doc<StateDoc>("state.json");
    std::string account = *read_doc<LocalDoc>("local.json").account_id;
    // The count is taken after the setup changes, so the later comparison shows that leaving
    // notifies the observer exactly once, although it rewrites several documents.
    int calls = observer->calls;

    ASSERT_TRUE(engine().leave_account().ok());
    EXPECT_FALSE(engine().has_account());
    EXPECT_EQ(engine().keys().error(), CoreError::no_account());
    auto config = read_doc<ConfigDoc>("config.json");
    // Leaving empties the documents but counts their versions on from the old ones instead of
    // starting again.
    EXPECT_EQ(config.version, before_config.version + 1);
    ASSERT_EQ(config.devices.size(), 1u);
    EXPECT_EQ(config.devices[0].id, engine().device_id());
    EXPECT_TRUE(config.devices[0].sign_pub) << "the signing key stays";
    EXPECT_TRUE(config.profiles.empty());
    auto state = read_doc<StateDoc>("state.json");
    EXPECT_EQ(state.version, before_state.version + 1);
    EXPECT_TRUE(state.profiles.empty());
    EXPECT_TRUE(events().empty());
    // The whole local document must equal a newly made one for the same device id, so the account
    // id and anything else kept there during the old account is gone.
    EXPECT_EQ(read_doc<LocalDoc>("local.json"), LocalDoc::make(engine().device_id()));
    // The key is cleared by saving an empty value over it, so a load gives an empty vector and not
    // nullopt.
    EXPECT_EQ(secrets->load(Engine::kAccountKeyItem), std::vector<uint8_t>{});
    EXPECT_EQ(observer->calls, calls + 1);

    ASSERT_TRUE(engine().create_account().ok());
    EXPECT_NE(*read_doc<LocalDoc>("local.json").account_id, account);
}

TEST_F(AccountTest, LockedProfileBlocksLeavingAndRemovingEvenAfterAWallClockJump) {
    ASSERT_TRUE(engine().create_account().ok());
    add_device("peer");
    add_active_profile("p1", 120);
    ASSERT_TRUE(change([](Engine&, Snapshot& s) {
        // The peer joins the running profile, so removing it would take a device out of an active
        // block.
        s.config.profiles[0].device_ids.push_back("peer");
        auto& rec = Engine::emerg(s, "p1", s.state.profiles.at("p1").changed_at);
        rec.paused_until = s.at + 600;  // a running pause does not unlock
    }).ok());
    // Only the wall clock moves, by a whole day against a maximum of 120 minutes. Trusted time
    // stays where it was, so the profile still counts as locked.
    clock->jump_wall(86400);
    EXPECT_EQ(engine().leave_account().error(), CoreError::profile_active());
    EXPECT_EQ(engine().remove_device("peer").error(), CoreError::profile_active());
    EXPECT_TRUE(engine().has_account());
    // Here real time passes on both clocks: 120 * 60 = 7200 seconds reach the maximum. The removal
    // comes before the leave because leaving drops the other devices from the config.
    clock->advance(120 * 60);
    EXPECT_TRUE(engine().remove_device("peer").ok());
    EXPECT_TRUE(engine().leave_account().ok());
}

TEST_F(AccountTest, StoreThatKeepsTheOldKeyFailsTheLeave) {
    auto lying = std::make_shared<LyingSecretStore>();
    test::TempDir d;
    auto c = KivoCore::with_parts(d.str(), "x", Platform::Linux, lying, clock, transport);
    ASSERT_TRUE(c.ok());
    Engine& e = c.value()->engine();
    ASSERT_TRUE(e.create_account().ok());
    // The key was saved honestly, and only now are saves ignored. The empty value written by the
    // leave is lost, the read-back still finds the old key, and the leave must report that.
    lying->ignore_saves = true;
    EXPECT_EQ(e.leave_account().error(), CoreError::storage("secret store did not clear the account key"));
}

TEST_F(AccountTest, RemoveDeviceRules) {
    EXPECT_EQ(engine().remove_device(engine().device_id()).error(), CoreError::invalid_input("cannot remove this device"));
    EXPECT_EQ(engine().remove_device("nobody").error(), CoreError::not_found());
    add_device("peer");
    ASSERT_TRUE(change([](Engine&, Snapshot& s) {
        ProfileRec p;
        p.id = "only-peer";
        p.device_ids = {"peer"};
        p.per_device["peer"].apps = {"x"};
        s.config.profiles.push_back(p);
        // The copy differs only in its id and deleted flag, so any difference in the result comes
        // from the tombstone rule.
        ProfileRec dead = p;
        dead.id = "dead";
        dead.deleted = true;
        s.config.profiles.push_back(dead);
    }).ok());
    // Ten seconds pass so that updated_at can tell records touched by the removal from records
    // that kept their creation time.
    clock->advance(10);
    ASSERT_TRUE(engine().remove_device("peer").ok());
    auto config = read_doc<ConfigDoc>("config.json");
    const ProfileRec* p = config.profile("only-peer");
    ASSERT_TRUE(p);
    // A live profile that would lose its last device falls back to this one instead of keeping an
    // empty device list.
    EXPECT_EQ(p->device_ids, std::vector<std::string>{engine().device_id()});
    EXPECT_TRUE(p->per_device.empty());
    EXPECT_EQ(p->updated_at, test::kT0 + 10);
    EXPECT_EQ(config.profiles[1].device_ids, std::vector<std::string>{"peer"}) << "tombstones stay as they are";
    const DeviceRec& peer = config.devices[1];
    // The removed device stays in the list as a tombstone without its public key. A second removal
    // treats that tombstone as unknown and returns not_found.
    EXPECT_TRUE(peer.deleted);
    EXPECT_FALSE(peer.sign_pub);
    EXPECT_EQ(peer.updated_at, test::kT0 + 10);
    EXPECT_EQ(engine().remove_device("peer").error(), CoreError::not_found());
}

TEST_F(AccountTest, SigningKeyIsMadeOnceAndPublishedInTheDeviceRecord) {
    auto k1 = engine().sign_key();
    ASSERT_TRUE(k1.ok());
    auto seed = secrets->load(Engine::kSignKeyItem);
    ASSERT_TRUE(seed && seed->size() == 32);
    ASSERT_TRUE(engine().ensure_identity().ok());
    EXPECT_EQ(read_doc<ConfigDoc>("config.json").device(engine().device_id())->sign_pub, k1->public_b64());

    // A fresh engine on the same directory and store reads the same key.
    auto again = make_core("Test Device");
    EXPECT_EQ(again->engine().sign_key()->public_b64(), k1->public_b64());

    // A peer removed this device: ensuring the identity brings the record back.
    ASSERT_TRUE(change([](Engine& e, Snapshot& s) {
        // These are the same two changes remove_device makes to a record: the deleted flag is set
        // and the public key dropped.
        for (auto& d : s.config.devices)
            if (d.id == e.device_id()) {
                d.deleted = true;
                d.sign_pub.reset();
            }
    }).ok());
    ASSERT_TRUE(engine().ensure_identity().ok());
    auto self = read_doc<ConfigDoc>("config.json").devices[0];
    EXPECT_FALSE(self.deleted);
    // The record gets back the same public key as before, since the seed in the secret store was
    // not touched by the removal.
    EXPECT_EQ(self.sign_pub, k1->public_b64());
}

TEST_F(AccountTest, DeviceKeyThatDoesNotPersistIsAnError) {
    // As with the account key, the new seed is read back after saving, so a store that silently
    // loses it gives an error instead of a key that changes at the next start.
    secrets->persist = false;
    EXPECT_EQ(engine().sign_key().error(), CoreError::storage("secret store did not persist the device key"));
}

TEST_F(AccountTest, ChangesOfAnAccountArePublishedSealed) {
    ASSERT_TRUE(engine().create_account().ok());
    add_active_profile("p1");
    // Creating the account publishes nothing, so both blobs come from adding the profile: the
    // config first, then the state.
    ASSERT_EQ(transport->blobs.size(), 2u);
    auto account = *read_doc<LocalDoc>("local.json").account_id;
    auto config = read_doc<ConfigDoc>("config.json");
    const SealedBlob& blob = transport->blobs[0];
    EXPECT_EQ(blob.kind, BlobKind::Config);
    EXPECT_EQ(blob.version, config.version);
    // Opening takes the account id, the document kind and the version along with the key. The
    // plaintext is then compared byte for byte with the serialised local document.
    auto opened = crypto::decrypt_blob(engine().keys()->enc_key, account, "config", blob.version, blob.data);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(std::string(opened->begin(), opened->end()), doc_bytes(config));
    EXPECT_EQ(transport->blobs[1].kind, BlobKind::State);
}
