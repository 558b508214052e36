#include "Runtime/Settings.h"

#include "Runtime/FileLock.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Log.h"
#include "Runtime/Paths.h"

#include <map>
#include <mutex>
#include <system_error>
#include <type_traits>

namespace obrisk {

namespace fs = std::filesystem;

namespace {

const Logger logger("settings");

template <class T>
std::optional<T> as(const std::optional<SettingValue>& value) {
    if (!value) {
        return std::nullopt;
    }
    if (auto* typed = std::get_if<T>(&*value)) {
        return *typed;
    }
    return std::nullopt;
}

JSONValue settingJSON(const SettingValue& value) {
    return std::visit(
        [](const auto& held) -> JSONValue {
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::vector<std::string>>) {
                JSONArray items;
                items.reserve(held.size());
                for (const auto& item : held) {
                    items.emplace_back(item);
                }
                return JSONValue(std::move(items));
            } else {
                return JSONValue(held);
            }
        },
        value);
}

std::optional<SettingValue> settingFromJSON(const JSONValue& json) {
    switch (json.kind()) {
    case JSONValue::Kind::boolean:
        return SettingValue(*json.asBool());
    case JSONValue::Kind::integer:
        return SettingValue(*json.asInt());
    case JSONValue::Kind::floating:
        return SettingValue(*json.asDouble());
    case JSONValue::Kind::string:
        return SettingValue(*json.asString());
    case JSONValue::Kind::array: {
        std::vector<std::string> items;
        for (const auto& item : *json.asArray()) {
            if (!item.asString()) {
                return std::nullopt;
            }
            items.push_back(*item.asString());
        }
        return SettingValue(std::move(items));
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<bool> Settings::boolean(std::string_view key) const {
    return as<bool>(value(key));
}
std::optional<std::int64_t> Settings::integer(std::string_view key) const {
    return as<std::int64_t>(value(key));
}
std::optional<std::string> Settings::string(std::string_view key) const {
    return as<std::string>(value(key));
}
std::optional<std::vector<std::string>> Settings::strings(std::string_view key) const {
    return as<std::vector<std::string>>(value(key));
}
std::optional<double> Settings::number(std::string_view key) const {
    auto held = value(key);
    if (auto integral = as<std::int64_t>(held)) {
        return static_cast<double>(*integral);
    }
    return as<double>(held);
}

// ---- MemorySettings

struct MemorySettings::State {
    mutable std::mutex mutex;
    std::map<std::string, SettingValue, std::less<>> values;
};

MemorySettings::MemorySettings() : state_(std::make_unique<State>()) { }
MemorySettings::~MemorySettings() = default;

std::optional<SettingValue> MemorySettings::value(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->values.find(key);
    if (found == state_->values.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool MemorySettings::setValue(std::string_view key, SettingValue value) {
    std::lock_guard lock(state_->mutex);
    state_->values.insert_or_assign(std::string(key), std::move(value));
    return true;
}

bool MemorySettings::remove(std::string_view key) {
    std::lock_guard lock(state_->mutex);
    if (auto found = state_->values.find(key); found != state_->values.end()) {
        state_->values.erase(found);
    }
    return true;
}

std::vector<std::string> MemorySettings::keys() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> names;
    for (const auto& [name, value] : state_->values) {
        names.push_back(name);
    }
    return names;
}

// ---- JsonFileSettings

struct JsonFileSettings::State {
    fs::path file;
    mutable std::mutex mutex;
    JSONObject document;
    std::optional<std::string> reportedDamage; // the malformed text last reported by refresh()

    fs::path lockFile() const { return fs::path(file.string() + ".lock"); }

    // Reads the file as it is now; a damaged file is moved aside so nothing overwrites it.
    JSONObject load() const {
        std::optional<std::string> text;
        try {
            text = readWholeFile(file);
        } catch (const std::system_error& error) {
            logger.error("could not read {}: {}", file.string(), error.what());
            throw;
        }
        if (!text || text->empty()) {
            return {};
        }
        try {
            JSONValue parsed = JSONValue::parse(*text); // kept: the members are moved out of it
            if (auto* members = parsed.asObject()) {
                return std::move(*members);
            }
        } catch (const JSONParseError&) { }
        fs::path aside(file.string() + ".corrupt");
        std::error_code error;
        fs::rename(file, aside, error);
        logger.error("{} is not a settings object; moved it to {}", file.string(), aside.string());
        return {};
    }

    template <class Change>
    bool change(Change&& apply) {
        std::lock_guard lock(mutex);
        try {
            ensureFolder(file.parent_path());
            FileLock exclusive(lockFile());
            JSONObject fresh = load();
            apply(fresh);
            writeFileAtomically(file, JSONValue(fresh).encoded() + "\n", 0600);
            document = std::move(fresh);
            return true;
        } catch (const std::exception& error) {
            logger.error("could not save settings to {}: {}", file.string(), error.what());
            apply(document);
            return false;
        }
    }
};

JsonFileSettings::JsonFileSettings(fs::path file) : state_(std::make_unique<State>()) {
    state_->file = std::move(file);
    reload();
}

JsonFileSettings::~JsonFileSettings() = default;

const fs::path& JsonFileSettings::file() const noexcept {
    return state_->file;
}

void JsonFileSettings::reload() {
    JSONObject fresh;
    try {
        fresh = state_->load();
    } catch (const std::exception&) {
        return; // keep what we have; the error is logged
    }
    std::lock_guard lock(state_->mutex);
    state_->document = std::move(fresh);
}

void JsonFileSettings::refresh() {
    // A person editing the file by hand may save it half done: that text is left where it is for
    // them to finish, and the values read last stay in force meanwhile.
    std::optional<std::string> text;
    try {
        text = readWholeFile(state_->file);
    } catch (const std::system_error& error) {
        logger.error("could not read {}: {}", state_->file.string(), error.what());
        return;
    }
    JSONObject fresh;
    if (text && !text->empty()) {
        std::optional<JSONObject> members;
        std::string problem = "not a JSON object";
        try {
            JSONValue parsed = JSONValue::parse(*text);
            if (auto* object = parsed.asObject()) {
                members = std::move(*object);
            }
        } catch (const JSONParseError& error) {
            problem = error.what();
        }
        if (!members) {
            std::lock_guard lock(state_->mutex);
            if (state_->reportedDamage != *text) {
                state_->reportedDamage = *text;
                logger.error("{} is not a settings object ({}); the settings read before stay in force",
                             state_->file.string(), problem);
            }
            return;
        }
        fresh = std::move(*members);
    }
    std::lock_guard lock(state_->mutex);
    state_->reportedDamage.reset();
    state_->document = std::move(fresh);
}

std::optional<SettingValue> JsonFileSettings::value(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->document.find(key);
    if (found == state_->document.end()) {
        return std::nullopt;
    }
    return settingFromJSON(found->second);
}

bool JsonFileSettings::setValue(std::string_view key, SettingValue value) {
    JSONValue json = settingJSON(value);
    return state_->change([&](JSONObject& document) { document.insert_or_assign(std::string(key), json); });
}

bool JsonFileSettings::remove(std::string_view key) {
    return state_->change([&](JSONObject& document) { document.erase(key); });
}

std::vector<std::string> JsonFileSettings::keys() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> names;
    for (const auto& [name, value] : state_->document) {
        names.push_back(name);
    }
    return names;
}

} // namespace obrisk
