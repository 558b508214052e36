#include "Platform/SecretStore/LibSecretStore.h"

#include "Runtime/Log.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace obrisk {

namespace libSecretStoreDetail {

// Items are found by these two attributes; the schema name is stored with them as well, so items
// another program filed under the same attribute names stay apart.
const SecretSchema& schema() {
    static const SecretSchema value = {
        "local.obrisk.devices.Secret",
        SECRET_SCHEMA_NONE,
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
    return value;
}

struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// What went wrong, for the log: never the value, only the service's own message.
void note(const char* operation, GError* error) {
    if (error != nullptr) {
        logMessage(LogLevel::notice, "secrets", std::string(operation) + " refused: " + error->message);
    }
}

// Attribute tables hold views of the caller's strings for the length of one call.
struct Attributes {
    Attributes(const std::string& service, const std::string* account) {
        table = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        if (account != nullptr) {
            g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account->c_str()));
        }
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table;
};

// GIO finds a session bus by its address, then by the runtime folder's socket, and without either
// launches a bus of its own for the X display, which outlives the process. A store without a named
// bus refuses instead.
bool sessionBusNamed() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    return runtime != nullptr && *runtime != '\0' &&
           std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

} // namespace libSecretStoreDetail

LibSecretStore::LibSecretStore(std::string service) : service_(std::move(service)) { }

std::optional<SecretStore::Bytes> LibSecretStore::read(std::string_view account) {
    if (!libSecretStoreDetail::sessionBusNamed()) {
        return std::nullopt;
    }
    const std::string name(account);
    libSecretStoreDetail::Attributes attributes(service_, &name);
    GError* raw = nullptr;
    SecretValue* value =
        secret_password_lookupv_binary_sync(&libSecretStoreDetail::schema(), attributes.table, nullptr, &raw);
    const libSecretStoreDetail::Error error(raw);
    libSecretStoreDetail::note("read", error.get());
    if (value == nullptr) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(data),
                reinterpret_cast<const std::uint8_t*>(data) + length);
    secret_value_unref(value);
    return bytes;
}

bool LibSecretStore::write(std::span<const std::uint8_t> value, std::string_view account) {
    if (!libSecretStoreDetail::sessionBusNamed()) {
        return false;
    }
    const std::string name(account);
    libSecretStoreDetail::Attributes attributes(service_, &name);
    SecretValue* secret = secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                                           static_cast<gssize>(value.size()), "application/octet-stream");
    const std::string label = service_ + " (" + name + ")";
    GError* raw = nullptr;
    // Storing replaces the value of an item with the same attributes in place, else adds one.
    const gboolean stored =
        secret_password_storev_binary_sync(&libSecretStoreDetail::schema(), attributes.table,
                                           SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &raw);
    secret_value_unref(secret);
    const libSecretStoreDetail::Error error(raw);
    libSecretStoreDetail::note("write", error.get());
    return stored != FALSE && error == nullptr;
}

bool LibSecretStore::remove(std::string_view account) {
    if (!libSecretStoreDetail::sessionBusNamed()) {
        return false;
    }
    const std::string name(account);
    libSecretStoreDetail::Attributes attributes(service_, &name);
    GError* raw = nullptr;
    // False with no error means there was nothing to remove, which is what the caller wanted.
    secret_password_clearv_sync(&libSecretStoreDetail::schema(), attributes.table, nullptr, &raw);
    const libSecretStoreDetail::Error error(raw);
    libSecretStoreDetail::note("remove", error.get());
    return error == nullptr;
}

std::vector<std::string> LibSecretStore::accounts() {
    if (!libSecretStoreDetail::sessionBusNamed()) {
        return {};
    }
    libSecretStoreDetail::Attributes attributes(service_, nullptr);
    GError* raw = nullptr;
    GList* found = secret_password_searchv_sync(&libSecretStoreDetail::schema(), attributes.table,
                                                SECRET_SEARCH_ALL, nullptr, &raw);
    const libSecretStoreDetail::Error error(raw);
    libSecretStoreDetail::note("list", error.get());
    std::vector<std::string> names;
    for (GList* item = found; item != nullptr; item = item->next) {
        GHashTable* itemAttributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
        if (itemAttributes == nullptr) {
            continue;
        }
        const auto* account = static_cast<const char*>(g_hash_table_lookup(itemAttributes, "account"));
        if (account != nullptr) {
            names.emplace_back(account);
        }
        g_hash_table_unref(itemAttributes);
    }
    g_list_free_full(found, g_object_unref);
    return names;
}

} // namespace obrisk
