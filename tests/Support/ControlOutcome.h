#pragma once

// How a device call ended, as a word tables compare: the success word when it returned, or the
// control error it threw as "<kind>: <reason>".
//
//   EXPECT_EQ(controlOutcome([&] { run(calls.listFiles(app, "docs")); }), "ok");

#include "DeviceControl/Protocol/ControlErrors.h"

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

} // namespace obrisk::testing
