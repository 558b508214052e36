/*
 * Keeps one map from device to driving viewer and answers from it who is in control. takeOver(),
 * release() and personAtWindow() share one order: change the map, tell the viewers concerned, then
 * call updateMonitor(), which drops the window monitor once the map is empty. Viewers hear through
 * their entry in listeners, and one without an entry is passed over.
 */
#include "WebHub.h"

#include "Runtime/Clock.h"
#include "Runtime/MainExecutor.h"

namespace obrisk {

WebHub::WebHub(MainExecutor& main, Clock& clock, Executor viewers,
               std::shared_ptr<WebDeviceDirectory> directory, std::shared_ptr<WebGrantAsking> grants,
               std::shared_ptr<WebAgentLink> agents, std::shared_ptr<WebPromptChannel> prompts)
    : main_(main), clock_(clock), viewers_(std::move(viewers)), directory_(std::move(directory)),
      grants_(std::move(grants)), agents_(std::move(agents)), prompts_(std::move(prompts)) { }

WebHub::~WebHub() {
    if (removeMonitor_) {
        removeMonitor_();
    }
    if (agents_) {
        agents_->onChange = nullptr;
    }
}

void WebHub::start() {
    if (!agents_) {
        return;
    }
    // The hub must already be owned by a shared_ptr here, or the weak pointer is empty and
    // statuses go nowhere. A strong capture would form a cycle, as the hub itself owns agents_.
    agents_->onChange = [weak = weak_from_this()](std::vector<WebAgentStatus> list) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        for (auto& [id, listener] : self->listeners) {
            if (listener.onAgents) {
                listener.onAgents(list);
            }
        }
    };
}

void WebHub::tell(std::uint64_t viewer, const std::string& device, const std::string& driver) {
    auto found = listeners.find(viewer);
    if (found != listeners.end() && found->second.onDriverChange) {
        found->second.onDriverChange(device, driver);
    }
}

void WebHub::takeOver(const std::string& device, std::uint64_t viewer) {
    std::optional<std::uint64_t> previous;
    if (auto found = drivers.find(device); found != drivers.end()) {
        previous = found->second;
    }
    // Written before anyone is told, so a listener that calls driver() gets the new answer. When
    // viewer 2 takes over from viewer 1, 1 hears "other" and 2 hears "you"; if 2 repeats it, only
    // 2 hears "you" again.
    drivers[device] = viewer;
    if (previous && *previous != viewer) {
        tell(*previous, device, "other");
    }
    tell(viewer, device, "you");
    updateMonitor();
}

void WebHub::release(const std::string& device, std::uint64_t viewer) {
    auto found = drivers.find(device);
    // A late release from a viewer that has lost the device must not take it from the new driver.
    if (found == drivers.end() || found->second != viewer) {
        return;
    }
    drivers.erase(found);
    tell(viewer, device, "none");
    updateMonitor();
}

std::string WebHub::driver(const std::string& device, std::uint64_t viewer) const {
    auto found = drivers.find(device);
    if (found == drivers.end()) {
        return "none";
    }
    return found->second == viewer ? "you" : "other";
}

void WebHub::remove(std::uint64_t viewer) {
    // With its listener gone first, the viewer is told nothing by the releases below.
    listeners.erase(viewer);
    // Collected first because release() erases from drivers, which would invalidate the loop's
    // iterator.
    std::vector<std::string> driven;
    for (const auto& [device, driver] : drivers) {
        if (driver == viewer) {
            driven.push_back(device);
        }
    }
    for (const auto& device : driven) {
        release(device, viewer);
    }
}

void WebHub::personAtWindow(const std::string& device) {
    auto found = drivers.find(device);
    if (found == drivers.end()) {
        return;
    }
    const auto viewer = found->second;
    drivers.erase(found);
    tell(viewer, device, "window");
    updateMonitor();
}

void WebHub::updateMonitor() {
    if (drivers.empty() && removeMonitor_) {
        // Emptied before the call, so hasMonitor() is already false while the remover runs and a
        // nested call cannot run it twice.
        auto remove = std::move(removeMonitor_);
        removeMonitor_ = nullptr;
        remove();
    } else if (!drivers.empty() && !removeMonitor_ && installMonitor) {
        removeMonitor_ = installMonitor([weak = weak_from_this()](const WebWindowEvent& event) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (auto device = self->windowDevice(event)) {
                self->personAtWindow(*device);
            }
        });
    }
}

} // namespace obrisk
