#include "Devices/Android/Controller/AndroidDeviceSettings.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Link/AndroidDeviceText.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Runtime/Text.h"

#include <array>
#include <chrono>

namespace obrisk {

namespace androiddevicesettings_detail {
constexpr auto changeLimit = std::chrono::seconds(30);
constexpr auto restoreLimit = std::chrono::seconds(10);
constexpr std::array<const char*, 3> setUpLines{"appops set com.android.shell android:mock_location allow",
                                                "cmd location providers add-test-provider gps",
                                                "cmd location providers set-test-provider-enabled gps true"};
} // namespace androiddevicesettings_detail

boost::asio::awaitable<void> AndroidDeviceSettings::setAppearance(ControlAppearance appearance,
                                                                  std::stop_token stop) {
    namespace detail = androiddevicesettings_detail;
    bool recorded = false;
    {
        std::lock_guard lock(mutex_);
        recorded = originalNight_.has_value();
    }
    if (!recorded) {
        std::string output = co_await shell_.run("cmd uimode night", detail::changeLimit, stop);
        // The last non-empty piece after a colon: "Night mode: no" is "no".
        std::string_view rest = output;
        std::string_view last;
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            std::string_view piece = rest.substr(0, colon);
            if (!piece.empty()) {
                last = piece;
            }
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
        std::string_view mode = text::trim(last);
        if (mode.empty()) {
            throw ControlError::failed(std::string(unreadableText));
        }
        std::lock_guard lock(mutex_);
        if (!originalNight_) {
            originalNight_ = std::string(mode);
        }
    }
    std::string line =
        std::string("cmd uimode night ") + (appearance == ControlAppearance::dark ? "yes" : "no");
    co_await shell_.run(line, detail::changeLimit, std::move(stop));
}

boost::asio::awaitable<std::optional<std::string>> AndroidDeviceSettings::restore() {
    std::optional<std::string> original;
    {
        std::lock_guard lock(mutex_);
        original = originalNight_;
    }
    if (!original) {
        co_return std::nullopt;
    }
    // A custom schedule cannot be written back as such; automatic is its nearest mode.
    std::string mode = *original == "custom_schedule" ? "auto" : *original;
    bool back = co_await androiddevicetext::succeeded(shell_.run(
        "cmd uimode night " + AndroidShell::quote(mode), androiddevicesettings_detail::restoreLimit));
    if (!back) {
        co_return std::string(restoreText);
    }
    std::lock_guard lock(mutex_);
    originalNight_.reset();
    co_return std::nullopt;
}

std::string TestProviderLocation::locationCommand(double latitude, double longitude) {
    using androiddevicetext::numberText;
    return "cmd location providers set-test-provider-location gps --location " + numberText(latitude) + "," +
           numberText(longitude);
}

boost::asio::awaitable<void> TestProviderLocation::set(double latitude, double longitude,
                                                       std::stop_token stop) {
    namespace detail = androiddevicesettings_detail;
    bool setUp = false;
    {
        std::lock_guard lock(mutex_);
        setUp = active_;
        active_ = true;
    }
    if (!setUp) {
        std::optional<ControlError> refused;
        for (const char* line : detail::setUpLines) {
            try {
                co_await shell_.run(line, detail::changeLimit, stop);
            } catch (const ControlError& error) {
                refused = error;
            }
            if (refused) {
                throw ControlError::unsupported(std::string(refusedText) +
                                                androiddevicetext::describe(*refused));
            }
        }
    }
    co_await shell_.run(locationCommand(latitude, longitude), detail::changeLimit, std::move(stop));
}

boost::asio::awaitable<std::optional<std::string>> TestProviderLocation::restore() {
    namespace detail = androiddevicesettings_detail;
    {
        std::lock_guard lock(mutex_);
        if (!active_) {
            co_return std::nullopt;
        }
    }
    // The app operation is reset even when the provider could not be removed.
    bool providerGone = co_await androiddevicetext::succeeded(
        shell_.run("cmd location providers remove-test-provider gps", detail::restoreLimit));
    bool operationReset = co_await androiddevicetext::succeeded(
        shell_.run("appops set com.android.shell android:mock_location default", detail::restoreLimit));
    if (!providerGone || !operationReset) {
        co_return std::string(removalText);
    }
    std::lock_guard lock(mutex_);
    active_ = false;
    co_return std::nullopt;
}

} // namespace obrisk
