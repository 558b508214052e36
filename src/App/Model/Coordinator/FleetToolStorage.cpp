// The fleet tool's storage change of a shut-down simulator: staging a previewed cleanup into a
// recovery set, or restoring one. The simulator services live above this model, so the composition
// hands the command over; without one the change fails with a line saying so.

#include "App/Model/Coordinator/FleetTool.h"

#include "DeviceManagement/BackendFailure.h"

namespace obrisk {

void FleetTool::changeSimulatorStorage(const DeviceTarget& target, StorageOperation operation,
                                       std::string expect,
                                       std::optional<std::set<CleanupCategory>> selected) {
    if (target.kind != DeviceKind::simulator ||
        target.availability.kind != DeviceAvailability::Kind::stopped) {
        return;
    }
    DeviceTarget device = target;
    auto command = services_.storageCommand;
    track(target, operation == StorageOperation::stage ? "moving files to recovery" : "restoring files",
          std::nullopt,
          [this, device, command, operation, expect = std::move(expect),
           selected = std::move(selected)](std::stop_token) -> boost::asio::awaitable<void> {
              if (!command) {
                  throw BackendFailure::unavailable(
                      "Cleaning up simulator storage isn't offered in this build.");
              }
              std::function<boost::asio::awaitable<void>()> step = [command, device, operation, expect,
                                                                    selected] {
                  return command(device.deviceID, operation, expect, selected);
              };
              co_await underClaim(resourceOf(device, device.deviceID), std::move(step));
          });
}

} // namespace obrisk
