#pragma once

// Runs one control coroutine to its end on a private io_context (the Runtime's runToEnd), for tests
// of interfaces whose operations finish without outside events, and reads their failures.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Actor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace obrisk {

// The reason of the unsupported failure `call` ends with; "no error" when it succeeds.
inline std::string unsupportedReason(const std::function<void()>& call) {
    try {
        call();
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::unsupported) << error.reason();
        return error.reason();
    }
    return "no error";
}

// The message of the ControlInvalid that `call` throws (prefixed "unknown method: " for that kind);
// "ok" when it succeeds.
inline std::string invalidMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const ControlInvalid& invalid) {
        if (invalid.kind() == ControlInvalid::Kind::unknownMethod) {
            return "unknown method: " + invalid.message();
        }
        return invalid.message();
    }
    return "ok";
}

} // namespace obrisk
