#include "App/Shared/DeviceOwnershipFailure.h"

#include <utility>

namespace obrisk {

DeviceOwnershipFailure DeviceOwnershipFailure::database(std::string message) {
    DeviceOwnershipFailure failure(Kind::database, "Device reservation unavailable: " + message);
    failure.message_ = std::move(message);
    return failure;
}

DeviceOwnershipFailure DeviceOwnershipFailure::busy(std::string resource, pid_t ownerPID,
                                                    std::string ownerLabel, bool ownerStopped) {
    std::string state = ownerStopped ? "reserved by a stopped owner and needs explicit recovery" : "in use";
    DeviceOwnershipFailure failure(Kind::busy, "Device " + resource + " is " + state + " (" + ownerLabel +
                                                   ", PID " + std::to_string(ownerPID) + ")");
    failure.resource_ = std::move(resource);
    failure.ownerPID_ = ownerPID;
    failure.ownerLabel_ = std::move(ownerLabel);
    failure.ownerStopped_ = ownerStopped;
    return failure;
}

DeviceOwnershipFailure DeviceOwnershipFailure::unsupportedDevice() {
    return {Kind::unsupportedDevice, "Unsupported device target"};
}

DeviceOwnershipFailure DeviceOwnershipFailure::privateStorage() {
    return {Kind::privateStorage, "Device reservation storage must be private and free of symlinks"};
}

DeviceOwnershipFailure DeviceOwnershipFailure::ownershipChanged() {
    return {Kind::ownershipChanged, "Device reservation ownership changed; the operation cannot continue"};
}

DeviceOwnershipFailure DeviceOwnershipFailure::cancellationUnconfirmed() {
    return {Kind::cancellationUnconfirmed, "Device operation was cancelled; its reservation is retained "
                                           "because child completion is unconfirmed"};
}

DeviceOwnershipFailure DeviceOwnershipFailure::emulatorRecoveryBlocked() {
    return {Kind::emulatorRecoveryBlocked,
            "Quit the previous Obrisk process and shut down its emulator before releasing the claims."};
}

DeviceOwnershipFailure DeviceOwnershipFailure::pairedEmulatorOperation() {
    return {Kind::pairedEmulatorOperation,
            "Release both emulator claims from Performance after the emulator shuts down."};
}

bool isDeviceOwnershipFailure(const std::exception_ptr& error, DeviceOwnershipFailure::Kind kind) noexcept {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const DeviceOwnershipFailure& failure) {
        return failure.kind() == kind;
    } catch (...) {
        return false;
    }
}

} // namespace obrisk
