// Android host plan: how an owned emulator is started and configured for a profile.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json.h"

namespace obrisk::perfprobe::android_host {

enum class Profile { Standard, Slim, Headless };
enum class Gpu { Auto, Host, Swiftshader };
enum class Snapshots { Cold, LoadOnly, SaveOnly, QuickBoot };

// Each option stays unset until a value is given, so "not specified" remains distinct from an
// explicit false or zero: lowRam holding false is not the same as lowRam holding nothing.
struct RequestOptions {
    std::optional<std::uint16_t> ramMib;
    std::optional<std::uint16_t> heapMib;
    std::optional<std::uint8_t> cores;
    std::optional<bool> lowRam;
    std::optional<Gpu> gpu;
    std::optional<bool> audio;
    std::optional<bool> cameras;
    std::optional<bool> dpad;
    std::optional<bool> bootAnimation;
    std::optional<Snapshots> snapshots;
    bool empty() const;
};

struct Request {
    Profile profile = Profile::Standard;
    std::optional<std::string> image;
    RequestOptions options;
};

struct Plan {
    std::vector<std::string> launchArguments;
    // A key carries at most one new value here, and iteration runs in sorted key order rather than
    // in the order of insertion.
    std::map<std::string, std::string> configChanges;
    std::vector<std::string> removeKeys;
    std::vector<std::string> removePrefixes;
};

Request readRequest(const json::Value& value);
Plan plan(const Request& request);
json::Out planJson(const Plan& plan);

} // namespace obrisk::perfprobe::android_host
