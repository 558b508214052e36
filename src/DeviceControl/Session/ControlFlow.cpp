#include "DeviceControl/Session/ControlFlow.h"

#include "DeviceControl/Protocol/ControlKey.h"
#include "DeviceControl/Session/ControlScroll.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

namespace obrisk {

namespace {

constexpr std::size_t maxIdentifierBytes = 160;

struct ReplayTool {
    std::string_view method;
    std::vector<std::string_view> allowed; // "params" keys besides "selector"
};

const std::array<ReplayTool, 10>& replayTools() {
    static const std::array<ReplayTool, 10> tools{{
        {"device_tap", {}},
        {"device_long_press", {"milliseconds"}},
        {"device_type", {"text", "sensitive"}},
        {"device_fill", {"text", "sensitive"}},
        {"device_press", {"key"}},
        {"device_find", {}},
        {"device_go_back", {}},
        {"device_hide_keyboard", {}},
        {"device_wait", {"state", "timeoutMs", "pollMs"}},
        {"device_scroll_to", {"direction", "maxSwipes", "distance", "within"}},
    }};
    return tools;
}

const ReplayTool* replayTool(std::string_view method) {
    for (const auto& tool : replayTools()) {
        if (tool.method == method) {
            return &tool;
        }
    }
    return nullptr;
}

constexpr std::array<std::string_view, 5> persistentSelectorKeys{"id", "text", "role", "nativeClass",
                                                                 "index"};

// An object whose keys are all persistent selector keys.
bool isPersistentSelectorObject(const JSONValue& value) {
    const JSONObject* members = value.asObject();
    if (!members) {
        return false;
    }
    return std::all_of(members->begin(), members->end(), [](const auto& member) {
        return std::find(persistentSelectorKeys.begin(), persistentSelectorKeys.end(), member.first) !=
               persistentSelectorKeys.end();
    });
}

std::string stepText(std::size_t number) {
    return "Step " + std::to_string(number);
}

ControlInvalid unsupportedArguments(std::size_t number) {
    return ControlInvalid(stepText(number) + " needs a persistent selector and only supported arguments.");
}

// The checks a replayed tool would make of its own arguments, in its reading order; only the
// outcome matters here, the stored call keeps its values.
void checkToolArguments(std::string_view method, const ControlArgs& params) {
    if (method == "device_long_press") {
        params.integer("milliseconds", 600, 1, 60000);
    } else if (method == "device_type" || method == "device_fill") {
        params.boolean("sensitive", false);
    } else if (method == "device_press") {
        params.choice<ControlKey>("key");
    } else if (method == "device_wait") {
        if (auto state = params.optionalString("state"); state && *state != "present") {
            throw ControlInvalid("Flow waits support present state only.");
        }
        params.integer("timeoutMs", 5000, 0, 120000);
        params.integer("pollMs", 100, 10, 10000);
    } else if (method == "device_scroll_to") {
        params.optionalChoice<ControlScroll::Direction>("direction");
        params.integer("maxSwipes", 12, 1, 100);
        if (params.values().contains("distance")) {
            params.number("distance", 0.05, 0.9);
        }
    }
}

// The name a type or fill step types, from {"parameter": name}.
std::string parameterReference(const ControlArgs& params, std::size_t number) {
    ControlInvalid literal(stepText(number) +
                           ": text must be {parameter: name}; literal typed values cannot be saved.");
    const JSONValue* text = params.given("text");
    const JSONObject* reference = text ? text->asObject() : nullptr;
    if (!reference || reference->size() != 1) {
        throw literal;
    }
    const JSONValue* name = (*text)["parameter"];
    const std::string* nameText = name ? name->asString() : nullptr;
    if (!nameText) {
        throw literal;
    }
    ControlFlow::validateIdentifier(*nameText);
    return *nameText;
}

ControlFlow::Step makeStep(const JSONValue& call, std::size_t number) {
    const JSONObject* members = call.asObject();
    bool wellFormed = members && std::all_of(members->begin(), members->end(), [](const auto& member) {
                          return member.first == "method" || member.first == "params";
                      });
    const JSONValue* methodValue = wellFormed ? call["method"] : nullptr;
    const std::string* method = methodValue ? methodValue->asString() : nullptr;
    if (!method) {
        throw ControlInvalid(stepText(number) + " needs method and params.");
    }

    const JSONValue* rawParams = call["params"];
    ControlArgs params(rawParams ? std::optional<JSONValue>(*rawParams) : std::nullopt);

    const ReplayTool* tool = replayTool(*method);
    if (!tool) {
        throw ControlInvalid(stepText(number) + ": " + *method + " is not permitted in flows.");
    }

    checkToolArguments(*method, params);

    if (auto within = params.values().find("within"); within != params.values().end()) {
        if (!isPersistentSelectorObject(within->second)) {
            throw ControlInvalid("Flow scroll regions need persistent selectors.");
        }
        params.selector("within");
    }

    for (const auto& [key, value] : params.values()) {
        bool allowed = key == "selector" ||
                       std::find(tool->allowed.begin(), tool->allowed.end(), key) != tool->allowed.end();
        if (!allowed) {
            throw unsupportedArguments(number);
        }
    }

    const JSONValue* selectorValue = params.given("selector");
    if (!selectorValue || !isPersistentSelectorObject(*selectorValue)) {
        throw unsupportedArguments(number);
    }
    // A persistent object never holds "ref", so what the reader gives is usable as it is.
    ControlSelector selector = *params.selector("selector");

    std::optional<std::string> parameter;
    if (*method == "device_type" || *method == "device_fill") {
        parameter = parameterReference(params, number);
    }

    return {*method, std::move(params), std::move(selector), std::move(parameter)};
}

// The text between the quotes of the JSON string literal for `text`.
std::string jsonEscaped(const std::string& text) {
    std::string literal = JSONValue(text).encoded();
    return literal.substr(1, literal.size() - 2);
}

void replaceAll(std::string& text, const std::string& form) {
    static const std::string mark = "[redacted]";
    std::size_t at = 0;
    while ((at = text.find(form, at)) != std::string::npos) {
        text.replace(at, form.size(), mark);
        at += mark.size();
    }
}

JSONValue scrubbed(const JSONValue& value, const std::vector<std::string>& forms) {
    if (const std::string* text = value.asString()) {
        std::string result = *text;
        for (const auto& form : forms) {
            replaceAll(result, form);
        }
        return result;
    }
    if (const JSONArray* elements = value.asArray()) {
        JSONArray result;
        result.reserve(elements->size());
        for (const auto& element : *elements) {
            result.push_back(scrubbed(element, forms));
        }
        return result;
    }
    if (const JSONObject* members = value.asObject()) {
        JSONObject result;
        result.reserve(members->size());
        for (const auto& [key, member] : *members) {
            result.emplace(key, scrubbed(member, forms));
        }
        return result;
    }
    return value;
}

} // namespace

ControlFlow::ControlFlow(const JSONValue& calls) {
    const JSONArray* elements = calls.asArray();
    if (!elements || elements->empty() || elements->size() > maxSteps) {
        throw ControlInvalid("calls must contain 1 to 64 tool calls.");
    }
    steps_.reserve(elements->size());
    for (std::size_t i = 0; i < elements->size(); ++i) {
        steps_.push_back(makeStep((*elements)[i], i + 1));
    }
    calls_ = *elements;
}

ControlFlow::Parameters ControlFlow::parameters(const std::optional<JSONValue>& raw) const {
    ControlArgs given(raw);
    std::set<std::string> names;
    for (const auto& step : steps_) {
        if (step.parameter) {
            names.insert(*step.parameter);
        }
    }
    Parameters bound;
    for (const auto& name : names) {
        auto found = given.values().find(name);
        const std::string* value = found != given.values().end() ? found->second.asString() : nullptr;
        if (!value) {
            throw ControlInvalid("Missing string parameter " + name + ".");
        }
        bound.emplace(name, *value);
    }
    return bound;
}

JSONValue ControlFlow::redacted(const JSONValue& value, const Parameters& bound) {
    std::vector<std::string> forms;
    for (const auto& [name, text] : bound) {
        if (text.empty()) {
            continue;
        }
        forms.push_back(text);
        forms.push_back(jsonEscaped(text));
    }
    if (forms.empty()) {
        return value;
    }
    // Longest first, measured in bytes: a value that holds another is always strictly longer than
    // it, so it goes first and is hidden whole rather than leaving fragments.
    std::stable_sort(forms.begin(), forms.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return scrubbed(value, forms);
}

void ControlFlow::validateIdentifier(std::string_view identifier) {
    static constexpr std::string_view allowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
    bool valid = !identifier.empty() && identifier.size() <= maxIdentifierBytes && identifier != "." &&
                 identifier != ".." && identifier.find_first_not_of(allowed) == std::string_view::npos;
    if (!valid) {
        throw ControlInvalid(
            "Flow app, name and parameter identifiers must use letters, digits, dot, underscore or hyphen.");
    }
}

} // namespace obrisk
