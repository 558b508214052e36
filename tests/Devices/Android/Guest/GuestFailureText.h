#pragma once

// The text a guest call fails with as the person reads it; "" when it succeeds.

#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/DeviceManagementError.h"

#include <string>

namespace obrisk {

template <class Call>
std::string guestFailureText(Call&& call) {
    try {
        call();
    } catch (const BackendFailure& failure) {
        return failure.message();
    } catch (const DeviceManagementError& error) {
        return error.errorDescription();
    }
    return "";
}

} // namespace obrisk
