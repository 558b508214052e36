#pragma once

// What the emulator profile section knows and shows, without a toolkit: the profile saved for the
// AVD, the heap its saved host options ask for and the heap the running guest reports, the guest
// trim status, the pending emulator operation that still holds the AVD's claims, the release
// waiting for a confirmation and the last failed read; and which of its parts show for a target.
//
//   TuneEmulatorState state;
//   co_await state.refresh(target, busy.has_value(), TuneEmulatorState::Reads::standard(model.fleet(),
//   model.tools()), stop,
//                          [&] { redraw(); });
//   TuneEmulatorState::Content shown = state.content(target, busy);
//
// A refresh writes nothing once `stop` is requested, so an older refresh never overwrites a newer
// one. Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Shared/DeviceOwnership.h"
#include "DeviceManagement/EmulatorProfile.h"
#include "DeviceManagement/FleetService.h"
#include "Devices/Android/Guest/GuestTrimState.h"
#include "Devices/Contract/DeviceTarget.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class FleetTool;
class Tools;

struct TuneEmulatorState {
    using Operation = DeviceOwnership::EmulatorOperation;

    static constexpr std::string_view title = "Emulator profile";
    static constexpr std::string_view profileUnavailable = "Profile unavailable";
    static constexpr std::string_view requestLabel = "VM heap request";
    static constexpr std::string_view guestLabel = "Guest VM heap";
    static constexpr std::string_view unavailable = "Unavailable";
    static constexpr std::string_view profilesNote =
        "Lean and Headless use a separate managed emulator. Lean "
        "keeps mirroring. Headless is for accessibility automation.";
    static constexpr std::string_view releaseTitle = "Release emulator claims\u2026";
    static constexpr std::string_view releaseMessage =
        "Release both claims? The previous app and emulator must "
        "be stopped. Saved settings and snapshots stay available.";
    static constexpr std::string_view releaseAction = "Release claims";
    static constexpr std::string_view bootLean = "Boot lean";
    static constexpr std::string_view bootHeadless = "Boot headless";
    static constexpr std::string_view servicesTitle = "Background services";
    static constexpr std::string_view restoreTitle = "Restore background services";
    static constexpr std::string_view restoreNote =
        "Restore the original settings before applying a new selection.";
    static constexpr std::chrono::seconds heapTimeout{5};

    // What a refresh reads. The app's come from its model; tests hand real or scripted ones.
    struct Reads {
        // The operation still holding the AVD's claims, or none. Blocking (the reservation store
        // may wait for another process): it runs off the main thread.
        std::function<std::optional<Operation>(const std::string& avd)> pendingOperation;
        // The profile and host options saved for the AVD. Blocking (file reads): off the main thread.
        std::function<EmulatorTuning(const std::string& avd)> tuning;
        // What "getprop dalvik.vm.heapsize" prints on the guest with that serial.
        std::function<boost::asio::awaitable<std::string>(std::string serial, std::stop_token stop)>
            heapProperty;
        std::function<boost::asio::awaitable<GuestTrimState::Status>(std::string avd)> guestTrimStatus;

        // The reservation store, the fleet service's saved tuning, the debug bridge inside the
        // Android SDK of `tools` (5 s), and `guestTrimStatus`. Each must outlive the reads.
        static Reads
        over(DeviceOwnership& store, std::shared_ptr<FleetService> service, const Tools& tools,
             std::function<boost::asio::awaitable<GuestTrimState::Status>(std::string avd)> guestTrimStatus);
        // The fleet tool's reservation store and fleet service, the model's tools and the app's one
        // guest trim.
        static Reads standard(FleetTool& fleet, const Tools& tools);
    };

    // One label and value row; one element for assistive technology.
    struct HeapRow {
        std::string label;
        std::string value;
        bool operator==(const HeapRow&) const = default;
    };

    enum class Guest {
        none,
        restore, // a guest trim is in force: only its restore is offered
        trim, // the guest trim section
    };

    // What the section shows for a target now.
    struct Content {
        std::string profileLine;
        std::vector<HeapRow> heapRows;
        std::optional<std::string> error;
        bool stoppedControls = false; // the release, its confirmation and the two boots
        bool release = false;
        bool confirmation = false;
        bool bootEnabled = false;
        bool hostSection = false;
        Guest guest = Guest::none;
        // Set while the snapshot section shows; a change makes a fresh one.
        std::optional<std::string> snapshotIdentity;
        // Release, its confirmation and the restore wait while a fleet operation runs on the device.
        bool actionsEnabled = false;
        bool operator==(const Content&) const = default;
    };

    std::optional<EmulatorProfile> androidProfile; // never cleared: the line keeps the last one read
    std::optional<std::int64_t> requestedHeap; // MiB
    std::optional<std::int64_t> effectiveHeap; // MiB
    std::optional<GuestTrimState::Status> androidStatus;
    std::optional<Operation> recoveryConfirmation;
    std::optional<std::string> settingsError;
    // The pending operation as the last refresh found it; the pane keeps it too.
    std::optional<Operation> operation;

    // "avd:" taken off the inventory id.
    static std::string avdName(const DeviceTarget& target);
    // The heap a guest reports as "<n>m", with white space and line ends around it; anything else
    // gives none.
    static std::optional<std::int64_t> guestHeap(std::string_view output);
    // "<n> MiB", the number as read or saved.
    static std::string heapText(std::int64_t mebibytes);

    Content content(const DeviceTarget& target, const std::optional<std::string>& busy) const;

    // Reads everything again: clears what a refresh sets, stops while the device is busy, and
    // calls `changed` after each write. A failed read of the pending operation, the tuning or the
    // guest trim status lands in `settingsError`; a failed heap read leaves the guest heap unset.
    boost::asio::awaitable<void> refresh(DeviceTarget target, bool busy, Reads reads, std::stop_token stop,
                                         std::function<void()> changed);

    // "Release emulator claims…": the confirmation holds the operation as it is now.
    void askRelease() { recoveryConfirmation = operation; }
    void cancelRelease() { recoveryConfirmation.reset(); }
    // Ends the confirmation and gives the operation it held, for the fleet tool's release.
    std::optional<Operation> confirmRelease();
};

} // namespace obrisk
