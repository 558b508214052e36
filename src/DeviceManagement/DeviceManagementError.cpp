#include "DeviceManagement/DeviceManagementError.h"

#include "DeviceManagement/TextRules.h"
#include "Runtime/Cancellation.h"

#include <filesystem>
#include <system_error>

namespace obrisk {

namespace {

std::string describe(DeviceManagementError::Kind kind, const std::string& text, std::int32_t status,
                     const std::string& standardError) {
    using Kind = DeviceManagementError::Kind;
    static const std::string changed =
        "This cache changed since it was measured. Check the new size and try again.";
    switch (kind) {
    case Kind::invalidInput:
    case Kind::unsupported:
        return text;
    case Kind::malformedOutput:
        return text + " returned output this app couldn't read.";
    case Kind::commandFailed:
        return std::filesystem::path(text).filename().string() + " exited " + std::to_string(status) + ": " +
               firstGraphemes(standardError, 300);
    case Kind::unsafePath:
        return "Refused to touch " + text + " because it isn't where it should be.";
    case Kind::inUse:
        return text + " is running. Shut it down first.";
    case Kind::timeout:
        return "The command timed out.";
    case Kind::outputLimit:
        return "The command produced too much output.";
    case Kind::confirmationMismatch:
    case Kind::cacheChanged:
        return changed;
    case Kind::busy:
        return "Another cache operation is still running.";
    }
    return text;
}

} // namespace

DeviceManagementError::DeviceManagementError(Kind kind, std::string text, std::int32_t status,
                                             std::string standardError)
    : kind_(kind), text_(std::move(text)), status_(status), standardError_(std::move(standardError)),
      description_(describe(kind_, text_, status_, standardError_)) { }

DeviceManagementError DeviceManagementError::invalidInput(std::string message) {
    return {Kind::invalidInput, std::move(message)};
}
DeviceManagementError DeviceManagementError::malformedOutput(std::string text) {
    return {Kind::malformedOutput, std::move(text)};
}
DeviceManagementError DeviceManagementError::unsupported(std::string message) {
    return {Kind::unsupported, std::move(message)};
}
DeviceManagementError DeviceManagementError::commandFailed(std::string executable, std::int32_t status,
                                                           std::string standardError) {
    return {Kind::commandFailed, std::move(executable), status, std::move(standardError)};
}
DeviceManagementError DeviceManagementError::unsafePath(std::string text) {
    return {Kind::unsafePath, std::move(text)};
}
DeviceManagementError DeviceManagementError::inUse(std::string name) {
    return {Kind::inUse, std::move(name)};
}
DeviceManagementError DeviceManagementError::timeout() {
    return {Kind::timeout, {}};
}
DeviceManagementError DeviceManagementError::outputLimit() {
    return {Kind::outputLimit, {}};
}
DeviceManagementError DeviceManagementError::confirmationMismatch() {
    return {Kind::confirmationMismatch, {}};
}
DeviceManagementError DeviceManagementError::cacheChanged() {
    return {Kind::cacheChanged, {}};
}
DeviceManagementError DeviceManagementError::busy() {
    return {Kind::busy, {}};
}

bool leavesDeviceWorkUnknown(const std::exception_ptr& error) noexcept {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (const std::system_error& failure) {
        return failure.code().category() == std::generic_category() ||
               failure.code().category() == std::system_category();
    } catch (const DeviceManagementError& failure) {
        switch (failure.kind()) {
        case DeviceManagementError::Kind::timeout:
        case DeviceManagementError::Kind::outputLimit:
            return true;
        case DeviceManagementError::Kind::commandFailed:
            return failure.status() > 128;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

} // namespace obrisk
