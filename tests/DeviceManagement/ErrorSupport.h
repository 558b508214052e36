#pragma once

#include "DeviceManagement/DeviceManagementError.h"

#include <gtest/gtest.h>

#include <ostream>

namespace obrisk {

// Failures print as the user would read them.
inline void PrintTo(const DeviceManagementError& error, std::ostream* out) {
    *out << '"' << error.errorDescription() << '"';
}

// The device-management error `call` fails with; a test failure when it does not fail so.
template <class Call>
DeviceManagementError failureOf(Call&& call) {
    try {
        call();
    } catch (const DeviceManagementError& error) {
        return error;
    }
    ADD_FAILURE() << "did not fail with a device-management error";
    return DeviceManagementError::busy();
}

} // namespace obrisk
