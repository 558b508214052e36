#pragma once

// Reading what the simulator and Android tools report into the choices a new device is made
// from, and the checks a typed name or image id passes before it reaches a child's argument list.
//
//   auto runtimes = FleetParsing::runtimes(simctlJSON);          // iOS and watchOS runtimes with their
//   models auto images = FleetParsing::images(sdk);                      // newest platform first auto
//   profiles = FleetParsing::profiles(avdmanagerOutput);     // "pixel_6", ... std::string name =
//   FleetParsing::checkedName(" Pixel 8 ", true);   // "Pixel 8"
//
// Failures are DeviceManagementError (invalid input, or simctl's malformed output).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct SimulatorDeviceTypeChoice {
    std::string id{};
    std::string name{};
    bool operator==(const SimulatorDeviceTypeChoice&) const = default;
};

struct SimulatorRuntimeChoice {
    std::string id{};
    std::string name{};
    std::vector<SimulatorDeviceTypeChoice> deviceTypes{};
    bool operator==(const SimulatorRuntimeChoice&) const = default;
};

// One installed system image: "system-images;<platform>;<tag>;<abi>" and a display name.
struct AndroidImageChoice {
    std::string id{};
    std::string name{};
    bool operator==(const AndroidImageChoice&) const = default;
};

namespace FleetParsing {

// The runtimes of "simctl list runtimes available --json" that can run an iPhone, iPad or watch
// model, each with the models that suit it, in listing order.
std::vector<SimulatorRuntimeChoice> runtimes(std::string_view listing);

// Every <sdk>/system-images/<platform>/<tag>/<abi>, hidden entries left out, the last in
// character order first. Unreadable folders count as empty.
std::vector<AndroidImageChoice> images(const std::filesystem::path& sdk);

// The identifier lines of "avdmanager list device -c".
std::vector<std::string> profiles(std::string_view output);

// The trimmed name when it is safe as a device name: letters, digits, ". _ -" (and, with spaces
// allowed, spaces and parentheses), not starting with "-" or ".", at most 100 bytes.
std::string checkedName(std::string_view name, bool allowsSpaces);

// The identifier unchanged when it names a system image package; "That isn't a system image."
std::string checkedImage(std::string_view image);

// True for a scalar in the Unicode letter, mark or number categories.
bool isLetterMarkOrNumber(char32_t scalar) noexcept;

// Compares digit runs by value, everything else by character: negative, zero or positive.
int compareNumericAware(std::string_view left, std::string_view right) noexcept;

} // namespace FleetParsing

} // namespace obrisk
