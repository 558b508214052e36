// Android doctor: inspects an SDK and an AVD configuration, and judges guest health.
// Also the small readers of SDK package ids, revisions and property files.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace obrisk::perfprobe::android_doctor {

using Properties = std::map<std::string, std::string>;

struct Components {
    std::string_view api, tag, abi;
};

struct ApiLevel {
    std::string level, major;
};

using Revision = std::array<std::uint32_t, 3>;

Properties properties(const std::string& path);
std::optional<Components> components(std::string_view id);
std::optional<ApiLevel> apiLevel(std::string_view name);
std::optional<Revision> revision(std::string_view text);
std::vector<std::string> children(const std::string& directory);
bool executable(const std::string& path);

struct Request {
    std::string sdk;
    std::optional<std::string> image;
    std::optional<std::string> avdConfig;
};

Request readRequest(const json::Value& value);
// The report, already in its written form; `ready` tells the exit status.
json::Out inspect(const Request& request, bool& ready);

struct GuestHealth {
    bool ready = false;
    bool bootCompleted = false;
    std::vector<std::string> missingServices;
};

GuestHealth guestHealth(std::string_view observation);
json::Out guestHealthJson(const GuestHealth& health);

// Text helpers shared by the guest parsers.
bool isSpace(char c);
std::string_view trim(std::string_view text);
bool endsWith(std::string_view text, std::string_view suffix);

} // namespace obrisk::perfprobe::android_doctor
