#include "DeviceControl/Protocol/ControlHost.h"

#include "DeviceControl/Protocol/ControlErrors.h"

namespace obrisk {

boost::asio::awaitable<ControlDevice>
ControlHost::bootWithProfile(ControlDevice device, std::optional<ControlEmulatorProfile> profile) {
    if (profile && *profile != ControlEmulatorProfile::standard) {
        throw ControlError::unsupported("This host cannot create slim emulators.");
    }
    co_await boot(device);
    co_return device;
}

boost::asio::awaitable<ControlDevice> ControlHost::bootWithSnapshot(ControlDevice, std::string) {
    throw ControlError::unsupported("This host cannot start an emulator from a snapshot.");
    co_return ControlDevice{};
}

boost::asio::awaitable<ControlManagedEmulatorLaunch> ControlHost::bootManaged(ControlDevice,
                                                                              std::optional<std::string>) {
    throw ControlError::unsupported("This host cannot launch a managed Android emulator.");
    co_return ControlManagedEmulatorLaunch{};
}

} // namespace obrisk
