#pragma once

// What the guest trim section holds and how it reads, without a toolkit: the person's selection,
// the preview under review, the request running, the note for the person and the last failure; the
// texts of its switches and of a preview's rows; and the rules that keep a late preview of a device
// that moved on from being shown.
//
//   TuneGuestTrimState state;
//   state.setService(TuneGuestTrimState::Service::bluetooth, true);
//   if (auto request = state.begin(current, busy)) {
//       GuestTrimState::Preview preview = co_await previewer(request->avd, request->serial,
//       request->options); state.finish(std::move(preview), stillReady);
//   }
//   std::optional<GuestTrimState::Preview> approved = state.apply(busy);   // hand it to the fleet tool
//
// Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/Android/Guest/GuestTrimState.h"
#include "Devices/Contract/DeviceTarget.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

struct TuneGuestTrimState {
    static constexpr std::string_view title = "Background services";
    static constexpr std::string_view cachedTitle = "Cached processes";
    static constexpr std::string_view cachedNote =
        "Lower limits can cause apps to restart when you switch back.";
    static constexpr std::string_view keepAnimationsTitle = "Keep animation settings";
    static constexpr std::string_view packagesTitle = "Keep background packages";
    static constexpr std::string_view previewTitle = "Preview guest settings";
    static constexpr std::string_view reading = "Reading guest settings\u2026";
    static constexpr std::string_view alreadyMatches = "The guest already matches this selection.";
    static constexpr std::string_view applyTitle = "Apply";

    enum class Service { location, sync, bluetooth, searchAndAssistant };
    struct ServiceSwitch {
        Service service;
        std::string_view title;
        std::string_view note;
    };
    static constexpr std::array<ServiceSwitch, 4> serviceSwitches{{
        {Service::location, "Turn off Location",
         "Apps that use location may behave differently while this is off."},
        {Service::sync, "Turn off Account Sync", "Accounts and apps may stop receiving automatic updates."},
        {Service::bluetooth, "Turn off Bluetooth",
         "Bluetooth tests may behave differently while this is off."},
        {Service::searchAndAssistant, "Turn off Search and Assistant",
         "Google Search, Assistant and related suggestions may be unavailable on this emulator."},
    }};
    static constexpr std::array<std::pair<GuestTrimState::CachedProcesses, std::string_view>, 4>
        cachedChoices{{
            {GuestTrimState::CachedProcesses::keep, "Keep current"},
            {GuestTrimState::CachedProcesses::sixteen, "16"},
            {GuestTrimState::CachedProcesses::eight, "8"},
            {GuestTrimState::CachedProcesses::four, "4"},
        }};

    // The preview of what trimming the guest of `avd` on `serial` with `options` would change.
    using Previewer = std::function<boost::asio::awaitable<GuestTrimState::Preview>(
        std::string avd, std::string serial, GuestTrimState::Options options)>;
    // The app's one guest trim service.
    static Previewer sharedPreviewer();

    // What one preview request asks.
    struct Request {
        std::string avd;
        std::string serial;
        GuestTrimState::Options options;
    };

    // One row of a preview: the setting a person reads, and its change.
    struct Row {
        std::string label;
        std::string value;
        bool operator==(const Row&) const = default;
    };

    GuestTrimState::Options options;
    std::optional<GuestTrimState::Preview> preview;
    bool preparing = false;
    std::optional<std::string> message;
    std::optional<std::string> error;

    // The switch shows on only while its option is true.
    bool isOn(Service service) const;
    // On stores true; off leaves the option unset, never false.
    void setService(Service service, bool on);
    bool keeps(const std::string& package) const { return options.keepPackages.contains(package); }
    void setKeep(const std::string& package, bool on);

    // The options can change while nothing runs, nothing is under review and the device is idle.
    bool optionsEnabled(bool busy) const { return !busy && !preview && !preparing; }

    // Starts a request when `current` (the device as the inventory lists it now) is ready, the
    // device is idle and no request runs: marks it running and clears the last note and failure.
    std::optional<Request> begin(const std::optional<DeviceTarget>& current, bool busy);
    // The answer, kept only while the device is still listed ready and idle (`current` and `busy`
    // read when it came); a preview that changes nothing becomes the note instead.
    void finish(GuestTrimState::Preview answer, const std::optional<DeviceTarget>& current, bool busy);
    void fail(std::string text);

    // The tune panel's key moved on: the review, the note and the failure go; the selection stays.
    void settingsKeyChanged();
    void cancel() { preview.reset(); }
    // Ends the review; the preview to hand to the fleet tool, unless the device is busy now.
    std::optional<GuestTrimState::Preview> apply(bool busy);

    // "3 guest settings will change on Pixel."
    static std::string confirmation(const GuestTrimState::Preview& preview, std::string_view deviceName);
    static Row row(const GuestTrimState::Change& change);
    static std::vector<Row> rows(const GuestTrimState::Plan& plan);
    // The AVD name of an emulator's inventory id ("avd:Pixel" reads "Pixel").
    static std::string avdName(const DeviceTarget& target);
};

} // namespace obrisk
