#include "DeviceManagement/FleetParsing.h"

#include "DeviceManagement/AppleDeviceInventory.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/TextRules.h"
#include "DeviceManagement/ToolPaths.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace obrisk::FleetParsing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view iOSRuntimePrefix = "com.apple.CoreSimulator.SimRuntime.iOS-";
constexpr std::string_view watchRuntimePrefix = "com.apple.CoreSimulator.SimRuntime.watchOS-";

DeviceManagementError unreadableListing() {
    return DeviceManagementError::malformedOutput("simctl");
}

const std::string& requiredString(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object[key];
    const std::string* text = value ? value->asString() : nullptr;
    if (!text) {
        throw unreadableListing();
    }
    return *text;
}

std::optional<std::string> optionalString(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object[key];
    if (!value) {
        return std::nullopt;
    }
    const std::string* text = value->asString();
    if (!text) {
        throw unreadableListing();
    }
    return *text;
}

bool modelSuits(AppleDeviceFamily family, bool watchRuntime,
                const std::optional<std::string>& productFamily) {
    using enum AppleDeviceFamily;
    bool phoneLike = family == iPhone || family == iPhoneDuo;
    if (watchRuntime ? family != watch : !(phoneLike || family == iPad)) {
        return false;
    }
    if (!productFamily) {
        return true;
    }
    if (*productFamily == "iPhone") {
        return phoneLike;
    }
    if (*productFamily == "iPad") {
        return family == iPad;
    }
    if (*productFamily == "Apple Watch") {
        return family == watch;
    }
    return false;
}

std::vector<std::string> visibleChildren(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return names;
    }
    for (fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) {
            return {};
        }
        std::string name = entries->path().filename().string();
        if (!name.starts_with('.')) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool allScalars(std::string_view text, auto&& allowed) {
    auto scalars = utf8Scalars(text);
    if (!scalars) {
        return false;
    }
    return std::all_of(scalars->begin(), scalars->end(),
                       [&](char32_t scalar) { return isLetterMarkOrNumber(scalar) || allowed(scalar); });
}

} // namespace

bool isLetterMarkOrNumber(char32_t scalar) noexcept {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

int compareNumericAware(std::string_view left, std::string_view right) noexcept {
    if (newerVersionName(left, right)) {
        return 1;
    }
    return newerVersionName(right, left) ? -1 : 0;
}

std::vector<SimulatorRuntimeChoice> runtimes(std::string_view listing) {
    JSONValue root;
    try {
        root = JSONValue::parse(listing);
    } catch (const JSONParseError&) {
        throw unreadableListing();
    }
    const JSONValue* runtimeList = root["runtimes"];
    const JSONArray* runtimeArray = runtimeList ? runtimeList->asArray() : nullptr;
    if (!runtimeArray) {
        throw unreadableListing();
    }
    // Every runtime is read before any is judged: one malformed entry spoils the whole listing.
    std::vector<SimulatorRuntimeChoice> choices;
    std::vector<bool> kept;
    for (const JSONValue& runtime : *runtimeArray) {
        if (!runtime.asObject()) {
            throw unreadableListing();
        }
        SimulatorRuntimeChoice choice{
            requiredString(runtime, "identifier"), requiredString(runtime, "name"), {}};
        bool available = true;
        if (const JSONValue* flag = runtime["isAvailable"]) {
            auto value = flag->asBool();
            if (!value) {
                throw unreadableListing();
            }
            available = *value;
        }
        bool watchRuntime = choice.id.starts_with(watchRuntimePrefix);
        bool usable = available && (watchRuntime || choice.id.starts_with(iOSRuntimePrefix));
        if (const JSONValue* types = runtime["supportedDeviceTypes"]) {
            const JSONArray* typeArray = types->asArray();
            if (!typeArray) {
                throw unreadableListing();
            }
            for (const JSONValue& type : *typeArray) {
                if (!type.asObject()) {
                    throw unreadableListing();
                }
                SimulatorDeviceTypeChoice model{requiredString(type, "identifier"),
                                                requiredString(type, "name")};
                auto productFamily = optionalString(type, "productFamily");
                if (modelSuits(identifySimulatorFamily(model.id), watchRuntime, productFamily)) {
                    choice.deviceTypes.push_back(std::move(model));
                }
            }
        }
        kept.push_back(usable && !choice.deviceTypes.empty());
        choices.push_back(std::move(choice));
    }
    std::vector<SimulatorRuntimeChoice> result;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (kept[i]) {
            result.push_back(std::move(choices[i]));
        }
    }
    return result;
}

std::vector<AndroidImageChoice> images(const fs::path& sdk) {
    fs::path root = sdk / "system-images";
    std::vector<AndroidImageChoice> found;
    for (const std::string& platform : visibleChildren(root)) {
        for (const std::string& tag : visibleChildren(root / platform)) {
            for (const std::string& abi : visibleChildren(root / platform / tag)) {
                found.push_back({"system-images;" + platform + ";" + tag + ";" + abi,
                                 replacedAll(platform, "android-", "Android ") + " " + tag + " " + abi});
            }
        }
    }
    std::reverse(found.begin(), found.end());
    return found;
}

std::vector<std::string> profiles(std::string_view output) {
    std::string text = decodeUtf8Lossy(output);
    std::vector<std::string> identifiers;
    for (std::string_view line : nonEmptyLines(text)) {
        auto extra = [](char32_t scalar) { return scalar == U'.' || scalar == U'_' || scalar == U'-'; };
        if (allScalars(line, extra)) {
            identifiers.emplace_back(line);
        }
    }
    return identifiers;
}

std::string checkedName(std::string_view name, bool allowsSpaces) {
    std::string_view trimmed = text::trimUnicode(name, text::UnicodeSpace::whiteSpace);
    auto refuse = [&] {
        return DeviceManagementError::invalidInput(
            allowsSpaces
                ? "Use letters, numbers and spaces for the name."
                : "Use letters, numbers, dots, dashes and underscores for the name, with no spaces.");
    };
    if (trimmed.empty() || trimmed.front() == '-' || trimmed.front() == '.' || trimmed.size() > 100) {
        throw refuse();
    }
    auto extra = [&](char32_t scalar) {
        if (scalar == U'.' || scalar == U'_' || scalar == U'-') {
            return true;
        }
        return allowsSpaces && (scalar == U' ' || scalar == U'(' || scalar == U')');
    };
    if (!allScalars(trimmed, extra)) {
        throw refuse();
    }
    return std::string(trimmed);
}

std::string checkedImage(std::string_view image) {
    auto extra = [](char32_t scalar) {
        return scalar == U';' || scalar == U'.' || scalar == U'_' || scalar == U'-';
    };
    if (!image.starts_with("system-images;") || image.find("..") != std::string_view::npos ||
        !allScalars(image, extra)) {
        throw DeviceManagementError::invalidInput("That isn't a system image.");
    }
    return std::string(image);
}

} // namespace obrisk::FleetParsing
