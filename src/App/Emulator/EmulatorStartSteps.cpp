#include "App/Emulator/EmulatorStartSteps.h"

#include "DeviceManagement/BackendFailure.h"

namespace obrisk {

boost::asio::awaitable<void> GuestTrimReapplying::reapply(std::string, std::string, std::stop_token) {
    co_return;
}

boost::asio::awaitable<EmulatorBootPlan> SnapshotBooting::prepareBoot(std::string, std::string, std::string) {
    throw BackendFailure::unavailable("Snapshots can't be resumed in this build.");
    co_return EmulatorBootPlan{};
}

boost::asio::awaitable<bool> SnapshotBooting::resumed(std::string, std::string, int, EmulatorBootPlan) {
    co_return false;
}

} // namespace obrisk
