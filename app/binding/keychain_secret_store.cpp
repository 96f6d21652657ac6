#include "keychain_secret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace kivo::app {

namespace {

// Owners for the GLib objects of one operation.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

constexpr const char* kContentType = "application/octet-stream";

// A fresh connection to the Secret Service for one operation, or none when no service answers. The
// store keeps no state between operations, so a keyring daemon that restarts is simply found again.
GObjectPtr<SecretService> openService() {
    GError* error = nullptr;
    // The session bus connection is shared by the whole process. By default GLib ends the process
    // when that connection closes; a keyring that goes away must only make secrets unavailable.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);

    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) {
        g_clear_error(&error);
        return nullptr;
    }
    return GObjectPtr<SecretService>(service);
}

// Exactly the two attributes that name an item; nothing else is set or matched.
Attributes itemAttributes(const std::string& service, const std::string& account) {
    // The table borrows the strings, which outlive it.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return Attributes(table);
}

// Every item with the attributes, locked ones included; never prompts to unlock. None on failure.
std::optional<ItemList> findItems(SecretService* service, GHashTable* attributes, bool loadSecrets) {
    GError* error = nullptr;
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                      (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
    GList* items = secret_service_search_sync(service, nullptr, attributes, flags, nullptr, &error);
    if (error != nullptr) {
        g_clear_error(&error);
        g_list_free_full(items, g_object_unref);
        return std::nullopt;
    }
    return ItemList(items);
}

}  // namespace

std::optional<Bytes> KeychainSecretStore::load(const std::string& key) {
    GObjectPtr<SecretService> service = openService();
    if (!service) return std::nullopt;
    const Attributes attributes = itemAttributes(service_, key);
    std::optional<ItemList> items = findItems(service.get(), attributes.get(), true);
    if (!items) return std::nullopt;
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) continue;
        Value value(secret_item_get_secret(item));
        if (!value) continue;
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        if (data == nullptr) return Bytes{};
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        return Bytes(bytes, bytes + length);
    }
    return std::nullopt;
}

void KeychainSecretStore::save(const std::string& key, const Bytes& value) {
    GObjectPtr<SecretService> service = openService();
    if (!service) return;
    const Attributes attributes = itemAttributes(service_, key);
    std::optional<ItemList> items = findItems(service.get(), attributes.get(), false);
    if (!items) return;

    // secret_value_new copies the bytes; a zero length is a real, empty value.
    static const char kNothing = 0;
    Value secret(secret_value_new(value.empty() ? &kNothing : reinterpret_cast<const gchar*>(value.data()),
                                  static_cast<gssize>(value.size()), kContentType));

    if (items->get() != nullptr) {
        // The secret exists. Replace it only where every copy can be read: a locked item may hold
        // the key that this device's pairings depend on.
        for (GList* node = items->get(); node != nullptr; node = node->next) {
            if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) return;
        }
        for (GList* node = items->get(); node != nullptr; node = node->next) {
            GError* error = nullptr;
            if (!secret_item_set_secret_sync(static_cast<SecretItem*>(node->data), secret.get(), nullptr, &error)) {
                g_clear_error(&error);
                return;
            }
        }
        return;
    }

    GError* error = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                             SECRET_COLLECTION_NONE, nullptr, &error));
    if (!collection) {
        g_clear_error(&error);
        return;
    }
    // Creating in a locked collection would need an unlock prompt; write nothing instead.
    if (secret_collection_get_locked(collection.get())) return;
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), nullptr, attributes.get(), service_.c_str(),
                                                        secret.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
    g_clear_error(&error);
}

}  // namespace kivo::app
