#pragma once

// The device directory over the app's central model: the inventory's targets that are live in the
// app's windows, their controllers and views, and for each a frame source on the backend's frame
// feed. Main executor only; with the model gone every answer is empty.
//
//   auto directory = std::make_shared<ModelDirectory>(
//       [&model] { return ModelDirectory::Parts{model.inventory(), model.sessions()}; });
//
// Moderately heavy: pulls the frame sources.

#include "App/Web/WebDeviceDirectory.h"
#include "App/Web/WebFrameSource.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class DeviceBackend;
class InventoryModel;
class SessionsModel;
struct DeviceTarget;

// The identity of a live session's backend object, stable while that backend lives.
inline std::uint64_t sessionIdentity(const DeviceBackend* backend) noexcept {
    return static_cast<std::uint64_t>(std::hash<const DeviceBackend*>{}(backend));
}

// The inventory's targets that have a live backend, in inventory order, each named by that backend.
std::vector<WebDevice> webDevices(const std::vector<DeviceTarget>& targets,
                                  const std::map<std::string, std::shared_ptr<DeviceBackend>>& live);

// The frame source for one live backend: its frame feed; none for a backend without one.
std::unique_ptr<WebFrameSource> webFrameSource(const std::shared_ptr<DeviceBackend>& backend);

class ModelDirectory final : public WebDeviceDirectory {
public:
    // What the directory reads of the app model: the rows and the live sessions.
    struct Parts {
        const InventoryModel& inventory;
        const SessionsModel& sessions;
    };

    // `model` answers the app model's parts while it lives and nothing afterwards.
    explicit ModelDirectory(std::function<std::optional<Parts>()> model);

    std::vector<WebDevice> devices() const override;
    std::shared_ptr<DeviceController> controller(const std::string& id) const override;
    std::unique_ptr<WebFrameSource> frameSource(const std::string& id) const override;
    std::shared_ptr<DeviceSurface> surface(const std::string& id) const override;

private:
    std::shared_ptr<DeviceBackend> backend(const std::string& id) const;

    std::function<std::optional<Parts>()> model_;
};

} // namespace obrisk
