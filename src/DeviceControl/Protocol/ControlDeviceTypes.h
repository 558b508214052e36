#pragma once

// What the control protocol reports about devices and their apps: installed apps, log lines and
// their levels, encoded images, and the named choices of calls and inventory rows (platform, device
// kind, form factor, orientation, appearance). Named choices work through ControlChoice.h:
// rawValue(ControlDeviceKind::androidPhone) == "androidPhone",
// choiceFromRaw<ControlOrientation>("portraitUpsideDown"), allCases<ControlLogLevel>().

#include "DeviceControl/Protocol/ControlChoice.h"
#include "Runtime/JSONValue.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

// Ordered by severity as declared: debug lowest, fault highest.
enum class ControlLogLevel : std::uint8_t { debug, info, warning, error, fault };
template <>
struct ControlChoiceTraits<ControlLogLevel> {
    static constexpr std::array<std::string_view, 5> rawValues{"debug", "info", "warning", "error", "fault"};
};
// 0 for debug up to 4 for fault.
constexpr int rank(ControlLogLevel level) noexcept {
    return static_cast<int>(level);
}

enum class ControlImageFormat : std::uint8_t { jpeg, png };
template <>
struct ControlChoiceTraits<ControlImageFormat> {
    static constexpr std::array<std::string_view, 2> rawValues{"jpeg", "png"};
};

enum class ControlPlatform : std::uint8_t { iOS, android };
template <>
struct ControlChoiceTraits<ControlPlatform> {
    static constexpr std::array<std::string_view, 2> rawValues{"iOS", "android"};
};

// An iOS simulator, a real iPhone, an Android emulator or a real Android phone.
enum class ControlDeviceKind : std::uint8_t { simulator, iPhone, emulator, androidPhone };
template <>
struct ControlChoiceTraits<ControlDeviceKind> {
    static constexpr std::array<std::string_view, 4> rawValues{"simulator", "iPhone", "emulator",
                                                               "androidPhone"};
};

enum class ControlDeviceFormFactor : std::uint8_t {
    phone,
    tablet,
    watch,
    foldablePhone,
    television,
    unknown, // the form cannot be told
};
template <>
struct ControlChoiceTraits<ControlDeviceFormFactor> {
    static constexpr std::array<std::string_view, 6> rawValues{"phone",         "tablet",     "watch",
                                                               "foldablePhone", "television", "unknown"};
};

enum class ControlOrientation : std::uint8_t {
    portrait,
    landscapeLeft,
    portraitUpsideDown,
    landscapeRight,
};
template <>
struct ControlChoiceTraits<ControlOrientation> {
    static constexpr std::array<std::string_view, 4> rawValues{"portrait", "landscapeLeft",
                                                               "portraitUpsideDown", "landscapeRight"};
};

enum class ControlAppearance : std::uint8_t { light, dark };
template <>
struct ControlChoiceTraits<ControlAppearance> {
    static constexpr std::array<std::string_view, 2> rawValues{"light", "dark"};
};

// One installed app.
struct ControlApp {
    std::string id{}; // bundle id or package name
    std::optional<std::string> name{};
    std::optional<std::string> version{};
    bool isSystem = false;

    JSONValue toJSON() const;
    static ControlApp fromJSON(const JSONValue& value);

    bool operator==(const ControlApp&) const = default;
};

// One device log line.
struct ControlLogLine {
    std::int64_t atMilliseconds = 0; // since 1970
    ControlLogLevel level = ControlLogLevel::info;
    std::optional<std::string> process{};
    std::string message{};

    JSONValue toJSON() const;
    static ControlLogLine fromJSON(const JSONValue& value);

    bool operator==(const ControlLogLine&) const = default;
};

// One encoded picture. It has no JSON form: a screenshot reply carries `data` as the binary part
// of the reply frame and reports format, width and height in the JSON part.
struct ControlImage {
    std::string data{}; // encoded bytes
    ControlImageFormat format = ControlImageFormat::png;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

} // namespace obrisk

template <>
struct std::hash<obrisk::ControlApp> {
    std::size_t operator()(const obrisk::ControlApp& app) const noexcept;
};
template <>
struct std::hash<obrisk::ControlLogLine> {
    std::size_t operator()(const obrisk::ControlLogLine& line) const noexcept;
};
