#include "Platform/Desktop/DesktopSwitch.h"

#include <gio/gio.h>
// The in-memory store is part of the backend interface, which GIO hides unless asked for.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <utility>

namespace obrisk {

struct DesktopSwitch::Handle {
    GSettings* settings = nullptr;
    std::string key;
    gulong signal = 0;
    std::function<void()> changed;

    ~Handle() {
        if (signal != 0) {
            g_signal_handler_disconnect(settings, signal);
        }
        if (settings != nullptr) {
            g_object_unref(settings);
        }
    }
};

namespace desktopSwitchDetail {

// The schema when it is installed and holds a boolean `key`; GSettings aborts on anything else.
GSettingsSchema* lookUp(const std::string& schema, const std::string& key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) {
        return nullptr;
    }
    GSettingsSchema* found = g_settings_schema_source_lookup(source, schema.c_str(), TRUE);
    if (found == nullptr) {
        return nullptr;
    }
    if (!g_settings_schema_has_key(found, key.c_str())) {
        g_settings_schema_unref(found);
        return nullptr;
    }
    GSettingsSchemaKey* described = g_settings_schema_get_key(found, key.c_str());
    const bool boolean =
        g_variant_type_equal(g_settings_schema_key_get_value_type(described), G_VARIANT_TYPE_BOOLEAN);
    g_settings_schema_key_unref(described);
    if (!boolean) {
        g_settings_schema_unref(found);
        return nullptr;
    }
    return found;
}

void told(GSettings*, gchar*, gpointer data) {
    auto* handle = static_cast<DesktopSwitch::Handle*>(data);
    if (handle->changed) {
        handle->changed();
    }
}

} // namespace desktopSwitchDetail

namespace {

std::unique_ptr<DesktopSwitch::Handle> made(const std::string& schema, const std::string& key,
                                            GSettingsBackend* backend) {
    GSettingsSchema* found = desktopSwitchDetail::lookUp(schema, key);
    if (found == nullptr) {
        return nullptr;
    }
    auto handle = std::make_unique<DesktopSwitch::Handle>();
    handle->settings = g_settings_new_full(found, backend, nullptr);
    g_settings_schema_unref(found);
    handle->key = key;
    const std::string detailed = "changed::" + key;
    handle->signal = g_signal_connect(handle->settings, detailed.c_str(),
                                      G_CALLBACK(desktopSwitchDetail::told), handle.get());
    // GSettings tells of a change only once the key has been read.
    g_variant_unref(g_settings_get_value(handle->settings, key.c_str()));
    return handle;
}

} // namespace

std::unique_ptr<DesktopSwitch> DesktopSwitch::open(const std::string& schema, const std::string& key) {
    std::unique_ptr<Handle> handle = made(schema, key, nullptr);
    return handle ? std::unique_ptr<DesktopSwitch>(new DesktopSwitch(std::move(handle))) : nullptr;
}

std::unique_ptr<DesktopSwitch> DesktopSwitch::inMemory(const std::string& schema, const std::string& key) {
    GSettingsBackend* backend = g_memory_settings_backend_new();
    std::unique_ptr<Handle> handle = made(schema, key, backend);
    g_object_unref(backend);
    return handle ? std::unique_ptr<DesktopSwitch>(new DesktopSwitch(std::move(handle))) : nullptr;
}

DesktopSwitch::DesktopSwitch(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) { }

DesktopSwitch::~DesktopSwitch() = default;

bool DesktopSwitch::value() const {
    return g_settings_get_boolean(handle_->settings, handle_->key.c_str()) != FALSE;
}

std::optional<bool> DesktopSwitch::userValue() const {
    GVariant* set = g_settings_get_user_value(handle_->settings, handle_->key.c_str());
    if (set == nullptr) {
        return std::nullopt;
    }
    const bool on = g_variant_get_boolean(set) != FALSE;
    g_variant_unref(set);
    return on;
}

void DesktopSwitch::set(bool value) {
    g_settings_set_boolean(handle_->settings, handle_->key.c_str(), value ? TRUE : FALSE);
}

void DesktopSwitch::reset() {
    g_settings_reset(handle_->settings, handle_->key.c_str());
}

void DesktopSwitch::onChange(std::function<void()> changed) {
    handle_->changed = std::move(changed);
}

} // namespace obrisk
