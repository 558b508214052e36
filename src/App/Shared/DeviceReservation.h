#pragma once

// One claim in the device reservation store: the resource id it holds and the token that proves it
// is this claim and not a later one of the same resource. Light header.

#include <string>

namespace obrisk {

struct DeviceReservation {
    std::string resource{};
    std::string token{};
    bool operator==(const DeviceReservation&) const = default;
};

} // namespace obrisk
