/*
 * Implements the secret store over libsecret's synchronous API, matching every item by the two
 * string attributes service and account of one fixed schema. read, update and remove all search
 * through findItems. Each treats a search error as that failure, an empty list as itemNotFound,
 * and items still locked after the search as a locked failure. add alone writes, through
 * secret_password_store_binary_sync into the default collection. GLib errors, secret values and
 * item lists are held by unique_ptr deleters, so every early return releases them.
 */
#include "Platform/Secrets/LibsecretSecretStore.h"

#include <libsecret/secret.h>
#include <memory>
#include <string>

namespace Platform {

namespace {

// A function-local static gives every call the same schema object at a stable address. The entry
// with a null name ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema value = {
        "com.vellicor.Vellicor.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME, // items are identified by service and account alone
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// Takes ownership of raw and frees it; a null pointer means the call succeeded. The GLib error
// code becomes the status code.
SecretStoreStatus statusFrom(GError* raw) {
    ErrorPtr error(raw);
    if (!error) {
        return SecretStoreStatus::success();
    }
    return SecretStoreStatus::failure(error->code, error->message ? error->message : "");
}

struct ItemsDeleter {
    // Frees the list and drops the reference held on each item in it.
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemsPtr = std::unique_ptr<GList, ItemsDeleter>;

// Every item of service and account, unlocked first where the store asks the user. An unlock
// prompt the user dismissed leaves the items locked: that is no answer that there is no item.
ItemsPtr findItems(const std::string& service, const std::string& account, SecretSearchFlags extra,
                   SecretStoreStatus& status) {
    // The attribute table needs NUL-terminated strings, which is why callers turn each string_view
    // into a std::string first. The table is unreferenced when this returns.
    std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attributes(
        secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr),
        &g_hash_table_unref);
    GError* error = nullptr;
    // A null list with no error means no item matched. extra lets read load the secrets in the
    // same search.
    ItemsPtr items(secret_service_search_sync(
        nullptr, schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra), nullptr, &error));
    status = statusFrom(error);
    return items;
}

// True only when the list is non-empty and every item in it stayed locked; an empty list answers
// false.
bool allLocked(GList* items) {
    for (GList* item = items; item != nullptr; item = item->next) {
        if (!secret_item_get_locked(SECRET_ITEM(item->data))) {
            return false;
        }
    }
    return items != nullptr;
}

SecretStoreStatus lockedStatus() {
    return SecretStoreStatus::failure(SECRET_ERROR_IS_LOCKED, "The keyring is locked; it was not unlocked.");
}

SecretStoreStatus store(const std::string& service, const std::string& account,
                        const std::vector<std::uint8_t>& data) {
    // The label is only the visible name: service "mail" and account "main" give "mail/main".
    // Lookups go by the attributes, not the label.
    std::string label = service + "/" + account;
    // The size is passed explicitly, so NUL bytes inside the data are kept. The content type marks
    // the data as binary.
    ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                    static_cast<gssize>(data.size()), "application/octet-stream"));
    GError* error = nullptr;
    // The variadic attribute list, the two schema attributes, ends with nullptr.
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                      nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                                      nullptr);
    return statusFrom(error);
}

} // namespace

// One process-wide instance, created on first use.
LibsecretSecretStore& LibsecretSecretStore::shared() {
    static LibsecretSecretStore instance;
    return instance;
}

SecretReadResult LibsecretSecretStore::read(std::string_view service, std::string_view account) {
    SecretReadResult result;
    ItemsPtr items =
        findItems(std::string(service), std::string(account), SECRET_SEARCH_LOAD_SECRETS, result.status);
    // A search failure is returned as it is, with no data.
    if (result.status.kind != SecretStoreStatus::Kind::success) {
        return result;
    }
    if (!items) {
        result.status = SecretStoreStatus::notFound();
        return result;
    }
    for (GList* item = items.get(); item != nullptr; item = item->next) {
        SecretItem* secretItem = SECRET_ITEM(item->data);
        // Locked items are passed over; the first unlocked item with a loaded secret answers the
        // read.
        if (secret_item_get_locked(secretItem)) {
            continue;
        }
        ValuePtr value(secret_item_get_secret(secretItem));
        if (!value) {
            // Its secret was not loaded: the keyring was locked while the search ran. That is no
            // answer that the item holds nothing.
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        // A value whose bytes pointer is null still answers success, with data left absent.
        if (bytes) {
            result.data = std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes),
                                                    reinterpret_cast<const std::uint8_t*>(bytes) + length);
        }
        return result;
    }
    // Reached only when every item was locked or had no loaded secret, so the read reports a
    // locked keyring rather than itemNotFound.
    result.status = lockedStatus();
    return result;
}

SecretStoreStatus LibsecretSecretStore::update(std::string_view service, std::string_view account,
                                               const std::vector<std::uint8_t>& data) {
    SecretStoreStatus status;
    ItemsPtr items = findItems(std::string(service), std::string(account), SECRET_SEARCH_NONE, status);
    if (status.kind != SecretStoreStatus::Kind::success) {
        return status;
    }
    if (!items) {
        return SecretStoreStatus::notFound();
    }
    // The update goes on once at least one item is unlocked.
    if (allLocked(items.get())) {
        return lockedStatus();
    }
    // Every matching item gets the new secret in place: an item written by another tool may lack
    // our schema attribute, and storing anew would leave two items that disagree.
    ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                    static_cast<gssize>(data.size()), "application/octet-stream"));
    // The first item that fails to take the secret returns its status, and later items are not
    // tried.
    for (GList* item = items.get(); item != nullptr; item = item->next) {
        GError* setError = nullptr;
        secret_item_set_secret_sync(SECRET_ITEM(item->data), value.get(), nullptr, &setError);
        if (SecretStoreStatus setStatus = statusFrom(setError);
            setStatus.kind != SecretStoreStatus::Kind::success) {
            return setStatus;
        }
    }
    return SecretStoreStatus::success();
}

SecretStoreStatus LibsecretSecretStore::add(std::string_view service, std::string_view account,
                                            const std::vector<std::uint8_t>& data) {
    // add does no search first, so unlike update and remove it never reports itemNotFound or a
    // locked state of its own.
    return store(std::string(service), std::string(account), data);
}

SecretStoreStatus LibsecretSecretStore::remove(std::string_view service, std::string_view account) {
    // Not secret_password_clear: it passes over locked items and answers that there were none.
    SecretStoreStatus status;
    ItemsPtr items = findItems(std::string(service), std::string(account), SECRET_SEARCH_NONE, status);
    if (status.kind != SecretStoreStatus::Kind::success) {
        return status;
    }
    if (!items) {
        return SecretStoreStatus::notFound();
    }
    for (GList* item = items.get(); item != nullptr; item = item->next) {
        // A locked item stops the loop with a locked failure; items earlier in the list have
        // already been deleted.
        if (secret_item_get_locked(SECRET_ITEM(item->data))) {
            return lockedStatus();
        }
        GError* error = nullptr;
        secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &error);
        if (SecretStoreStatus deleted = statusFrom(error); deleted.kind != SecretStoreStatus::Kind::success) {
            return deleted;
        }
    }
    return SecretStoreStatus::success();
}

} // namespace Platform
