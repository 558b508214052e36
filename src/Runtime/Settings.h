#pragma once

// The user's settings: a few named values behind one interface.
//
//   JsonFileSettings settings(Paths::process().settingsFile());  // $XDG_CONFIG_HOME/Obrisk/settings.json
//   MemorySettings settings;                                       // in tests
//
//   settings.setValue("adbPath", std::string("/opt/sdk/platform-tools/adb"));
//   std::optional<std::string> adb = settings.string("adbPath");
//   bool shown = settings.boolean("showTouches").value_or(false);
//
// Values the interface cannot express (objects, nested lists) that another version stored are kept
// untouched when the file is rewritten. Light header: standard library only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace obrisk {

using SettingValue = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>>;

class Settings {
public:
    virtual ~Settings() = default;

    virtual std::optional<SettingValue> value(std::string_view key) const = 0;
    // Returns false when the value could not be stored durably (it still holds in memory).
    virtual bool setValue(std::string_view key, SettingValue value) = 0;
    virtual bool remove(std::string_view key) = 0;
    virtual std::vector<std::string> keys() const = 0;
    // Settings kept in a file another program may edit: that file, so a watch can follow it.
    virtual std::optional<std::filesystem::path> backingFile() const { return std::nullopt; }
    // Takes in what the backing file holds now. A file that is not a settings object changes
    // nothing (the last good values stay) and is reported once, not each time it is read.
    virtual void refresh() { }

    // Typed reads: absent when the key is missing or holds another type. number() also reads integers.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::vector<std::string>> strings(std::string_view key) const;
};

class MemorySettings final : public Settings {
public:
    MemorySettings();
    ~MemorySettings() override;

    std::optional<SettingValue> value(std::string_view key) const override;
    bool setValue(std::string_view key, SettingValue value) override;
    bool remove(std::string_view key) override;
    std::vector<std::string> keys() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A JSON object in one file. Every change re-reads the file under a lock file, applies itself and
// replaces the file atomically (mode 0600), so the app and the command-line tool never drop each
// other's changes. A file that is not a JSON object is moved aside to "<name>.corrupt", not lost.
class JsonFileSettings final : public Settings {
public:
    explicit JsonFileSettings(std::filesystem::path file);
    ~JsonFileSettings() override;

    std::optional<SettingValue> value(std::string_view key) const override;
    bool setValue(std::string_view key, SettingValue value) override;
    bool remove(std::string_view key) override;
    std::vector<std::string> keys() const override;

    // Picks up changes another process made.
    void reload();
    const std::filesystem::path& file() const noexcept;
    std::optional<std::filesystem::path> backingFile() const override { return file(); }
    void refresh() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace obrisk
