#include "App/Panels/Devices/DeviceFootprints.h"

#include "DeviceManagement/EmulatorConsole.h"

#include <algorithm>

namespace obrisk {

namespace deviceFootprintsDetail {

bool measured(const DeviceTarget& row) {
    return row.kind == DeviceKind::emulator && row.deviceID.starts_with("emulator-");
}

} // namespace deviceFootprintsDetail

std::map<std::string, std::uint64_t>
DeviceFootprints::pass(const std::vector<DeviceTarget>& rows, std::string_view listing,
                       const std::function<std::optional<std::uint64_t>(std::int32_t pid)>& footprint,
                       const std::function<bool(std::int32_t pid)>& onThisNetwork) {
    std::map<std::string, std::uint64_t> figures;
    for (const DeviceTarget& row : rows) {
        if (!deviceFootprintsDetail::measured(row)) {
            continue;
        }
        if (std::optional<std::int32_t> pid = emulatorProcessID(row.deviceID, listing, onThisNetwork)) {
            if (std::optional<std::uint64_t> bytes = footprint(*pid)) {
                figures[row.id] = *bytes;
            }
        }
    }
    return figures;
}

bool DeviceFootprints::anyEmulator(const std::vector<DeviceTarget>& rows) {
    return std::any_of(rows.begin(), rows.end(), deviceFootprintsDetail::measured);
}

} // namespace obrisk
