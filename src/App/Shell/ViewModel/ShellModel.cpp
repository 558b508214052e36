#include "App/Shell/ViewModel/ShellModel.h"

namespace obrisk {

std::optional<shell::DeviceTarget> ShellModel::target(const std::string& id) const {
    for (const shell::DeviceTarget& row : targets()) {
        if (row.id == id) {
            return row;
        }
    }
    return std::nullopt;
}

std::optional<shell::DeviceTarget> ShellModel::selectedTarget() const {
    std::optional<std::string> id = selectedID();
    return id ? target(*id) : std::nullopt;
}

} // namespace obrisk
