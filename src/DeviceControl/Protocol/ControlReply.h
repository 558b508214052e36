#pragma once

// The result of a control call: the JSON that becomes the call's "result", and the bytes of the
// reply frame's binary part (empty when there is none; a screenshot carries its image here).
// Both fields stay writable so later steps can amend the JSON.

#include "Runtime/JSONValue.h"

#include <cstddef>
#include <optional>
#include <string>

namespace obrisk {

struct ControlReply {
    JSONValue json{};
    std::string binary{};

    // The most a reply that joins the binary parts of several calls (a batch's, a pair call's) may
    // hold: it waits whole for its client, so the call whose part would pass it gets an error instead.
    static constexpr std::size_t maxJoinedBinaryBytes = std::size_t(64) << 20;

    // With "recovered": true added when the JSON is an object; otherwise unchanged.
    ControlReply addingRecovered() const&;
    ControlReply addingRecovered() &&;
    // With "warning" set to the text when there is one and the JSON is an object.
    ControlReply addingWarning(std::optional<std::string> warning) const&;
    ControlReply addingWarning(std::optional<std::string> warning) &&;
};

} // namespace obrisk
