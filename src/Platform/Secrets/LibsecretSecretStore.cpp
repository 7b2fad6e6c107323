#include "Platform/Secrets/LibsecretSecretStore.h"

#include <libsecret/secret.h>
#include <memory>
#include <string>

namespace Platform {

namespace {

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

SecretStoreStatus statusFrom(GError* raw) {
    ErrorPtr error(raw);
    if (!error) {
        return SecretStoreStatus::success();
    }
    return SecretStoreStatus::failure(error->code, error->message ? error->message : "");
}

ValuePtr lookup(const std::string& service, const std::string& account, SecretStoreStatus& status) {
    GError* error = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                      "account", account.c_str(), nullptr));
    status = statusFrom(error);
    return value;
}

SecretStoreStatus store(const std::string& service, const std::string& account,
                        const std::vector<std::uint8_t>& data) {
    std::string label = service + "/" + account;
    ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                    static_cast<gssize>(data.size()), "application/octet-stream"));
    GError* error = nullptr;
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                      nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                                      nullptr);
    return statusFrom(error);
}

} // namespace

LibsecretSecretStore& LibsecretSecretStore::shared() {
    static LibsecretSecretStore instance;
    return instance;
}

SecretReadResult LibsecretSecretStore::read(std::string_view service, std::string_view account) {
    SecretReadResult result;
    ValuePtr value = lookup(std::string(service), std::string(account), result.status);
    if (result.status.kind != SecretStoreStatus::Kind::success) {
        return result;
    }
    if (!value) {
        result.status = SecretStoreStatus::notFound();
        return result;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!bytes) {
        return result; // success without data
    }
    result.data = std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes),
                                            reinterpret_cast<const std::uint8_t*>(bytes) + length);
    return result;
}

SecretStoreStatus LibsecretSecretStore::update(std::string_view service, std::string_view account,
                                               const std::vector<std::uint8_t>& data) {
    const std::string serviceText(service), accountText(account);
    std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attributes(
        secret_attributes_build(schema(), "service", serviceText.c_str(), "account", accountText.c_str(),
                                nullptr),
        &g_hash_table_unref);
    GError* error = nullptr;
    GList* found = secret_service_search_sync(
        nullptr, schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &error);
    std::unique_ptr<GList, void (*)(GList*)> items(
        found, [](GList* list) { g_list_free_full(list, g_object_unref); });
    if (SecretStoreStatus status = statusFrom(error); status.kind != SecretStoreStatus::Kind::success) {
        return status;
    }
    if (!items) {
        return SecretStoreStatus::notFound();
    }
    // Every matching item gets the new secret in place: an item written by another tool may lack
    // our schema attribute, and storing anew would leave two items that disagree.
    ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                    static_cast<gssize>(data.size()), "application/octet-stream"));
    for (GList* item = items.get(); item != nullptr; item = item->next) {
        GError* setError = nullptr;
        secret_item_set_secret_sync(SECRET_ITEM(item->data), value.get(), nullptr, &setError);
        if (SecretStoreStatus status = statusFrom(setError);
            status.kind != SecretStoreStatus::Kind::success) {
            return status;
        }
    }
    return SecretStoreStatus::success();
}

SecretStoreStatus LibsecretSecretStore::add(std::string_view service, std::string_view account,
                                            const std::vector<std::uint8_t>& data) {
    return store(std::string(service), std::string(account), data);
}

SecretStoreStatus LibsecretSecretStore::remove(std::string_view service, std::string_view account) {
    GError* error = nullptr;
    gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "service", std::string(service).c_str(),
                                   "account", std::string(account).c_str(), nullptr);
    SecretStoreStatus status = statusFrom(error);
    if (status.kind == SecretStoreStatus::Kind::success && !removed) {
        return SecretStoreStatus::notFound();
    }
    return status;
}

} // namespace Platform
