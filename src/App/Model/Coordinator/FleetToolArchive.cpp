// The fleet tool's storage archive steps: a shut-down simulator's recovery set copied to another
// volume, verified, reclaimed locally or imported back, one step at a time under the simulator's claim.

#include "App/Model/Coordinator/FleetTool.h"

#include "DeviceManagement/BackendFailure.h"

namespace obrisk {

// Only a simulator that is shut down gets further than the first check; any other target is
// dropped without a message. Everything after that runs inside `track`, so a failure belongs to
// the tracked operation and not to the caller.
void FleetTool::useSimulatorStorageArchive(const DeviceTarget& target, StorageArchiveOperation operation,
                                           std::filesystem::path folder, std::optional<std::string> stage,
                                           std::optional<std::string> confirm,
                                           std::function<void(const std::string& reply)> completed) {
    if (target.kind != DeviceKind::simulator ||
        target.availability.kind != DeviceAvailability::Kind::stopped) {
        return;
    }
    // The coroutine may finish after this object has gone. It holds the flag by shared pointer, so
    // it can still read it then.
    std::shared_ptr<bool> alive = alive_;
    DeviceTarget device = target;
    track(target, std::string(StorageArchive::busyText(operation)), std::nullopt,
          [this, alive, device, operation, folder = std::move(folder), stage = std::move(stage),
           confirm = std::move(confirm),
           completed = std::move(completed)](std::stop_token) -> boost::asio::awaitable<void> {
              auto command = services_.storageArchiveCommand;
              if (!command) {
                  throw BackendFailure::unavailable("Storage archives aren't offered in this build.");
              }
              // The claimed step returns nothing, so the reply travels in a shared string that the
              // step and this coroutine both hold.
              auto reply = std::make_shared<std::string>();
              std::function<boost::asio::awaitable<void>()> step = [command, device, operation, folder, stage,
                                                                    confirm,
                                                                    reply]() -> boost::asio::awaitable<void> {
                  *reply = co_await command(device.deviceID, operation, folder, stage, confirm);
              };
              co_await underClaim(resourceOf(device, device.deviceID), std::move(step));
              // A failed claim or command throws past this point, so `completed` hears of
              // successes only. The flag is tested after the wait, since the tool may have ended
              // during it.
              if (*alive && completed) {
                  completed(*reply);
              }
          });
}

} // namespace obrisk
