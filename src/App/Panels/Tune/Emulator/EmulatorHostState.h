#pragma once

// What the tuned-emulator planner holds and how it reads, without a toolkit: the form (name, base
// profile, system image, the three numbers, the pickers and switches), the host plan under review,
// the request running and the last failure; the rules that enable the form and its button, the
// choices it offers, and the rows a plan reads as.
//
//   EmulatorHostState state;
//   state.name = "Pixel_Lean";  state.ram = "2048";  state.setFlag(EmulatorHostState::switches[3], true);
//   co_await state.prepare(busy, services, stop, redraw);        // preview, or error
//   if (auto approved = state.confirm()) fleet.createTunedEmulator(target, *approved);
//
// The emulator the pane shows is never changed: the plan is for a new AVD beside it. Main thread
// only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceManagement/EmulatorHostPlan.h"
#include "DeviceManagement/EmulatorProfile.h"
#include "DeviceManagement/FleetParsing.h"
#include "DeviceManagement/FleetService.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

class FleetTool;

struct EmulatorHostState {
    using GPU = EmulatorHostOptions::GPU;
    using Snapshots = EmulatorHostOptions::Snapshots;

    static constexpr std::string_view title = "Create a tuned emulator";
    static constexpr std::string_view note =
        "Create a separate AVD. The selected emulator keeps its settings and data.";
    static constexpr std::string_view nameLabel = "Emulator name";
    static constexpr std::string_view profileLabel = "Base profile";
    static constexpr std::string_view imageLabel = "System image";
    static constexpr std::string_view automatic = "Automatic";
    static constexpr std::string_view ramLabel = "RAM in MiB";
    static constexpr std::string_view ramPlaceholder = "Profile default";
    static constexpr std::string_view heapLabel = "Heap request in MiB";
    static constexpr std::string_view heapPlaceholder = "Image default";
    static constexpr std::string_view heapNote =
        "Android may adjust the requested heap at boot. Check the guest value in Performance after startup.";
    static constexpr std::string_view coresLabel = "CPU cores";
    static constexpr std::string_view coresPlaceholder = "2";
    static constexpr std::string_view gpuLabel = "Graphics";
    static constexpr std::string_view snapshotsLabel = "Quick Boot";
    static constexpr std::string_view previewTitle = "Preview Host Settings";
    static constexpr std::string_view planning = "Planning host settings\u2026";
    static constexpr std::string_view hardwareLabel = "Hardware";
    static constexpr std::string_view detailsTitle = "Configuration and launch flags";
    static constexpr std::string_view omitLabel = "Omit template keys";
    static constexpr std::string_view createTitle = "Create Tuned Emulator";

    static constexpr std::array<std::pair<EmulatorProfile, std::string_view>, 2> profiles{{
        {EmulatorProfile::slim, "Lean"},
        {EmulatorProfile::headless, "Headless"},
    }};
    static constexpr std::array<std::pair<std::optional<GPU>, std::string_view>, 4> gpus{{
        {std::nullopt, "Profile default"},
        {GPU::autoMode, "Automatic"},
        {GPU::host, "Host"},
        {GPU::swiftshader, "Software"},
    }};
    // Never `cold`: its first entry leaves the choice unset.
    static constexpr std::array<std::pair<std::optional<Snapshots>, std::string_view>, 4> snapshotChoices{{
        {std::nullopt, "Cold boot"},
        {Snapshots::loadOnly, "Load only"},
        {Snapshots::saveOnly, "Save only"},
        {Snapshots::quickBoot, "Load and save"},
    }};

    // One switch: the option it sets, its title, and what it shows while the option is unset.
    struct Switch {
        std::optional<bool> EmulatorHostOptions::*member;
        std::string_view title;
        bool fallback;
    };
    static constexpr std::array<Switch, 5> switches{{
        {&EmulatorHostOptions::lowRAM, "Low-RAM mode", true},
        {&EmulatorHostOptions::audio, "Audio", false},
        {&EmulatorHostOptions::cameras, "Emulated cameras", false},
        {&EmulatorHostOptions::dpad, "Directional pad", false},
        {&EmulatorHostOptions::bootAnimation, "Boot animation", false},
    }};

    // One number field: the label its error names and the whole numbers it takes.
    struct NumberField {
        std::string_view label;
        std::int64_t lowest;
        std::int64_t highest;
    };
    static constexpr NumberField ramField{"RAM", 1, 8192};
    static constexpr NumberField heapField{"Heap", 1, 8192};
    static constexpr NumberField coresField{"CPU cores", 1, 8};

    // Where the images and plans come from: the fleet service, or a test's.
    struct Services {
        // Blocking (a folder listing): it runs off the main thread.
        std::function<std::vector<AndroidImageChoice>()> images;
        std::function<boost::asio::awaitable<EmulatorHostPreview>(std::string name, EmulatorProfile profile,
                                                                  EmulatorHostOptions options,
                                                                  std::optional<std::string> image)>
            preview;
        // The fleet tool's own fleet service.
        static Services standard(FleetTool& fleet);
    };

    bool expanded = false;
    std::string name;
    EmulatorProfile profile = EmulatorProfile::slim;
    std::optional<std::string> image;
    std::vector<AndroidImageChoice> installedImages;
    std::string ram;
    std::string heap;
    std::string cores;
    EmulatorHostOptions options;
    std::optional<EmulatorHostPreview> preview;
    bool preparing = false;
    bool showDetails = true;
    std::optional<std::string> error;

    // The switch as shown: its option, or its fallback while unset.
    bool flag(const Switch& which) const { return (options.*which.member).value_or(which.fallback); }
    // Sets the option explicitly: a switch turned on and off again stays off, not unset.
    void setFlag(const Switch& which, bool on) { options.*which.member = on; }
    // The images offered depend on the profile: a new one goes back to "Automatic".
    void setProfile(EmulatorProfile chosen);
    // "Automatic" (none), then the installed images the profile can run, by name.
    std::vector<std::pair<std::optional<std::string>, std::string>> imageChoices() const;

    // The form takes no input while the device is busy, a plan is being made or one is reviewed.
    bool formEnabled(bool busy) const { return !busy && !preparing && !preview; }
    bool canPreview(bool busy) const;
    bool reviewEnabled(bool busy) const { return !busy; }

    // The typed text as a whole number of the field's range; none for empty text. Throws the
    // invalid-input failure "<label> must be a whole number from <lowest> to <highest>.".
    static std::optional<std::int64_t> number(std::string_view text, const NumberField& field);
    // The options a request sends: the three numbers parsed in order (the first bad one throws),
    // and the directional pad always explicit.
    EmulatorHostOptions requestOptions() const;

    // The plan's changed keys in order, each with its value.
    static std::vector<std::pair<std::string, std::string>> configRows(const EmulatorHostPlan& plan);
    // The removed keys in order, then each prefix with "*", joined with ", "; none when nothing goes.
    static std::optional<std::string> omittedKeys(const EmulatorHostPlan& plan);
    static std::string launchFlags(const EmulatorHostPlan& plan);
    static std::string confirmationMessage(const EmulatorHostPreview& reviewed);

    // Opening reads the images again; closing drops the plan under review.
    void setExpanded(bool open);
    // The images read: a chosen one that went away goes back to "Automatic".
    void imagesLoaded(std::vector<AndroidImageChoice> images);
    // Reads the installed images unless `stop` is requested meanwhile; a failure reads as none.
    boost::asio::awaitable<void> loadImages(Services services, std::stop_token stop,
                                            std::function<void()> changed);

    // One preview request: nothing while the device is busy or a request runs; otherwise the
    // numbers, then the fleet service's plan. A plan that arrives once the group has closed, or
    // while `busyNow` says the device is busy, is dropped. `stop` (the section going away) makes it
    // write nothing at all.
    boost::asio::awaitable<void> prepare(std::function<bool()> busyNow, Services services,
                                         std::stop_token stop, std::function<void()> changed);

    // "Cancel": back to the form with every value kept.
    void cancelReview() { preview.reset(); }
    // "Create Tuned Emulator": ends the review and gives the plan to hand to the fleet tool.
    std::optional<EmulatorHostPreview> confirm() { return std::exchange(preview, std::nullopt); }
};

} // namespace obrisk
