// Saved flows: any JSON either is refused as invalid parameters or gives steps within the step
// limit; binding parameters and redacting their values works on whatever the flow names, and no
// string of a redacted reply still holds a bound value.
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/ControlFlow.h"
#include "FuzzCheck.h"
#include "Runtime/JSONValue.h"

namespace {

// Whether a string of `value` (keys aside) holds `secret`.
bool shows(const obrisk::JSONValue& value, const std::string& secret) {
    if (const auto* text = value.asString()) {
        return text->find(secret) != std::string::npos;
    }
    if (const auto* array = value.asArray()) {
        for (const auto& item : *array) {
            if (shows(item, secret)) {
                return true;
            }
        }
    }
    if (const auto* object = value.asObject()) {
        for (const auto& [key, item] : *object) {
            if (shows(item, secret)) {
                return true;
            }
        }
    }
    return false;
}

// A value whose occurrences cannot be made anew by the "[redacted]" put in their place.
bool redactable(const std::string& value) {
    return !value.empty() && value.find_first_of("[]") == std::string::npos &&
           std::string_view("redacted").find(value) == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    std::string_view input = fuzz::text(data, size);
    std::size_t cut = input.find('\n');
    JSONValue calls, parameters;
    try {
        calls = JSONValue::parse(input.substr(0, cut));
        if (cut != std::string_view::npos) {
            parameters = JSONValue::parse(input.substr(cut + 1));
        }
    } catch (const JSONParseError&) {
        return 0;
    }
    try {
        ControlFlow flow(calls);
        fuzz::check(flow.steps().size() <= ControlFlow::maxSteps && !flow.steps().empty(),
                    "a flow has steps within the limit");
        auto bound = flow.parameters(parameters.isNull() ? std::nullopt : std::optional(parameters));
        JSONValue shown = ControlFlow::redacted(JSONValue(flow.calls()), bound);
        for (const auto& [name, value] : bound) {
            fuzz::check(!redactable(value) || !shows(shown, value),
                        "a bound value does not show through redaction");
        }
    } catch (const ControlInvalid&) { }
    return 0;
}
