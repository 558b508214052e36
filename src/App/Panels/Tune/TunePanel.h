#pragma once

// What the Tune pane shows of the app model, without a toolkit: the picker's labels, the tuned
// device's status line and its one control, which sections it stacks, and the key the loading
// sections reload by (it changes when the device boots or shuts down, a fleet operation starts or
// ends on it, or the model's performance count moves).
//
//   auto choices = TunePanel::options(model.gates().tunableTargets());
//   std::optional<std::string> busy = TunePanel::busy(model.fleet().busy.get(), target);
//   TunePanel::Status status = TunePanel::status(target, busy, pendingEmulatorOperation);
//
// Pure functions; light header.

#include "Devices/Contract/DeviceTarget.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

struct TunePanel {
    static constexpr std::string_view symbol = "tuningfork";
    static constexpr std::string_view emptyTitle = "Simulators and emulators you can tune show here.";
    static constexpr std::string_view deviceTitle = "Device";
    static constexpr std::string_view pickerLabel = "Device to tune";

    // One choice per target in input order: (id, label). The label is the name a person reads (an
    // AVD's underscores as spaces), with the row's detail in brackets when another target reads the
    // same and the detail says something.
    static std::vector<std::pair<std::string, std::string>> options(const std::vector<DeviceTarget>& targets);

    // The label of the fleet operation running on the device now ("booting"), if any.
    static std::optional<std::string> busy(const std::map<std::string, std::string>& busy,
                                           const DeviceTarget& target);
    static std::string settingsKey(const DeviceTarget& target, const std::optional<std::string>& busy,
                                   std::int64_t performanceRevision);
    // Each word's first letter in upper case: "shutting down" reads "Shutting Down".
    static std::string capitalised(std::string_view label);

    struct Status {
        enum class Control { none, spinner, shutDown, boot };
        std::string text;
        Control control = Control::none;
        bool enabled = true; // Boot waits while an emulator operation is pending
        bool operator==(const Status&) const = default;
    };
    static Status status(const DeviceTarget& target, const std::optional<std::string>& busy,
                         bool emulatorOperationPending);

    // The sections below the memory section.
    struct Sections {
        bool guest = false; // the guest memory and CPU readings: a ready, idle emulator
        bool simulator = false; // storage, clones and services; else the emulator's profile
        bool operator==(const Sections&) const = default;
    };
    static Sections sections(const DeviceTarget& target, const std::optional<std::string>& busy);
};

} // namespace obrisk
