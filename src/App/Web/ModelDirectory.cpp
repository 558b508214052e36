#include "App/Web/ModelDirectory.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "Devices/Contract/DeviceBackend.h"

namespace obrisk {

std::vector<WebDevice> webDevices(const std::vector<DeviceTarget>& targets,
                                  const std::map<std::string, std::shared_ptr<DeviceBackend>>& live) {
    std::vector<WebDevice> devices;
    for (const DeviceTarget& target : targets) {
        auto found = live.find(target.id);
        if (found == live.end() || !found->second) {
            continue;
        }
        devices.push_back(
            {target.id, target.name, controlKind(target.kind), sessionIdentity(found->second.get())});
    }
    return devices;
}

std::unique_ptr<WebFrameSource> webFrameSource(const std::shared_ptr<DeviceBackend>& backend) {
    // Every picture a backend pushes, of either capability, reaches the page as it comes.
    std::shared_ptr<FrameFeed> feed = backend ? backend->frameFeed() : nullptr;
    return feed ? std::make_unique<FeedTap>(feed) : nullptr;
}

ModelDirectory::ModelDirectory(std::function<std::optional<Parts>()> model) : model_(std::move(model)) { }

std::vector<WebDevice> ModelDirectory::devices() const {
    std::optional<Parts> model = model_ ? model_() : std::nullopt;
    if (!model) {
        return {};
    }
    std::map<std::string, std::shared_ptr<DeviceBackend>> live;
    for (const auto& [id, session] : model->sessions.live()) {
        live.emplace(id, session.backend);
    }
    return webDevices(model->inventory.targets.get(), live);
}

std::shared_ptr<DeviceBackend> ModelDirectory::backend(const std::string& id) const {
    std::optional<Parts> model = model_ ? model_() : std::nullopt;
    if (!model) {
        return nullptr;
    }
    auto found = model->sessions.live().find(id);
    return found == model->sessions.live().end() ? nullptr : found->second.backend;
}

std::shared_ptr<DeviceController> ModelDirectory::controller(const std::string& id) const {
    auto live = backend(id);
    return live ? live->controller() : nullptr;
}

std::unique_ptr<WebFrameSource> ModelDirectory::frameSource(const std::string& id) const {
    return webFrameSource(backend(id));
}

std::shared_ptr<DeviceSurface> ModelDirectory::surface(const std::string& id) const {
    auto live = backend(id);
    return live ? live->surface() : nullptr;
}

} // namespace obrisk
