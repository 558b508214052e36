/*
 * Looks up device rows by id, taking the first match; no selection, or an id without a row, gives
 * none.
 */
#include "App/ShellAreas/ShellInventory.h"

namespace obrisk {

std::optional<shell::DeviceTarget> ShellInventory::target(const std::string& id) const {
    for (const shell::DeviceTarget& row : targets()) {
        if (row.id == id) {
            return row;
        }
    }
    return std::nullopt;
}

std::optional<shell::DeviceTarget> ShellInventory::selectedTarget() const {
    std::optional<std::string> id = selectedID();
    return id ? target(*id) : std::nullopt;
}

} // namespace obrisk
