#include "DeviceManagement/EmulatorHostPlan.h"

#include "DeviceManagement/DeviceManagementError.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <array>

namespace obrisk {

namespace {

constexpr std::array<std::string_view, 3> gpuNames{"auto", "host", "swiftshader"};
constexpr std::array<std::string_view, 4> snapshotNames{"cold", "load_only", "save_only", "quick_boot"};

std::string jsonText(std::string_view text) {
    return JSONValue{std::string(text)}.encoded();
}

template <class Value>
void member(std::string& out, std::string_view key, const std::optional<Value>& value, auto&& write) {
    if (!value) {
        return;
    }
    out += out.size() > 1 ? "," : "";
    out += jsonText(key) + ":";
    write(*value);
}

template <class Enum, std::size_t N>
std::optional<Enum> enumMember(const JSONValue& object, std::string_view key,
                               const std::array<std::string_view, N>& names, std::string_view source) {
    const JSONValue* value = object[key];
    if (!value || value->isNull()) {
        return std::nullopt;
    }
    const std::string* text = value->asString();
    for (std::size_t i = 0; text && i < N; ++i) {
        if (names[i] == *text) {
            return static_cast<Enum>(i);
        }
    }
    throw DeviceManagementError::malformedOutput(std::string(source));
}

std::optional<std::int64_t> integerMember(const JSONValue& object, std::string_view key,
                                          std::string_view source) {
    const JSONValue* value = object[key];
    if (!value || value->isNull()) {
        return std::nullopt;
    }
    if (value->kind() != JSONValue::Kind::integer) {
        throw DeviceManagementError::malformedOutput(std::string(source));
    }
    return value->asInt();
}

std::optional<bool> boolMember(const JSONValue& object, std::string_view key, std::string_view source) {
    const JSONValue* value = object[key];
    if (!value || value->isNull()) {
        return std::nullopt;
    }
    auto flag = value->asBool();
    if (!flag) {
        throw DeviceManagementError::malformedOutput(std::string(source));
    }
    return flag;
}

std::vector<std::string> stringArray(const JSONValue* value) {
    const JSONArray* array = value ? value->asArray() : nullptr;
    if (!array) {
        throw DeviceManagementError::malformedOutput("perfprobe");
    }
    std::vector<std::string> strings;
    for (const JSONValue& element : *array) {
        const std::string* text = element.asString();
        if (!text) {
            throw DeviceManagementError::malformedOutput("perfprobe");
        }
        strings.push_back(*text);
    }
    return strings;
}

// The length of the line end at `at`, 0 when there is none.
std::size_t lineEndAt(std::string_view text, std::size_t at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x0A && c <= 0x0D) {
        return 1;
    }
    std::string_view rest = text.substr(at);
    if (rest.starts_with("\xC2\x85")) {
        return 2;
    }
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
        return 3;
    }
    return 0;
}

bool underPrefix(std::string_view key, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return key.starts_with(prefix); });
}

} // namespace

std::vector<std::string_view> configLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (std::size_t length = lineEndAt(text, at)) {
            lines.push_back(text.substr(start, at - start));
            at += length;
            start = at;
        } else {
            ++at;
        }
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string EmulatorHostOptions::encoded() const {
    std::string out = "{";
    auto number = [&](std::int64_t value) { out += std::to_string(value); };
    auto flag = [&](bool value) { out += value ? "true" : "false"; };
    member(out, "ram_mib", ramMiB, number);
    member(out, "heap_mib", heapMiB, number);
    member(out, "low_ram", lowRAM, flag);
    member(out, "boot_animation", bootAnimation, flag);
    member(out, "cores", cores, number);
    member(out, "gpu", gpu, [&](GPU value) { out += jsonText(gpuNames[static_cast<std::size_t>(value)]); });
    member(out, "audio", audio, flag);
    member(out, "cameras", cameras, flag);
    member(out, "dpad", dpad, flag);
    member(out, "snapshots", snapshots,
           [&](Snapshots value) { out += jsonText(snapshotNames[static_cast<std::size_t>(value)]); });
    return out + "}";
}

EmulatorHostOptions EmulatorHostOptions::decode(const JSONValue& object, std::string_view source) {
    if (!object.asObject()) {
        throw DeviceManagementError::malformedOutput(std::string(source));
    }
    EmulatorHostOptions options;
    options.ramMiB = integerMember(object, "ram_mib", source);
    options.heapMiB = integerMember(object, "heap_mib", source);
    options.cores = integerMember(object, "cores", source);
    options.lowRAM = boolMember(object, "low_ram", source);
    options.gpu = enumMember<GPU>(object, "gpu", gpuNames, source);
    options.audio = boolMember(object, "audio", source);
    options.cameras = boolMember(object, "cameras", source);
    options.dpad = boolMember(object, "dpad", source);
    options.bootAnimation = boolMember(object, "boot_animation", source);
    options.snapshots = enumMember<Snapshots>(object, "snapshots", snapshotNames, source);
    return options;
}

EmulatorHostPlan EmulatorHostPlan::decode(std::string_view reply) {
    JSONValue root;
    try {
        root = JSONValue::parse(reply);
    } catch (const JSONParseError&) {
        throw DeviceManagementError::malformedOutput("perfprobe");
    }
    EmulatorHostPlan plan;
    plan.launchArguments = stringArray(root["launch_arguments"]);
    const JSONValue* changes = root["config_changes"];
    const JSONObject* changeObject = changes ? changes->asObject() : nullptr;
    if (!changeObject) {
        throw DeviceManagementError::malformedOutput("perfprobe");
    }
    for (const auto& [key, value] : *changeObject) {
        const std::string* text = value.asString();
        if (!text) {
            throw DeviceManagementError::malformedOutput("perfprobe");
        }
        plan.configChanges.emplace(key, *text);
    }
    for (std::string& key : stringArray(root["remove_keys"])) {
        plan.removeKeys.insert(std::move(key));
    }
    plan.removePrefixes = stringArray(root["remove_prefixes"]);
    return plan;
}

std::string EmulatorHostPlan::applying(std::string_view config) const {
    if (configChanges.empty() && removeKeys.empty() && removePrefixes.empty()) {
        return std::string(config);
    }
    std::vector<std::string> kept;
    for (std::string_view line : configLines(config)) {
        if (std::size_t equals = line.find('='); equals != std::string_view::npos) {
            std::string key(text::trimUnicode(line.substr(0, equals), text::UnicodeSpace::horizontal));
            if (configChanges.contains(key) || removeKeys.contains(key) || underPrefix(key, removePrefixes)) {
                continue;
            }
        }
        kept.emplace_back(line);
    }
    while (!kept.empty() && kept.back().empty()) {
        kept.pop_back();
    }
    for (const auto& [key, value] : configChanges) { // std::map walks keys in byte order
        kept.push_back(key + "=" + value);
    }
    std::string text;
    for (const std::string& line : kept) {
        text += line;
        text += '\n';
    }
    return text;
}

bool EmulatorHostPlan::matches(std::string_view config) const {
    std::map<std::string, std::string> found;
    for (std::string_view line : configLines(config)) {
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::string key(text::trimUnicode(line.substr(0, equals), text::UnicodeSpace::whiteSpace));
        std::string value(text::trimUnicode(line.substr(equals + 1), text::UnicodeSpace::whiteSpace));
        if (removeKeys.contains(key) || underPrefix(key, removePrefixes)) {
            return false;
        }
        if (!configChanges.empty() && configChanges.contains(key)) {
            if (!found.emplace(key, value).second) {
                return false;
            }
        }
    }
    return found == configChanges;
}

std::string hostPlanRequest(EmulatorProfile profile, const std::optional<EmulatorHostOptions>& options,
                            const std::optional<std::string>& image) {
    std::string out = "{\"profile\":" + jsonText(rawValue(profile));
    if (options) {
        out += ",\"options\":" + options->encoded();
    }
    if (image) {
        out += ",\"image\":" + jsonText(*image);
    }
    return out + "}";
}

} // namespace obrisk
