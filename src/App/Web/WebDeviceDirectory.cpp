/*
 * Default answers for a directory that offers neither pictures nor a surface: both are null.
 */
#include "WebDeviceDirectory.h"

namespace obrisk {

std::unique_ptr<WebFrameSource> WebDeviceDirectory::frameSource(const std::string&) const {
    return nullptr;
}

std::shared_ptr<DeviceSurface> WebDeviceDirectory::surface(const std::string&) const {
    return nullptr;
}

} // namespace obrisk
