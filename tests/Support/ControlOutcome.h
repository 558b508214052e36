#pragma once

// How a device call ended, as a word tables compare: the success word when it returned, or the
// control error it threw as "<kind>: <reason>"; or the control error itself.
//
//   EXPECT_EQ(controlOutcome([&] { run(calls.listFiles(app, "docs")); }), "ok");
//   EXPECT_EQ(controlFailure([&] { gate.begin([] {}); }), ControlError::busy("..."));

#include "DeviceControl/Protocol/ControlErrors.h"

#include <optional>
#include <string>

namespace obrisk::testing {

template <class Attempt>
std::string controlOutcome(Attempt attempt, std::string success = "ok") {
    try {
        attempt();
    } catch (const ControlError& error) {
        return std::string(error.kindText()) + ": " + error.reason();
    }
    return success;
}

// The control error the call threw; none when it returned.
template <class Attempt>
std::optional<ControlError> controlFailure(Attempt attempt) {
    try {
        attempt();
    } catch (const ControlError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace obrisk::testing
