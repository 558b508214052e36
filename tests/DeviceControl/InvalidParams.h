#pragma once

// The invalid-params message an argument reader or builder throws, for table tests of refusals.

#include "DeviceControl/Protocol/ControlErrors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace obrisk {

// The message of the invalid-params refusal `read` throws, or "" when it succeeds.
inline std::string invalidParamsMessage(const std::function<void()>& read) {
    try {
        read();
    } catch (const ControlInvalid& invalid) {
        EXPECT_EQ(invalid.kind(), ControlInvalid::Kind::invalidParams);
        return invalid.message();
    }
    return "";
}

} // namespace obrisk
