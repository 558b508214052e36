#pragma once

// One device's agent-facing operations. A lease hands its device's controller to the control
// session, which drives it; the operations themselves come with the control session and the
// controllers of each device kind.

namespace obrisk {

class DeviceController {
public:
    virtual ~DeviceController() = default;
};

} // namespace obrisk
