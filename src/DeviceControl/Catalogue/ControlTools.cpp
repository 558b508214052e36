#include "DeviceControl/Catalogue/ControlTools.h"

#include "DeviceControl/Catalogue/ControlToolsImpl.h"

#include <array>
#include <cstdlib>

namespace obrisk::ControlTools {

namespace {

JSONValue described(const char* type, std::string_view description) {
    return JSONValue::object({{"type", type}, {"description", description}});
}

// The tools an agent sees with the "core" profile: enough to look, find and act.
constexpr std::array<std::string_view, 15> coreNames = {
    "device_list",     "device_capabilities", "device_open",      "device_close",    "device_screenshot",
    "device_snapshot", "device_ocr",          "device_find_text", "device_tap_text", "device_wait",
    "device_tap",      "device_swipe",        "device_type",      "device_press",    "device_launch",
};

bool isCore(std::string_view name) {
    for (std::string_view core : coreNames) {
        if (core == name) {
            return true;
        }
    }
    return false;
}

} // namespace

JSONValue text(std::string_view description) {
    return described("string", description);
}
JSONValue number(std::string_view description) {
    return described("number", description);
}
JSONValue flag(std::string_view description) {
    return described("boolean", description);
}

JSONValue oneOf(const Names& values, std::string_view description) {
    return JSONValue::object(
        {{"type", "string"}, {"enum", build::strings(values)}, {"description", description}});
}

const JSONValue& bareText() {
    static const JSONValue value = JSONValue::object({{"type", "string"}});
    return value;
}

const JSONValue& bareNumber() {
    static const JSONValue value = JSONValue::object({{"type", "number"}});
    return value;
}

JSONValue schema(const Arguments& properties, const Names& required, bool strict) {
    JSONObject result{{"type", "object"}, {"properties", properties}};
    if (strict) {
        result.emplace("additionalProperties", false);
    }
    if (!required.empty()) {
        result.emplace("required", build::strings(required));
    }
    return result;
}

JSONValue reading(const Arguments& own, const Names& required) {
    return schema(unite(device(), own), required, true);
}

JSONValue acting(const Arguments& own, const Names& required) {
    return schema(unite(device(), settle(), own), required, false);
}

const Arguments& device() {
    static const Arguments group{{"deviceId", text("Id from device_list; optional after device_select.")}};
    return group;
}

const Arguments& settle() {
    static const Arguments group{
        {"settle", flag("Return settled tree changes. Also accepted, as numbers: settleQuietMs (300), "
                        "settleTimeoutMs (5000), settlePollMs (50).")}};
    return group;
}

const Arguments& target() {
    static const Arguments group{
        {"selector", selector()},
        {"x", number("Screen fraction 0...1.")},
        {"y", number("Screen fraction 0...1.")},
    };
    return group;
}

const Arguments& ocrOptions() {
    static const Arguments group{
        {"accurate", flag("Accurate OCR; default true.")},
        {"fast", flag("Fast OCR; may miss small text. Default false.")},
        {"detectLanguage", flag("Automatically detect text language. Default false.")},
        {"maxEdge", number("Scale recognition input to at most this many pixels on its longer edge.")},
    };
    return group;
}

const Arguments& textQuery() {
    static const Arguments group{
        {"query", text("Text to match, ignoring case.")},
        {"text", text("Alias for query.")},
        {"match", oneOf({"exact", "contains"}, "Default contains, ignoring case.")},
    };
    return group;
}

const Arguments& page() {
    static const Arguments group{
        {"pageId", text("Id from device_web_pages. Default: the browser's front page.")}};
    return group;
}

const Arguments& cursor() {
    static const Arguments group{
        {"cursor", number("The cursor from the last answer. Returns only what came after it.")}};
    return group;
}

const JSONValue& selector() {
    static const JSONValue value = JSONValue::object({
        {"type", "object"},
        {"description", "All given fields must match; text is a case-insensitive substring. A ref expires "
                        "with the next tree."},
        {"properties", JSONValue::object({
                           {"ref", bareText()},
                           {"id", bareText()},
                           {"text", bareText()},
                           {"role", bareText()},
                           {"nativeClass", bareText()},
                           {"index", bareNumber()},
                       })},
        {"additionalProperties", false},
    });
    return value;
}

const std::vector<ControlTool>& all() {
    static const std::vector<ControlTool> tools = [] {
        std::vector<ControlTool> joined;
        for (const auto* part : {&lifecycle(), &screenAndTree(), &ocr(), &input(), &apps(), &state(),
                                 &conditions(), &agentVerbs(), &utilities(), &web()}) {
            joined.insert(joined.end(), part->begin(), part->end());
        }
        return joined;
    }();
    return tools;
}

const std::set<std::string, std::less<>>& names() {
    static const std::set<std::string, std::less<>> set = [] {
        std::set<std::string, std::less<>> result;
        for (const ControlTool& tool : all()) {
            result.insert(tool.name);
        }
        return result;
    }();
    return set;
}

const ControlTool* find(std::string_view name) {
    for (const ControlTool& tool : all()) {
        if (tool.name == name) {
            return &tool;
        }
    }
    return nullptr;
}

JSONValue list(std::optional<std::string_view> profile) {
    const bool core = profile == std::string_view("core");
    JSONArray listing;
    for (const ControlTool& tool : all()) {
        if (core && !isCore(tool.name)) {
            continue;
        }
        listing.push_back(JSONValue::object(
            {{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.input}}));
    }
    return listing;
}

JSONValue mcpList() {
    // getenv is safe here: nothing in this process sets the environment once threads run.
    const char* profile = std::getenv("OBRISK_DEVICES_TOOLS");
    return profile ? list(std::string_view(profile)) : list(std::nullopt);
}

namespace build {

JSONValue strings(const Names& values) {
    JSONArray array;
    array.reserve(values.size());
    for (const std::string& value : values) {
        array.emplace_back(value);
    }
    return array;
}

JSONValue objectOnly(std::string_view description) {
    return described("object", description);
}

JSONValue stringMap(std::string_view description) {
    return JSONValue::object(
        {{"type", "object"}, {"description", description}, {"additionalProperties", bareText()}});
}

JSONValue stringArray(std::string_view description) {
    return JSONValue::object({{"type", "array"}, {"description", description}, {"items", bareText()}});
}

} // namespace build

} // namespace obrisk::ControlTools
