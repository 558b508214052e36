#pragma once

// The device's system properties (getprop) and its settings (settings get|put, by namespace: system,
// secure, global), which the device's services read and write as a phone's do.

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace obrisk::testbed {

class AdbCommandTable;
class AdbPhoneThread;

class AdbSettings {
public:
    using Values = std::map<std::string, std::string>;
    using Tables = std::map<std::string, Values>; // namespace -> key -> value

    // The properties of a device of that serial, model and API level, and its first settings.
    AdbSettings(const std::string& serial, const std::string& model, int apiLevel);

    std::optional<std::string> property(const std::string& key) const;
    void setProperty(const std::string& key, std::string value);
    Values properties() const;

    std::optional<std::string> setting(const std::string& space, const std::string& key) const;
    void put(const std::string& space, const std::string& key, std::string value);
    void erase(const std::string& space, const std::string& key);
    Values settings(const std::string& space) const;
    Tables settings() const;

private:
    mutable std::mutex mutex_;
    Values properties_;
    Tables settings_;
};

// getprop, setprop, settings, wm and "cmd uimode night"; a rotation or night mode put reaches the phone.
void adbAddSettingsCommands(AdbCommandTable& commands, AdbSettings& settings, AdbPhoneThread& phone);

} // namespace obrisk::testbed
