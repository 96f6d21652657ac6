// KeychainSecretStore against a real gnome-keyring. Each test process re-runs itself under
// scripts/with-keyring.sh, which gives it a private session bus and an unlocked keyring of its own;
// a test skips (with the reason) only where that keyring cannot start.

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keychain_secret_store.h"

namespace kivo::app {
namespace {

// Only the private keyring that scripts/with-keyring.sh started: these tests lock and replace the
// keyring daemon, which must never happen to a real user's keyring.
bool keyringReady() {
    const char* state = std::getenv("KIVO_KEYRING");
    const char* home = std::getenv("HOME");
    return state != nullptr && std::strcmp(state, "ready") == 0 && home != nullptr &&
           std::strstr(home, "/kivo-keyring.") != nullptr;
}

std::string unavailableReason() {
    const char* reason = std::getenv("KIVO_KEYRING_REASON");
    if (reason != nullptr) return reason;
    return "this process does not run under scripts/with-keyring.sh";
}

// Direct views of the keyring, to see what the store did.
struct Keyring {
    static SecretService* service() {
        GError* error = nullptr;
        SecretService* s = secret_service_get_sync(
            static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr,
            &error);
        if (error != nullptr) {
            ADD_FAILURE() << "no Secret Service: " << error->message;
            g_error_free(error);
        }
        return s;
    }

    // The items carrying both attributes, locked ones included.
    static std::vector<GHashTable*> itemAttributes(const std::string& serviceName, const std::string& account) {
        SecretService* s = service();
        GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(query, const_cast<char*>("service"), const_cast<char*>(serviceName.c_str()));
        g_hash_table_insert(query, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
        GError* error = nullptr;
        GList* items = secret_service_search_sync(s, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(query);
        if (error != nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        std::vector<GHashTable*> out;
        for (GList* n = items; n != nullptr; n = n->next)
            out.push_back(secret_item_get_attributes(SECRET_ITEM(n->data)));
        g_list_free_full(items, g_object_unref);
        g_object_unref(s);
        return out;
    }

    static std::size_t count(const std::string& serviceName, const std::string& account) {
        auto attributes = itemAttributes(serviceName, account);
        for (GHashTable* t : attributes) g_hash_table_unref(t);
        return attributes.size();
    }

    static void lockDefaultCollection() {
        SecretService* s = service();
        GError* error = nullptr;
        SecretCollection* collection =
            secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
        GList* objects = g_list_append(nullptr, collection);
        secret_service_lock_sync(s, objects, nullptr, nullptr, &error);
        g_list_free(objects);
        ASSERT_EQ(error, nullptr) << error->message;
        g_object_unref(collection);
        g_object_unref(s);
    }

    // A new daemon takes over and unlocks the keyring from what it finds on disk.
    static void restartUnlocked() {
        FILE* daemon = popen("gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1", "w");
        ASSERT_NE(daemon, nullptr);
        std::fputs("\n", daemon);
        ASSERT_EQ(pclose(daemon), 0);
    }
};

class KeychainSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!keyringReady())
            GTEST_SKIP() << "no Secret Service could be started for this test: " << unavailableReason();
    }
};

const Bytes kKey32 = {0x00, 0x01, 0x00, 0xFF, 0x10, 0x00, 0x00, 0x7F, 0x80, 0x00, 0xAB, 0xCD, 0x00, 0x00, 0x00, 0x01,
                      0xFE, 0x00, 0x33, 0x00, 0x44, 0x55, 0x00, 0x00, 0x66, 0x00, 0x77, 0x88, 0x99, 0x00, 0xAA, 0x00};

TEST_F(KeychainSecretStoreTest, RoundTripOfABinaryKeyWithNulBytes) {
    KeychainSecretStore store("kivo.core");
    EXPECT_EQ(store.load("kivo.account_key.v1"), std::nullopt);
    store.save("kivo.account_key.v1", kKey32);
    EXPECT_EQ(store.load("kivo.account_key.v1"), kKey32);
    // The store keeps nothing itself: another one with the same service finds the item.
    EXPECT_EQ(KeychainSecretStore("kivo.core").load("kivo.account_key.v1"), kKey32);

    // The item carries exactly the two naming attributes (besides the item type that gnome-keyring
    // itself may report as "xdg:schema").
    auto attributes = Keyring::itemAttributes("kivo.core", "kivo.account_key.v1");
    ASSERT_EQ(attributes.size(), 1u);
    g_hash_table_remove(attributes[0], "xdg:schema");
    EXPECT_EQ(g_hash_table_size(attributes[0]), 2u);
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attributes[0], "service")), "kivo.core");
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attributes[0], "account")), "kivo.account_key.v1");
    g_hash_table_unref(attributes[0]);
}

TEST_F(KeychainSecretStoreTest, AnEmptyValueIsDistinctFromNone) {
    KeychainSecretStore store("kivo.empty");
    EXPECT_EQ(store.load("kivo.device_sign_key.v1"), std::nullopt);
    store.save("kivo.account_key.v1", {});
    const std::optional<Bytes> empty = store.load("kivo.account_key.v1");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST_F(KeychainSecretStoreTest, ASecondSaveReplacesTheValueAndLeavesOneItem) {
    KeychainSecretStore store("kivo.replace");
    store.save("kivo.account_key.v1", kKey32);
    store.save("kivo.account_key.v1", {});  // leaving an account
    EXPECT_EQ(store.load("kivo.account_key.v1"), Bytes{});
    store.save("kivo.account_key.v1", {1, 2, 3});
    EXPECT_EQ(store.load("kivo.account_key.v1"), (Bytes{1, 2, 3}));
    EXPECT_EQ(Keyring::count("kivo.replace", "kivo.account_key.v1"), 1u);
}

TEST_F(KeychainSecretStoreTest, TwoServicesKeepSeparateItems) {
    KeychainSecretStore first("kivo.first");
    KeychainSecretStore second("kivo.second");
    first.save("kivo.account_key.v1", {1});
    EXPECT_EQ(second.load("kivo.account_key.v1"), std::nullopt);
    second.save("kivo.account_key.v1", {2});
    EXPECT_EQ(first.load("kivo.account_key.v1"), Bytes{1});
    EXPECT_EQ(second.load("kivo.account_key.v1"), Bytes{2});
    EXPECT_EQ(Keyring::count("kivo.first", "kivo.account_key.v1"), 1u);
}

TEST_F(KeychainSecretStoreTest, ALockedKeyringNeitherReadsNorOverwrites) {
    KeychainSecretStore store("kivo.locked");
    store.save("kivo.device_sign_key.v1", kKey32);
    ASSERT_EQ(store.load("kivo.device_sign_key.v1"), kKey32);

    ASSERT_NO_FATAL_FAILURE(Keyring::lockDefaultCollection());
    EXPECT_EQ(store.load("kivo.device_sign_key.v1"), std::nullopt);
    // What a core would do after a failed load: generate a new key and save it. Neither save may
    // reach the keyring, and no item may appear elsewhere.
    store.save("kivo.device_sign_key.v1", Bytes(32, 0x5A));
    store.save("kivo.account_key.v1", Bytes(32, 0x6B));
    EXPECT_EQ(Keyring::count("kivo.locked", "kivo.device_sign_key.v1"), 1u);
    EXPECT_EQ(Keyring::count("kivo.locked", "kivo.account_key.v1"), 0u);

    // Unlocked again, the keyring still holds the original key.
    ASSERT_NO_FATAL_FAILURE(Keyring::restartUnlocked());
    std::optional<Bytes> loaded;
    for (int attempt = 0; attempt < 100 && !loaded; ++attempt) {
        loaded = store.load("kivo.device_sign_key.v1");
        if (!loaded) usleep(50 * 1000);
    }
    EXPECT_EQ(loaded, kKey32);
    EXPECT_EQ(store.load("kivo.account_key.v1"), std::nullopt);
}

// Without any session bus the store reads none and writes nothing, and the process carries on.
TEST(KeychainSecretStoreWithoutService, LoadsNoneAndSavesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivo-test-bus", 1);
            unsetenv("DISPLAY");
            KeychainSecretStore store("kivo.core");
            store.save("kivo.account_key.v1", kKey32);
            std::exit(store.load("kivo.account_key.v1").has_value() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kivo::app

// Re-runs this program under the keyring wrapper unless it already runs there, or only lists its
// tests.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (!listing && std::getenv("KIVO_KEYRING") == nullptr) {
        char self[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0 && access(KIVO_WITH_KEYRING, X_OK) == 0) {
            self[n] = '\0';
            std::vector<char*> args{const_cast<char*>(KIVO_WITH_KEYRING), self};
            for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
            args.push_back(nullptr);
            execv(KIVO_WITH_KEYRING, args.data());
        }
        setenv("KIVO_KEYRING", "unavailable", 1);
        setenv("KIVO_KEYRING_REASON", "cannot run " KIVO_WITH_KEYRING, 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
