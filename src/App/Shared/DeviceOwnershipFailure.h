#pragma once

// How the device reservation store refuses. Every case reads as one sentence for the person; a
// `busy` refusal also carries the conflicting row, so the app can offer to recover a claim whose
// owner has stopped.
//
//   catch (const DeviceOwnershipFailure& failure) {
//       if (failure.kind() == DeviceOwnershipFailure::Kind::busy && failure.ownerStopped()) { ... }
//   }
// Light header: standard library only.

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <string>

namespace obrisk {

class DeviceOwnershipFailure : public std::exception {
public:
    enum class Kind : std::uint8_t {
        database,
        busy,
        unsupportedDevice,
        privateStorage,
        ownershipChanged,
        cancellationUnconfirmed,
        emulatorRecoveryBlocked,
        pairedEmulatorOperation,
    };

    // SQLite's message, or "open failed (<code>)".
    static DeviceOwnershipFailure database(std::string message);
    static DeviceOwnershipFailure busy(std::string resource, pid_t ownerPID, std::string ownerLabel,
                                       bool ownerStopped);
    static DeviceOwnershipFailure unsupportedDevice();
    static DeviceOwnershipFailure privateStorage();
    static DeviceOwnershipFailure ownershipChanged();
    static DeviceOwnershipFailure cancellationUnconfirmed();
    static DeviceOwnershipFailure emulatorRecoveryBlocked();
    static DeviceOwnershipFailure pairedEmulatorOperation();

    Kind kind() const noexcept { return kind_; }
    // The database case's message; empty for the others.
    const std::string& message() const noexcept { return message_; }
    // The busy case's conflicting row: its stored resource id, owner and whether the owner stopped.
    const std::string& resource() const noexcept { return resource_; }
    pid_t ownerPID() const noexcept { return ownerPID_; }
    const std::string& ownerLabel() const noexcept { return ownerLabel_; }
    bool ownerStopped() const noexcept { return ownerStopped_; }

    // The sentence the person reads.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const DeviceOwnershipFailure& other) const noexcept {
        return kind_ == other.kind_ && message_ == other.message_ && resource_ == other.resource_ &&
               ownerPID_ == other.ownerPID_ && ownerLabel_ == other.ownerLabel_ &&
               ownerStopped_ == other.ownerStopped_;
    }

private:
    DeviceOwnershipFailure(Kind kind, std::string description)
        : kind_(kind), description_(std::move(description)) { }

    Kind kind_;
    std::string message_;
    std::string resource_;
    pid_t ownerPID_ = 0;
    std::string ownerLabel_;
    bool ownerStopped_ = false;
    std::string description_;
};

// True when the failure is the store's refusal of that kind.
bool isDeviceOwnershipFailure(const std::exception_ptr& error, DeviceOwnershipFailure::Kind kind) noexcept;

} // namespace obrisk
