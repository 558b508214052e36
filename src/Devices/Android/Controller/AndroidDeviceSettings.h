#pragma once

// Two small device states that are put back when an Android session ends.
//
// AndroidDeviceSettings switches light and dark appearance through the night mode and remembers the
// mode the device had before the first change.
//
//   AndroidDeviceSettings settings(shell);
//   co_await settings.setAppearance(ControlAppearance::dark);
//   std::optional<std::string> failure = co_await settings.restore();
//
// TestProviderLocation moves a phone through a test location provider that it installs on first use
// and removes on restore: the agent lane's AndroidTestLocation (an emulator sets its own location).
//
//   TestProviderLocation location(shell);
//   co_await location.set(52.52, 13.405);              // four commands the first time, one later
//   std::optional<std::string> failure = co_await location.restore();
//
// `restore` never throws and keeps what it could not put back for the next try. Values read from
// the device are single-quoted when they are written back. Calls may overlap. A change's stop ends
// the command it waits on, and the change with Cancelled; what it recorded stays for the restore,
// which no caller's stop cuts short.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Devices/Android/Link/AndroidLane.h"
#include "Devices/Android/Link/AndroidShell.h"

#include <boost/asio/awaitable.hpp>

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace obrisk {

class AndroidDeviceSettings {
public:
    static constexpr std::string_view unreadableText = "This device didn't say what its appearance is.";
    static constexpr std::string_view restoreText = "This device's appearance couldn't be put back.";

    explicit AndroidDeviceSettings(const AndroidShell& shell) : shell_(shell) { }
    AndroidDeviceSettings(const AndroidDeviceSettings&) = delete;
    AndroidDeviceSettings& operator=(const AndroidDeviceSettings&) = delete;

    boost::asio::awaitable<void> setAppearance(ControlAppearance appearance, std::stop_token stop = {});
    boost::asio::awaitable<std::optional<std::string>> restore();

private:
    const AndroidShell& shell_;
    std::mutex mutex_;
    std::optional<std::string> originalNight_;
};

class TestProviderLocation final : public AndroidTestLocation {
public:
    static constexpr std::string_view refusedText = "This device doesn't allow a test location: ";
    static constexpr std::string_view removalText = "This device's test location couldn't be removed.";

    // Keeps its own copy of the runner: the agent backend's sessions each hold one of these.
    explicit TestProviderLocation(AndroidShell shell) : shell_(std::move(shell)) { }
    TestProviderLocation(const TestProviderLocation&) = delete;
    TestProviderLocation& operator=(const TestProviderLocation&) = delete;

    // A set-up the device refuses is ControlError unsupported; the provider still counts as set up
    // (also after a set-up a stop ended, with Cancelled), so restore cleans up whatever part of it
    // took effect.
    boost::asio::awaitable<void> set(double latitude, double longitude, std::stop_token stop = {}) override;
    boost::asio::awaitable<std::optional<std::string>> restore() override;

    // "cmd location providers set-test-provider-location gps --location <lat>,<lon>".
    static std::string locationCommand(double latitude, double longitude);

private:
    AndroidShell shell_;
    std::mutex mutex_;
    bool active_ = false;
};

} // namespace obrisk
