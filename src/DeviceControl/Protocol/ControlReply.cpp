#include "DeviceControl/Protocol/ControlReply.h"

namespace obrisk {

ControlReply ControlReply::addingRecovered() && {
    if (auto* members = json.asObject()) {
        (*members)["recovered"] = true;
    }
    return std::move(*this);
}

ControlReply ControlReply::addingWarning(std::optional<std::string> warning) && {
    if (auto* members = json.asObject(); members && warning) {
        (*members)["warning"] = std::move(*warning);
    }
    return std::move(*this);
}

ControlReply ControlReply::addingRecovered() const& {
    return ControlReply(*this).addingRecovered();
}

ControlReply ControlReply::addingWarning(std::optional<std::string> warning) const& {
    return ControlReply(*this).addingWarning(std::move(warning));
}

} // namespace obrisk
