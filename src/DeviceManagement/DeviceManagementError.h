#pragma once

// The one error of device management whose text reaches the user as it stands.
//
//   throw DeviceManagementError::invalidInput("Invalid identifier");
//   catch (const DeviceManagementError& error) { show(error.errorDescription()); }
//   if (leavesDeviceWorkUnknown(std::current_exception())) { ... the device may have changed ... }

#include <cstdint>
#include <exception>
#include <string>

namespace obrisk {

class DeviceManagementError : public std::exception {
public:
    enum class Kind {
        invalidInput,
        malformedOutput,
        unsupported,
        commandFailed,
        unsafePath,
        inUse,
        timeout,
        outputLimit,
        confirmationMismatch,
        cacheChanged,
        busy,
    };

    static DeviceManagementError invalidInput(std::string message);
    static DeviceManagementError malformedOutput(std::string text);
    static DeviceManagementError unsupported(std::string message);
    static DeviceManagementError commandFailed(std::string executable, std::int32_t status,
                                               std::string standardError);
    static DeviceManagementError unsafePath(std::string text);
    static DeviceManagementError inUse(std::string name);
    static DeviceManagementError timeout();
    static DeviceManagementError outputLimit();
    static DeviceManagementError confirmationMismatch();
    static DeviceManagementError cacheChanged();
    static DeviceManagementError busy();

    Kind kind() const noexcept { return kind_; }
    // The message, text or name of the cases that carry one; the executable of commandFailed.
    const std::string& text() const noexcept { return text_; }
    std::int32_t status() const noexcept { return status_; }
    const std::string& standardError() const noexcept { return standardError_; }

    // What the user reads.
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const DeviceManagementError& other) const noexcept {
        return kind_ == other.kind_ && text_ == other.text_ && status_ == other.status_ &&
               standardError_ == other.standardError_;
    }

private:
    DeviceManagementError(Kind kind, std::string text, std::int32_t status = 0,
                          std::string standardError = {});

    Kind kind_;
    std::string text_;
    std::int32_t status_ = 0;
    std::string standardError_;
    std::string description_;
};

// True when the failure may have left the device operation partly or wholly done: cancellation,
// any POSIX error, a time-out, an output cap, or a child ended by a signal (status above 128).
bool leavesDeviceWorkUnknown(const std::exception_ptr& error) noexcept;

} // namespace obrisk
