#include "Devices/Simulator/Controller/SimEnvironment.h"

#include "Platform/PropertyList.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <utility>

namespace obrisk {

namespace simenvironment_detail {

struct ContentSizeRow {
    double scale;
    const char* category;
};

constexpr std::array<ContentSizeRow, 12> contentSizes{{
    {0.82, "extra-small"},
    {0.88, "small"},
    {0.94, "medium"},
    {1.0, "large"},
    {1.12, "extra-large"},
    {1.24, "extra-extra-large"},
    {1.35, "extra-extra-extra-large"},
    {1.6, "accessibility-medium"},
    {1.9, "accessibility-large"},
    {2.35, "accessibility-extra-large"},
    {2.76, "accessibility-extra-extra-large"},
    {3.12, "accessibility-extra-extra-extra-large"},
}};

// Seconds since 2001 as ISO 8601 in UTC, to the second.
std::string isoDate(double secondsSince2001) {
    constexpr double referenceEpoch = 978307200; // 2001-01-01 in Unix time
    auto seconds = static_cast<std::time_t>(std::floor(secondsSince2001 + referenceEpoch));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::string numberText(double value) {
    return fmt::format("{}", value);
}

// A value as display text: scalars as themselves, lists in parentheses, dictionaries in braces.
std::string describe(const PropertyList& value) {
    switch (value.type()) {
    case PropertyList::Type::string:
        return value.text();
    case PropertyList::Type::integer:
        return std::to_string(value.integerValue());
    case PropertyList::Type::real:
        return numberText(value.realValue());
    case PropertyList::Type::boolean:
        return value.booleanValue() ? "1" : "0";
    case PropertyList::Type::data:
        return "<" + text::base64(value.text()) + ">";
    case PropertyList::Type::date:
        return isoDate(value.realValue());
    case PropertyList::Type::array: {
        std::vector<std::string> items;
        for (const auto& item : value.items()) {
            items.push_back(describe(item));
        }
        return fmt::format("({})", fmt::join(items, ", "));
    }
    case PropertyList::Type::dictionary: {
        std::string text = "{";
        for (const auto& [key, item] : value.entries()) {
            text += " " + key + " = " + describe(item) + ";";
        }
        return text + " }";
    }
    }
    return {};
}

} // namespace simenvironment_detail

namespace SimEnvironment {

std::optional<ControlError> refusal(const ControlEnvironment& environment) {
    if (environment.displayDensity) {
        return ControlError::unsupported(
            "A simulator's density is fixed by its device type. Use another simulator.");
    }
    if (environment.invertColors) {
        return ControlError::unsupported(
            "A simulator doesn't render display inversion, so setting it would show nothing.");
    }
    if (environment.colorFilter && *environment.colorFilter != "none") {
        return ControlError::unsupported(
            "A simulator doesn't render color filters, so setting one would show nothing.");
    }
    if (environment.timeZone) {
        return ControlError::unsupported("A simulator follows the Mac's time zone.");
    }
    if (environment.animationScale && *environment.animationScale != 1 && *environment.animationScale != 10) {
        return ControlError::unsupported(
            "A simulator's animations run at normal speed or ten times slower, which are 1 and 10.");
    }
    return std::nullopt;
}

std::string contentSize(double scale) {
    using simenvironment_detail::contentSizes;
    const auto* best = &contentSizes.front();
    double distance = std::abs(best->scale - scale);
    for (const auto& row : contentSizes) {
        double rowDistance = std::abs(row.scale - scale);
        if (rowDistance < distance) {
            best = &row;
            distance = rowDistance;
        }
    }
    return best->category;
}

std::vector<std::string> restoreArguments(const std::string& domain, const std::string& key,
                                          const std::optional<std::string>& printed) {
    if (printed) {
        return {"defaults", "write", domain, key, std::string(text::trim(*printed))};
    }
    return {"defaults", "delete", domain, key};
}

std::vector<std::string> statusBarArguments(const ControlStatusBar& statusBar) {
    std::vector<std::string> options;
    if (statusBar.time) {
        options.insert(options.end(), {"--time", *statusBar.time});
    }
    if (statusBar.batteryPercent) {
        options.insert(
            options.end(),
            {"--batteryLevel", std::to_string(std::clamp<std::int64_t>(*statusBar.batteryPercent, 0, 100))});
    }
    if (statusBar.charging) {
        options.insert(options.end(), {"--batteryState", *statusBar.charging ? "charging" : "discharging"});
    }
    if (statusBar.wifiBars) {
        options.insert(options.end(),
                       {"--wifiBars", std::to_string(std::clamp<std::int64_t>(*statusBar.wifiBars, 0, 3))});
    }
    if (statusBar.cellBars) {
        options.insert(options.end(), {"--cellularBars",
                                       std::to_string(std::clamp<std::int64_t>(*statusBar.cellBars, 0, 4))});
    }
    return options;
}

std::string pushPayload(const ControlNotification& notification) {
    JSONObject payload;
    for (const auto& [key, value] : notification.data) {
        if (key != "aps") {
            payload[key] = JSONValue(value);
        }
    }
    payload["aps"] = JSONValue::object(
        {{"alert", JSONValue::object({{"title", notification.title}, {"body", notification.body}})}});
    return JSONValue(std::move(payload)).encoded();
}

std::vector<ControlPreference> preferences(const std::string& domain, const PropertyList& plist) {
    using simenvironment_detail::describe;
    std::vector<ControlPreference> records;
    for (const auto& [key, value] : plist.entries()) {
        ControlPreference record{domain, key, "unknown", describe(value)};
        switch (value.type()) {
        case PropertyList::Type::boolean:
            record.type = "bool";
            record.value = value.booleanValue() ? "true" : "false";
            break;
        case PropertyList::Type::real:
            record.type = "float";
            break;
        case PropertyList::Type::integer:
            record.type = "int";
            break;
        case PropertyList::Type::string:
            record.type = "string";
            break;
        case PropertyList::Type::date:
            record.type = "date";
            break;
        case PropertyList::Type::data:
            record.type = "data";
            record.value = text::base64(value.text());
            break;
        case PropertyList::Type::array:
            record.type = "array";
            break;
        case PropertyList::Type::dictionary:
            record.type = "dictionary";
            break;
        }
        records.push_back(std::move(record));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const ControlPreference& a, const ControlPreference& b) { return a.key < b.key; });
    return records;
}

std::vector<std::string> defaultsWriteArguments(const std::string& domain, const std::string& key,
                                                const std::string& type, const std::string& value) {
    std::string option;
    if (type == "int" || type == "long" || type == "integer") {
        option = "-int";
    } else if (type == "float" || type == "double" || type == "real") {
        option = "-float";
    } else if (type == "bool" || type == "boolean") {
        option = "-bool";
    } else if (type == "string") {
        option = "-string";
    } else {
        throw ControlError::unsupported("A preference of type " + type +
                                        " can't be set here. Use int, long, float, bool or string.");
    }
    return {"defaults", "write", domain, key, option, value};
}

} // namespace SimEnvironment

} // namespace obrisk
