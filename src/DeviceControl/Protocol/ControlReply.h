#pragma once

// The result of a control call: the JSON that becomes the call's "result", and the bytes of the
// reply frame's binary part (empty when there is none; a screenshot carries its image here).
// Both fields stay writable so later steps can amend the JSON.

#include "Runtime/JSONValue.h"

#include <optional>
#include <string>

namespace obrisk {

struct ControlReply {
    JSONValue json{};
    std::string binary{};

    // With "recovered": true added when the JSON is an object; otherwise unchanged.
    ControlReply addingRecovered() const&;
    ControlReply addingRecovered() &&;
    // With "warning" set to the text when there is one and the JSON is an object.
    ControlReply addingWarning(std::optional<std::string> warning) const&;
    ControlReply addingWarning(std::optional<std::string> warning) &&;
};

} // namespace obrisk
