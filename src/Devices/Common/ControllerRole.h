#pragma once

// A part of one device controller that plays one of its roles (its apps, its conditions, its
// utilities, its web tools). Callers find a role on the controller itself (dynamic_cast), so a part
// is a base of the controller rather than a member; each part forwards its calls to the collaborator
// that carries them out and asks the controller for what it does not own. The controller is the
// one owner every part shares: a part's call holds it, through keepAlive, until the call ends.
// Moderately heavy: pulls Boost.Asio's awaitable through DeviceController.

#include "DeviceControl/Session/DeviceController.h"

#include <memory>

namespace obrisk {

class ControllerRole : public virtual DeviceController {
protected:
    // The whole controller, shared with whoever holds it.
    virtual std::shared_ptr<DeviceController> keepAlive() = 0;
};

} // namespace obrisk
