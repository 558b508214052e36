// The fleet tool's tuning and storage operations: a tuned copy of an emulator, snapshots, guest
// settings, a left-over emulator operation, and the storage links between a cloned simulator and its
// source. Each checks its device and says nothing when the check fails.

#include "App/Model/Coordinator/FleetTool.h"

#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/FleetService.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Offload.h"

namespace obrisk {

namespace fleetTuningDetail {

// The "avd:" prefix is tested as well as the kind because callers cut four characters off the id
// to get the AVD name: "avd:Pixel_8" becomes "Pixel_8".
bool isRunningAVD(const DeviceTarget& target) {
    return target.kind == DeviceKind::emulator && target.availability.isReady() &&
           target.id.starts_with("avd:");
}

bool isStopped(const DeviceTarget& target) {
    return target.availability.kind == DeviceAvailability::Kind::stopped;
}

// The counts of a clone operation's reply: "links" is required, "registry_files" reads as 0 when absent.
std::pair<int, int> cloneCounts(const std::string& reply) {
    JSONValue value = JSONValue::parse(reply);
    const JSONValue* links = value["links"];
    // The kind is checked before the integer is read. With {"links": 12} the result is 12 links
    // and 0 registry files; with {"links": "12"}, or no "links" at all, the reply is refused.
    if (!links || links->kind() != JSONValue::Kind::integer) {
        throw BackendFailure::unavailable("The clone reply has no link count.");
    }
    int registry = 0;
    // An explicit null counts as absent and leaves the 0 in place, while text or any other kind is
    // an error.
    if (const JSONValue* files = value["registry_files"]; files && !files->isNull()) {
        if (files->kind() != JSONValue::Kind::integer) {
            throw BackendFailure::unavailable("The clone reply has no registry file count.");
        }
        registry = static_cast<int>(*files->asInt());
    }
    return {static_cast<int>(*links->asInt()), registry};
}

} // namespace fleetTuningDetail

// The emulator being copied has to be stopped. The operation is shown on that emulator, although
// the work creates and claims another AVD, the one named in the preview.
void FleetTool::createTunedEmulator(const DeviceTarget& target, EmulatorHostPreview preview) {
    if (target.kind != DeviceKind::emulator || !fleetTuningDetail::isStopped(target)) {
        return;
    }
    // The work holds the service by shared pointer, so the service lasts until the creation has
    // ended.
    std::shared_ptr<FleetService> fleet = sharedService();
    track(target, "creating tuned emulator", std::nullopt,
          [this, fleet, preview](std::stop_token stop) -> boost::asio::awaitable<void> {
              // The claim is on the new AVD, not on the emulator it was tuned from.
              std::function<boost::asio::awaitable<void>()> step = [fleet, preview, stop] {
                  return fleet->createTunedAVD(preview, stop);
              };
              co_await underClaim(DeviceOwnership::resource(ControlPlatform::android, preview.name),
                                  std::move(step));
          });
}

// Snapshots are changed on a running AVD only. The work first lets the emulator go, then runs the
// snapshot command while holding it; the target is copied because the caller's reference may be
// gone by then.
void FleetTool::changeEmulatorSnapshot(const DeviceTarget& target, EmulatorSnapshots::Action action,
                                       std::string name) {
    if (!fleetTuningDetail::isRunningAVD(target)) {
        return;
    }
    DeviceTarget device = target;
    track(target, "updating snapshots", std::nullopt,
          [this, device, action, name](std::stop_token) -> boost::asio::awaitable<void> {
              // This is awaited to its end before the hold begins. If it throws, the snapshot
              // command never runs.
              co_await letGo(device.id);
              auto snapshots = services_.snapshots;
              std::function<boost::asio::awaitable<void>()> work = [snapshots, device, action, name] {
                  // The command gets both identities: the AVD name cut from the id, and the device
                  // ID. For "avd:Pixel_8" running as emulator-5554 these are "Pixel_8" and
                  // "emulator-5554".
                  return snapshots(device.id.substr(4), device.deviceID, action, name);
              };
              co_await holdingEmulator(device, std::move(work));
          });
}

// The reverse of a snapshot change on a running emulator: here the emulator must be stopped,
// because the snapshot is what it boots from.
void FleetTool::bootEmulatorSnapshot(const DeviceTarget& target, std::string name) {
    if (target.kind != DeviceKind::emulator || !fleetTuningDetail::isStopped(target)) {
        return;
    }
    DeviceTarget device = target;
    track(target, "restoring snapshot", std::nullopt,
          [this, device, name](std::stop_token) -> boost::asio::awaitable<void> {
              if (isLinked() && services_.agentBoot) {
                  co_await services_.agentBoot(device, std::nullopt, name);
              }
          });
}

void FleetTool::applyGuestTrim(const DeviceTarget& target, GuestTrimState::Preview preview) {
    // A preview made before the emulator restarted on another port describes another guest.
    if (!fleetTuningDetail::isRunningAVD(target) || preview.serial != target.deviceID) {
        return;
    }
    DeviceTarget device = target;
    track(target, "applying guest settings", std::nullopt,
          [this, device, preview](std::stop_token) -> boost::asio::awaitable<void> {
              // The same order as for a snapshot change: the emulator is let go first, then held
              // while the guest settings are applied.
              co_await letGo(device.id);
              auto guestTrim = services_.guestTrim;
              std::function<boost::asio::awaitable<void>()> work = [guestTrim, device, preview] {
                  return guestTrim(device.id.substr(4), device.deviceID, false, preview);
              };
              co_await holdingEmulator(device, std::move(work));
          });
}

// Recovery needs a stopped emulator whose id carries the "avd:" prefix, since the store looks
// operations up by the AVD name behind it.
void FleetTool::recoverEmulatorOperation(const DeviceTarget& target,
                                         DeviceOwnership::EmulatorOperation operation) {
    if (target.kind != DeviceKind::emulator || !fleetTuningDetail::isStopped(target) ||
        !target.id.starts_with("avd:")) {
        return;
    }
    // The work captures this plain pointer and not the tool, so the store has to outlive the
    // tracked work.
    DeviceOwnership* store = services_.ownership;
    std::string avd = target.id.substr(4);
    track(target, "releasing emulator claims", std::nullopt,
          [store, avd, operation](std::stop_token) -> boost::asio::awaitable<void> {
              // The check and the recovery sit in one offloaded function, so no suspension point
              // falls between them.
              std::function<void()> recover = [store, avd, operation] {
                  auto pending = store->pendingEmulatorOperation(avd);
                  // The caller's operation may have ended or been replaced since it was read.
                  // Unless the pending one still equals it, the work fails here and the store's
                  // recovery is not called.
                  if (!pending || *pending != operation) {
                      throw DeviceOwnershipFailure::ownershipChanged();
                  }
                  store->recoverEmulatorOperation(operation);
              };
              co_await offload(std::move(recover), "recover emulator operation");
          });
}

// The operation is tracked on the clone, with the source passed along. The two devices aren't
// checked here but in `cloneRepair`, so an unsuitable pair fails inside the tracked work with a
// message instead of being dropped.
void FleetTool::changeSimulatorClone(const DeviceTarget& source, const DeviceTarget& clone,
                                     ControlPerformanceAction action, std::optional<std::string> expect,
                                     std::function<void(int links, int registryFiles)> completed) {
    // Any action other than repair or finalize is shown as "restoring clone", so a new action
    // needs its own branch here.
    std::string phase = action == ControlPerformanceAction::cloneRepair     ? "repairing clone"
                        : action == ControlPerformanceAction::cloneFinalize ? "releasing clone recovery"
                                                                            : "restoring clone";
    std::shared_ptr<bool> alive = alive_;
    track(clone, phase, source,
          [this, alive, source, clone, action, expect,
           completed](std::stop_token) -> boost::asio::awaitable<void> {
              std::string reply = co_await cloneRepair(source, clone, action, expect);
              // The reply is read before the flag is tested, so a malformed reply fails the
              // operation even when nobody waits for the counts.
              auto [links, registry] = fleetTuningDetail::cloneCounts(reply);
              if (*alive && completed) {
                  completed(links, registry);
              }
          });
}

// The parameters are taken by value because this is a coroutine: copies live in its frame and
// outlast both claims. It throws for anything but two different simulators.
boost::asio::awaitable<std::string> FleetTool::cloneRepair(DeviceTarget source, DeviceTarget clone,
                                                           ControlPerformanceAction action,
                                                           std::optional<std::string> expect) {
    if (source.kind != DeviceKind::simulator || clone.kind != DeviceKind::simulator ||
        source.deviceID == clone.deviceID) {
        throw BackendFailure::unavailable(std::string(twoSimulators));
    }
    // Every repair of the same two simulators claims them in one order, whichever is the source, so
    // two holders cannot each take one and wait for the other.
    const DeviceTarget& first = source.deviceID < clone.deviceID ? source : clone;
    // With source "B" and clone "A", A is claimed first and B second, and swapping the roles
    // changes nothing. Both references point at the parameters in this frame, so they hold across
    // the waits.
    const DeviceTarget& second = source.deviceID < clone.deviceID ? clone : source;
    auto command = services_.cloneCommand;
    if (!command) {
        throw BackendFailure::unavailable("Repairing simulator clones isn't offered in this build.");
    }
    auto reply = std::make_shared<std::string>();
    // The claim order doesn't touch the roles: the command still gets the source's ID first and
    // the clone's second.
    std::function<boost::asio::awaitable<void>()> inner = [command, source, clone, action, expect,
                                                           reply]() -> boost::asio::awaitable<void> {
        *reply = co_await command(source.deviceID, clone.deviceID, action, expect);
    };
    // The claims nest: the outer step runs under the first claim and takes the second, and only
    // then does the inner step run the command. Both are therefore held while files change.
    std::function<boost::asio::awaitable<void>()> outer = [this, second, inner] {
        return underClaim(resourceOf(second, second.deviceID), inner);
    };
    co_await underClaim(resourceOf(first, first.deviceID), std::move(outer));
    co_return *reply;
}

} // namespace obrisk
