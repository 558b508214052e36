#pragma once

// One pass of the device list's memory figures: the host footprint of each running emulator, found
// in a single process listing read for the whole pass, whatever the number of emulators.
//
//   auto figures = DeviceFootprints::pass(rows, listing, footprintOf, sharesThisNetwork);
//
// Pure function of its inputs. Light header.

#include "Devices/Contract/DeviceTarget.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct DeviceFootprints {
    // Emulators whose serial is "emulator-<port>" and whose one host process on this network (as
    // `onThisNetwork` says) answers with a footprint, by row id; every other device, and an emulator
    // without exactly one such process, has none.
    static std::map<std::string, std::uint64_t>
    pass(const std::vector<DeviceTarget>& rows, std::string_view listing,
         const std::function<std::optional<std::uint64_t>(std::int32_t pid)>& footprint,
         const std::function<bool(std::int32_t pid)>& onThisNetwork);
    // Whether the pass has anything to measure (no process list is read otherwise).
    static bool anyEmulator(const std::vector<DeviceTarget>& rows);
};

} // namespace obrisk
