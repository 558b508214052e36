#pragma once

// Every reservation of the store, read-only and without the store's lock, and the rows that
// concern one inventory device as the pool's leases of it. A missing store is no failure (nobody
// has claimed anything yet) and nothing is created by reading.
//
//   auto claims = PoolClaims::read();
//   auto leases = PoolClaims::leases(ControlDeviceKind::emulator, "avd:Pixel_8", "emulator-5554", claims);
//
// Light header.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct PoolClaims {
    struct Claim {
        std::string resource{};
        std::string owner{};
        bool operator==(const Claim&) const = default;
    };
    // A device of the inventory and who holds it.
    struct Lease {
        std::string deviceID{};
        std::string owner{};
        bool operator==(const Lease&) const = default;
    };

    // The rows in SQLite's order. Throws ControlError unavailable "Device reservations could not
    // be inspected." / "... cannot be read safely." / "... could not be read." / "... could not be
    // read completely.", or the file system's own error. `database` absent: the store's default.
    static std::vector<Claim> read(std::optional<std::filesystem::path> database = std::nullopt);

    // The claims on the device (`id` the inventory id, `deviceID` its UDID or serial), on its whole
    // platform, and for an emulator on its AVD name (the id after "avd:").
    static std::vector<Lease> leases(ControlDeviceKind kind, std::string_view id, std::string_view deviceID,
                                     const std::vector<Claim>& claims);
};

} // namespace obrisk
