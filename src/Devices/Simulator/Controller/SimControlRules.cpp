#include "Devices/Simulator/Controller/SimControlRules.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Screen/ControlAlert.h"
#include "Devices/Simulator/Input/SimKeyboard.h"
#include "Platform/PropertyList.h"
#include "Runtime/Graphemes.h"
#include "Runtime/Paths.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace obrisk {

namespace simrules_detail {

// The lines of a tool's output at every kind of line break, empty lines dropped.
std::vector<std::string_view> lines(std::string_view text) {
    static constexpr std::string_view breaks[] = {"\r\n", "\n",       "\v",           "\f",
                                                  "\r",   "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    std::vector<std::string_view> found;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        for (std::string_view mark : breaks) {
            if (text.substr(at, mark.size()) == mark) {
                length = mark.size();
                break;
            }
        }
        if (length == 0) {
            ++at;
            continue;
        }
        if (at > start) {
            found.push_back(text.substr(start, at - start));
        }
        at += length;
        start = at;
    }
    if (start < text.size()) {
        found.push_back(text.substr(start));
    }
    return found;
}

// The text under `key` of an app's properties, if it is text.
const std::string* textOf(const SimValue::Dictionary& properties, const std::string& key) {
    for (const auto& [name, value] : properties) {
        if (name == key) {
            return value.asText();
        }
    }
    return nullptr;
}

// Depth first; the first labelled node with a width.
std::optional<UnitPoint> findCentre(const ControlNode& node, const std::string& label) {
    if (node.label && *node.label == label && node.frame.width > 0) {
        return UnitPoint{node.frame.x + node.frame.width / 2, node.frame.y + node.frame.height / 2};
    }
    for (const ControlNode& child : node.children) {
        if (auto found = findCentre(child, label)) {
            return found;
        }
    }
    return std::nullopt;
}

// A folder the build makes as one item: an app, an extension, a framework or another bundle.
bool isPackage(const std::filesystem::path& folder) {
    std::string extension = folder.extension().string();
    return extension == ".app" || extension == ".appex" || extension == ".framework" ||
           extension == ".bundle" || extension == ".xctest" || extension == ".plugin" || extension == ".dSYM";
}

// Depth first in name order, hidden items skipped, packages not entered.
std::optional<std::filesystem::path> findApp(const std::string& bundleID,
                                             const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> items;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.path().filename().string().starts_with(".")) {
            items.push_back(entry.path());
        }
    }
    std::sort(items.begin(), items.end());
    for (const auto& item : items) {
        std::error_code error;
        bool folderItem = std::filesystem::is_directory(std::filesystem::symlink_status(item, error));
        if (item.extension() == ".app") {
            std::optional<std::string> bytes;
            try {
                bytes = readWholeFile(item / "Info.plist");
            } catch (const std::exception&) {
                bytes.reset();
            }
            std::optional<PropertyList> info = bytes ? parsePropertyList(*bytes) : std::nullopt;
            const PropertyList* id =
                info && info->isDictionary() ? info->find("CFBundleIdentifier") : nullptr;
            if (id && id->isString() && id->text() == bundleID) {
                return item;
            }
            continue;
        }
        if (folderItem && !isPackage(item)) {
            if (auto found = findApp(bundleID, item)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// A language or locale identifier: ASCII letters, digits and - _ @ = ;.
bool isTag(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '@' || c == '=' || c == ';';
    });
}

} // namespace simrules_detail

SimHID::Point SimControlRules::toPortrait(UnitPoint point, ControlOrientation orientation) {
    switch (orientation) {
    case ControlOrientation::portrait:
        return {point.x, point.y};
    case ControlOrientation::landscapeLeft:
        return {1 - point.y, point.x};
    case ControlOrientation::portraitUpsideDown:
        return {1 - point.x, 1 - point.y};
    case ControlOrientation::landscapeRight:
        return {point.y, 1 - point.x};
    }
    return {point.x, point.y};
}

SimHID::Edge SimControlRules::edgeOf(SimHID::Point portrait) {
    if (portrait.y >= 0.995) {
        return SimHID::Edge::bottom;
    }
    if (portrait.x <= 0.005) {
        return SimHID::Edge::left;
    }
    if (portrait.x >= 0.995) {
        return SimHID::Edge::right;
    }
    if (portrait.y <= 0.005) {
        return SimHID::Edge::top;
    }
    return SimHID::Edge::none;
}

std::optional<std::string> SimControlRules::unsupportedReason(ControlKey key, bool isWatch) {
    std::string name(rawValue(key));
    bool watchOnly =
        key == ControlKey::sideButton || key == ControlKey::crownUp || key == ControlKey::crownDown;
    if (watchOnly && !isWatch) {
        return "Only an Apple Watch has the " + name + " control.";
    }
    if (isWatch &&
        (key == ControlKey::lock || key == ControlKey::volumeUp || key == ControlKey::volumeDown)) {
        return "An Apple Watch has no " + name + " button. Use sideButton, crownUp or crownDown.";
    }
    return std::nullopt;
}

void SimControlRules::validateKeyboardText(std::string_view text) {
    for (std::string_view character : graphemes(text)) {
        if (character == "\r\n" || SimKeyboard::usage(character)) {
            continue;
        }
        throw ControlError::unsupported("A simulator takes keys from a US keyboard, and \"" +
                                        std::string(character) +
                                        "\" isn't on it. iOS drops the paste shortcut here too.");
    }
}

SimSize SimControlRules::interfaceSize(std::size_t pixelWidth, std::size_t pixelHeight, double scale,
                                       ControlOrientation orientation) {
    if (pixelWidth == 0 || pixelHeight == 0 || scale <= 0) {
        return {0, 0};
    }
    double width = static_cast<double>(pixelWidth) / scale;
    double height = static_cast<double>(pixelHeight) / scale;
    if (SimScreenLayout::isLandscape(orientation)) {
        std::swap(width, height);
    }
    return {width, height};
}

void SimControlRules::listedFacts(const JSONValue& list, const std::string& udid, JSONObject& facts) {
    const JSONObject* root = list.asObject();
    auto devices = root ? root->find("devices") : JSONObject::const_iterator{};
    if (!root || devices == root->end() || !devices->second.asObject()) {
        return;
    }
    for (const auto& [runtime, entries] : *devices->second.asObject()) {
        const JSONArray* rows = entries.asArray();
        if (!rows) {
            continue;
        }
        for (const JSONValue& row : *rows) {
            const JSONObject* device = row.asObject();
            auto id = device ? device->find("udid") : JSONObject::const_iterator{};
            if (!device || id == device->end() || !id->second.asString() || *id->second.asString() != udid) {
                continue;
            }
            auto type = device->find("deviceTypeIdentifier");
            facts["model"] = type == device->end() ? JSONValue(nullptr) : type->second;
            facts["os"] = JSONValue(runtime);
            break;
        }
    }
}

std::vector<ControlApp> SimControlRules::apps(const std::map<std::string, SimValue::Dictionary>& table) {
    using simrules_detail::textOf;
    std::vector<ControlApp> rows;
    for (const auto& [id, properties] : table) {
        ControlApp app;
        app.id = id;
        if (const std::string* name = textOf(properties, "CFBundleDisplayName")) {
            app.name = *name;
        } else if (const std::string* bundleName = textOf(properties, "CFBundleName")) {
            app.name = *bundleName;
        }
        if (const std::string* version = textOf(properties, "CFBundleShortVersionString")) {
            app.version = *version;
        } else if (const std::string* build = textOf(properties, "CFBundleVersion")) {
            app.version = *build;
        }
        const std::string* type = textOf(properties, "ApplicationType");
        app.isSystem = !type || *type != "User";
        rows.push_back(std::move(app));
    }
    std::sort(rows.begin(), rows.end(), [](const ControlApp& a, const ControlApp& b) { return a.id < b.id; });
    return rows;
}

bool SimControlRules::containsAlert(const ControlNode& node) {
    if (node.role == "alert") {
        return true;
    }
    for (const ControlNode& child : node.children) {
        if (SimControlRules::containsAlert(child)) {
            return true;
        }
    }
    return ControlAlert::isPresent(node);
}

std::optional<UnitPoint> SimControlRules::labelledCentre(const ControlNode& root, const std::string& label) {
    return simrules_detail::findCentre(root, label);
}

std::filesystem::path SimControlRules::builtApp(const std::string& bundleID,
                                                const std::filesystem::path& folder) {
    std::optional<std::filesystem::path> found;
    try {
        found = simrules_detail::findApp(bundleID, folder);
    } catch (const std::filesystem::filesystem_error&) {
        throw ControlError::failed("Xcode produced no app products.");
    }
    if (!found) {
        throw ControlError::notFound("The build did not produce the requested app id.");
    }
    return *found;
}

std::optional<std::int32_t> SimAppCommand::launchedPID(std::string_view output, std::string_view app) {
    auto found = simrules_detail::lines(output);
    if (found.size() != 1) {
        return std::nullopt;
    }
    std::string_view line = found.front();
    if (line.size() < app.size() + 2 || line.substr(0, app.size()) != app ||
        line.substr(app.size(), 2) != ": ") {
        return std::nullopt;
    }
    std::string_view digits = line.substr(app.size() + 2);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int32_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid < 1) {
        return std::nullopt;
    }
    return pid;
}

bool SimAppCommand::alreadyStopped(const std::string& tool, std::int32_t status, const std::string& output,
                                   bool wasSignalled) {
    if (tool != "simctl" || wasSignalled || status != 3) {
        return false;
    }
    auto found = simrules_detail::lines(output);
    return !found.empty() &&
           found.front() ==
               "An error was encountered processing the command (domain=NSPOSIXErrorDomain, code=3):";
}

std::vector<std::string> SimLaunchInput::arguments(const std::string& app,
                                                   const ControlLaunchOptions& options) {
    std::vector<std::string> list{app};
    list.insert(list.end(), options.arguments.begin(), options.arguments.end());
    if (options.language) {
        if (!simrules_detail::isTag(*options.language)) {
            throw ControlError::failed(tagText);
        }
        list.insert(list.end(), {"-AppleLanguages", "(" + *options.language + ")"});
    }
    if (options.locale) {
        if (!simrules_detail::isTag(*options.locale)) {
            throw ControlError::failed(tagText);
        }
        list.insert(list.end(), {"-AppleLocale", *options.locale});
    }
    return list;
}

std::map<std::string, std::string>
SimLaunchInput::environment(const std::map<std::string, std::string>& variables) {
    std::map<std::string, std::string> child;
    for (const auto& [name, value] : variables) {
        if (name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
            throw ControlError::failed("A launch environment name can't hold \"=\" or a NUL character.");
        }
        child[childPrefix + name] = value;
    }
    return child;
}

} // namespace obrisk
