#include "DeviceControl/Protocol/ControlDevice.h"

#include "Runtime/JSONCoding.h"

std::size_t std::hash<obrisk::ControlDevice>::operator()(const obrisk::ControlDevice& device) const noexcept {
    return obrisk::hashFields(device.id, device.kind, device.name, device.detail, device.state, device.reason,
                              device.link, device.bitrateMbps, device.formFactor, device.unsupportedReason);
}
