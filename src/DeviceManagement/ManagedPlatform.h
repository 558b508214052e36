#pragma once

// The device an operation acts on, the rows of installed-app lists, and the check that keeps
// device identifiers safe on a child's command line.
//
//   ManagedPlatform target = ManagedPlatform::android("emulator-5554");
//   std::string serial = checkedIdentifier(target.identifier());   // throws invalidInput

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class ManagedPlatform {
public:
    enum class Kind { iOSSimulator, iPhone, android };

    static ManagedPlatform iOSSimulator(std::string udid) { return {Kind::iOSSimulator, std::move(udid)}; }
    static ManagedPlatform iPhone(std::string udid) { return {Kind::iPhone, std::move(udid)}; }
    static ManagedPlatform android(std::string serial) { return {Kind::android, std::move(serial)}; }

    Kind kind() const noexcept { return kind_; }
    // The UDID of a simulator or iPhone, the serial of an Android device.
    const std::string& identifier() const noexcept { return identifier_; }

    bool operator==(const ManagedPlatform&) const = default;
    bool operator<(const ManagedPlatform& other) const noexcept {
        return kind_ != other.kind_ ? kind_ < other.kind_ : identifier_ < other.identifier_;
    }

private:
    ManagedPlatform(Kind kind, std::string identifier) : kind_(kind), identifier_(std::move(identifier)) { }
    Kind kind_;
    std::string identifier_;
};

struct InstalledApp {
    std::string id;
    std::string name;
    std::optional<std::string> version;
    bool isSystem = false;
    std::optional<std::string> bundlePath;

    bool operator==(const InstalledApp&) const = default;
};

// Returns the identifier unchanged when it is safe as a device identifier (non-empty, no leading
// "-", at most 512 UTF-8 bytes, only letters, marks, digits and ". _ : -"); else throws
// DeviceManagementError::invalidInput("Invalid identifier").
std::string checkedIdentifier(std::string_view identifier);

} // namespace obrisk

template <>
struct std::hash<obrisk::ManagedPlatform> {
    std::size_t operator()(const obrisk::ManagedPlatform& platform) const noexcept {
        std::size_t seed = static_cast<std::size_t>(platform.kind());
        return seed * 0x9E3779B97F4A7C15ull ^ std::hash<std::string>()(platform.identifier());
    }
};
