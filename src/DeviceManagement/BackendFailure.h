#pragma once

// The failure of device backends, of the host process runner and of teardown. Its description for
// the person is the carried text alone.
//
//   throw BackendFailure::unavailable("adb is not installed.");
//   throw BackendFailure::cleanupUnconfirmed("The emulator that was starting didn't stop.");
//
// `cleanupUnconfirmed` tells the caller to keep what it would otherwise release (the device's
// reservation): stopping, cleaning up or undoing could not be confirmed.

#include <cstdint>
#include <exception>
#include <string>

namespace obrisk {

class BackendFailure : public std::exception {
public:
    enum class Kind : std::uint8_t { unavailable, cleanupUnconfirmed };

    BackendFailure(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) { }

    static BackendFailure unavailable(std::string message) { return {Kind::unavailable, std::move(message)}; }
    static BackendFailure cleanupUnconfirmed(std::string message) {
        return {Kind::cleanupUnconfirmed, std::move(message)};
    }

    // Whether `error` is a failure whose clean-up could not be confirmed.
    static bool isCleanupUnconfirmed(const std::exception_ptr& error) noexcept {
        try {
            std::rethrow_exception(error);
        } catch (const BackendFailure& failure) {
            return failure.kind() == Kind::cleanupUnconfirmed;
        } catch (...) {
            return false;
        }
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const BackendFailure& a, const BackendFailure& b) noexcept {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    Kind kind_;
    std::string message_;
};

} // namespace obrisk
