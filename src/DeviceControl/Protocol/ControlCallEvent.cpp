/*
 * Supplies ids for control calls, drawing a random UUID each time.
 */
#include "DeviceControl/Protocol/ControlCallEvent.h"

#include "Runtime/UUID.h"

namespace obrisk {

std::string newControlUUID() {
    return UUID::random().lowerText();
}

} // namespace obrisk
