#pragma once

// Whether one reservation row still stands, read with a short-lived read-only connection and
// without the store's lock. Every doubt (a file that cannot be opened or read, a busy database)
// answers held, so a caller that needs the device free never mistakes doubt for freedom.
// Light header.

#include "App/Shared/DeviceReservation.h"

#include <filesystem>

namespace obrisk {

struct ControlLeaseProbe {
    static bool isHeld(const DeviceReservation& reservation, const std::filesystem::path& database) noexcept;
};

} // namespace obrisk
