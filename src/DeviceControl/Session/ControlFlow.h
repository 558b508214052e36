#pragma once

// A saved flow: 1 to 64 agent tool calls on one app, replayed later without a model.
//
//   ControlFlow flow(JSONValue::parse(R"([{"method":"device_tap","params":{"selector":{"id":"go"}}}])"));
//   flow.steps()[0].selector.id;                     // "go"
//   auto bound = flow.parameters(args.present("parameters"));   // name -> typed text, never stored
//   reply = ControlFlow::redacted(reply, bound);     // every bound value (raw or JSON-escaped) hidden
//
// Every step names its element with a persistent selector (id, text, role, nativeClass, index; never
// a ref, which is valid for one reading only), and a step that types names a runtime parameter
// instead of holding the text, so nothing an agent types ends up on disk. Building validates every
// call as its tool would and throws ControlInvalid with the first problem found.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Runtime/JSONValue.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class ControlFlow {
public:
    static constexpr std::size_t maxSteps = 64;

    struct Step {
        std::string method;
        ControlArgs params; // the call's "params" unchanged, both flags false
        ControlSelector selector; // never with a ref
        std::optional<std::string> parameter; // the parameter a type or fill step types
    };

    using Parameters = std::map<std::string, std::string>;

    // Throws ControlInvalid (invalidParams) naming the first bad call.
    explicit ControlFlow(const JSONValue& calls);

    // The calls exactly as the agent sent them: what a store writes.
    const JSONArray& calls() const noexcept { return calls_; }
    const std::vector<Step>& steps() const noexcept { return steps_; }

    // Binds the run's "parameters" argument (absent or null is an empty object): every parameter a
    // step uses must be given as a string; others are ignored. Throws ControlInvalid.
    Parameters parameters(const std::optional<JSONValue>& raw) const;

    // `value` with every non-empty bound value, and its JSON-escaped form, replaced by
    // "[redacted]" in every string (object keys are kept). Longer forms go first, so a value
    // holding a shorter one is hidden whole.
    static JSONValue redacted(const JSONValue& value, const Parameters& bound);

    // Flow apps, names and parameters: 1 to 160 bytes of letters, digits, ".", "_" and "-", and
    // neither "." nor ".." (each becomes a file or folder name when a flow is saved). Throws
    // ControlInvalid.
    static void validateIdentifier(std::string_view identifier);

private:
    JSONArray calls_;
    std::vector<Step> steps_;
};

} // namespace obrisk
