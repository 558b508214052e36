#pragma once

// The browser viewer's window onto the app model: the devices live in the app's windows, each
// device's controller, picture source and view. Every call runs on the main executor, where the
// model lives; when the model is gone every answer is empty.
//
// Light header.

#include "App/Web/WebDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace obrisk {

class DeviceController;
class WebFrameSource;
class DeviceSurface;

class WebDeviceDirectory {
public:
    virtual ~WebDeviceDirectory() = default;

    virtual std::vector<WebDevice> devices() const = 0;
    virtual std::shared_ptr<DeviceController> controller(const std::string& id) const = 0;
    virtual std::unique_ptr<WebFrameSource> frameSource(const std::string& id) const;
    virtual std::shared_ptr<DeviceSurface> surface(const std::string& id) const;
};

} // namespace obrisk
