// Making the backend of a device, wiring its callbacks into the model, and the texts shown when a
// device cannot be opened.

#include "App/Model/DevicesModel.h"
#include "Devices/Common/ErrorText.h"

#include "App/Shared/DeviceOwnership.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/ConnectionLog.h"
#include "Runtime/Offload.h"

#include <fmt/format.h>

#include <unistd.h>

namespace obrisk {

namespace backendsDetail {

// The kind's numeric value is the index, so the names must stand in the enum's order: a kind with
// value 1 reads "Simulators". A fifth kind needs a name here, as indexing past the array is
// undefined. Being noreturn, it lets callers use the factory right after their check.
[[noreturn]] void notInThisBuild(DeviceKind kind) {
    constexpr std::array<std::string_view, 4> plural{"Apple devices", "Simulators", "Android phones",
                                                     "Android emulators"};
    throw BackendFailure::unavailable(
        fmt::format("{} can't be shown in this build.", plural[static_cast<std::size_t>(kind)]));
}

} // namespace backendsDetail

// The target is taken by value so that it survives the suspensions below. As this is a coroutine,
// failures reach the caller when it awaits the result, not at the call.
boost::asio::awaitable<std::shared_ptr<DeviceBackend>> DevicesModel::makeBackend(DeviceTarget target) {
    using namespace backendsDetail;
    if (auto reason = target.unsupportedControlReason()) {
        throw BackendFailure::unavailable(*reason);
    }
    switch (target.kind) {
    case DeviceKind::simulator: {
        if (!backends_.simulator) {
            notInThisBuild(target.kind);
        }
        auto backend =
            backends_.simulator(target.deviceID, target.formFactor() == ControlDeviceFormFactor::watch);
        backend->onNotice = [this](const std::string& text) { setNotice(text); };
        // The callback outlives this coroutine's frame, so it keeps its own copy of the ID.
        std::string id = target.id;
        backend->onInputTakenOver = [this, id](bool takenOver) { noteInputTakeover(takenOver, id); };
        co_return backend;
    }
    case DeviceKind::iPhone: {
        if (target.deviceDeveloperMode == false) {
            if (!backends_.screenCapture) {
                notInThisBuild(target.kind);
            }
            co_return backends_.screenCapture(target.name);
        }
        if (!backends_.iPhoneBridge) {
            notInThisBuild(target.kind);
        }
        // A known route is used as it is and skips the Wi-Fi lookup, so this path does not
        // suspend.
        if (target.coreDeviceRoute) {
            co_return backends_.iPhoneBridge(target.deviceID, std::nullopt, target.coreDeviceRoute);
        }
        // Stays empty when there is no lookup to ask; the bridge is then made with the device ID
        // alone.
        std::optional<std::string> wifi;
        if (backends_.wifiRoute) {
            wifi = co_await backends_.wifiRoute(target.deviceID);
        }
        co_return backends_.iPhoneBridge(target.deviceID, wifi, std::nullopt);
    }
    case DeviceKind::androidPhone:
    // Both Android kinds leave the switch for the shared path below.
    case DeviceKind::emulator:
        break;
    }
    if (target.kind == DeviceKind::emulator && backends_.emulator) {
        std::optional<std::string> name = target.name;
        // A null backend means falling through to the agent, while an exception goes to the caller
        // without trying it.
        if (auto backend = co_await backends_.emulator(target.deviceID, name)) {
            wireAndroid(*backend, target);
            co_return backend;
        }
    }
    if (!backends_.androidAgent) {
        notInThisBuild(target.kind);
    }
    auto backend = backends_.androidAgent(target.deviceID, target.kind, target.name);
    // Wired before the backend is handed back, so the caller receives it with its callbacks in
    // place.
    wireAndroid(*backend, target);
    co_return backend;
}

void DevicesModel::wireAndroid(AndroidConnectionReporting& backend, const DeviceTarget& target) {
    std::string id = target.id;
    std::string name = target.name;
    backend.onNotice = [this, id](const std::string& text) {
        // Compared when the notice arrives, not when the backend is made: a device in the
        // background cannot overwrite the shown device's notice. Phases below are logged whichever
        // device is selected.
        if (selectedID.get() == id) {
            setNotice(text);
        }
    };
    backend.onPhase = [this, name](const std::string& text) {
        connectionLog_->record("connection", name, text);
    };
    // Not every Android backend reports its link; for one that doesn't, no entry is written to
    // links.
    if (auto* linked = dynamic_cast<AndroidLinkReporting*>(&backend)) {
        linked->onLink = [this, id](const LinkState& state) {
            links.update([&](std::map<std::string, LinkState>& all) { all[id] = state; });
        };
    }
}

void DevicesModel::noteInputTakeover(bool takenOver, const std::string& id) {
    // A late report from a session already ended is dropped, or its ID would stay in the set with
    // no session behind it. Repeated reports change nothing, as inserting and erasing are
    // idempotent.
    if (!sessions_.contains(id)) {
        return;
    }
    inputTakeovers.update([&](std::set<std::string>& ids) {
        if (takenOver) {
            ids.insert(id);
        } else {
            ids.erase(id);
        }
    });
}

std::string DevicesModel::describe(const std::exception_ptr& error) const {
    if (auto busy = busyClaim(error)) {
        // Checked before the other cases, because a claim held by this very process must not tell
        // the person to quit the app they are using.
        if (busy->ownerPID() == ::getpid()) {
            return std::string(lastSessionMessage);
        }
        if (busy->ownerStopped()) {
            return fmt::format("Last session didn't close\n{} quit while it had this device open.",
                               busy->ownerLabel());
        }
        return fmt::format("Device is in use\n{} (process {}) has it open. Quit it, then Try Again.",
                           busy->ownerLabel(), busy->ownerPID());
    }
    return errorText(error);
}

// Answers true only when the claim was released. It must belong to another process that has
// stopped, and the target must be an iPhone with a known route, through which the phone itself is
// asked whether it is idle.
boost::asio::awaitable<bool> DevicesModel::releaseIdleIPhoneClaim(std::exception_ptr failure,
                                                                  DeviceTarget target) {
    auto busy = busyClaim(failure);
    if (!busy || !busy->ownerStopped() || busy->ownerPID() == ::getpid() ||
        target.kind != DeviceKind::iPhone || !target.coreDeviceRoute) {
        co_return false;
    }
    if (!co_await iPhones_->confirmsIdle(target.deviceID, target.coreDeviceRoute->identifier)) {
        co_return false;
    }
    // Copied into locals so that the offloaded job touches no member of the model.
    DeviceOwnership* store = sessionOwnership_;
    std::string resource = busy->resource();
    std::int32_t holder = busy->ownerPID();
    try {
        std::function<void()> release = [store, resource, holder] {
            store->releaseStaleClaim(resource, holder);
        };
        co_await offload(std::move(release));
    } catch (...) {
        // A failed release counts as not released, so the caller is left with its first failure.
        co_return false;
    }
    connectionLog_->record("released", target.name,
                           "Stale claim released after the iPhone confirmed it was idle");
    co_return true;
}

} // namespace obrisk
