#include "DeviceControl/Socket/ControlBuild.h"

#ifndef OBRISK_BUILD_ID
#define OBRISK_BUILD_ID ""
#endif

namespace obrisk::ControlBuild {

const std::optional<std::string>& own() {
    static const std::optional<std::string> identity = [] {
        std::string compiled = OBRISK_BUILD_ID;
        return compiled.empty() ? std::nullopt : std::optional<std::string>(compiled);
    }();
    return identity;
}

} // namespace obrisk::ControlBuild
