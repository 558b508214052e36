#include "App/Emulator/EmulatorStartHooks.h"

#include "DeviceManagement/FleetService.h"
#include "Devices/Android/Guest/EmulatorGuestTrim.h"
#include "Runtime/JSONValue.h"

namespace obrisk {

boost::asio::awaitable<void> GuestTrimAfterBoot::reapply(std::string avd, std::string serial,
                                                         std::stop_token) {
    co_await trim_.reapply(std::move(avd), std::move(serial));
}

boost::asio::awaitable<EmulatorBootPlan> SnapshotStarts::prepareBoot(std::string avd, std::string serial,
                                                                     std::string name) {
    EmulatorSnapshots::BootPlan plan =
        co_await snapshots_.prepareBoot(std::move(avd), std::move(serial), std::move(name));
    co_return EmulatorBootPlan{std::move(plan.arguments), plan.receipt.toJSON().encoded(),
                               plan.receipt.bootID};
}

boost::asio::awaitable<bool> SnapshotStarts::resumed(std::string avd, std::string serial, int pid,
                                                     EmulatorBootPlan plan) {
    EmulatorSnapshots::BootPlan resume{std::move(plan.arguments),
                                       EmulatorSnapshots::Receipt::fromJSON(JSONValue::parse(plan.identity))};
    co_return co_await snapshots_.resumed(std::move(avd), std::move(serial), pid, std::move(resume));
}

EmulatorSnapshots fleetSnapshots(const ToolPaths& paths) {
    FleetService::Setup fleet = FleetService::processSetup();
    fleet.tools = paths;
    auto service = std::make_shared<FleetService>(fleet);
    return EmulatorSnapshots(EmulatorSnapshots::Setup{
        GuestTools(fleet.runner, paths.adb, fleet.performanceHelper.value_or("perfprobe")),
        paths.sdk(),
        [service](const std::string& avd) { return service->ownedSlimAVDDirectory(avd); },
        [service](const std::string& avd) { return service->emulatorProfile(avd); },
        fleet.runner,
    });
}

} // namespace obrisk
