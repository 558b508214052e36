#pragma once

#include "DeviceManagement/DeviceManagementError.h"

#include <ostream>

namespace obrisk {

// Failures print as the user would read them.
inline void PrintTo(const DeviceManagementError& error, std::ostream* out) { *out << '"' << error.errorDescription() << '"'; }

} // namespace obrisk
