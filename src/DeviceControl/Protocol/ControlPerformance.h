#pragma once

// The vocabulary of the performance tools: the actions of `perfprobe` by their wire names with the
// classes the checks and panels use, the service profiles of a simulator, and the simulator device
// set an agent enrolled (named by the folder and the identity its listing reported).
//
//   auto action = choiceFromRaw<ControlPerformanceAction>("apply-live");   // exact wire names only
//   isApply(*action) && isLive(*action);                                   // true
//   ControlSimulatorSet set = ControlSimulatorSet::fromJSON(json);         // {"path", "identity"}

#include "DeviceControl/Protocol/ControlChoice.h"
#include "Runtime/JSONValue.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

enum class ControlPerformanceAction : std::uint8_t {
    status,
    measure,
    storage,
    preflight,
    verify,
    preview,
    apply,
    measureProcesses,
    guestMemory,
    guestCPU,
    guestHealth,
    guestWatch,
    guestReconcile,
    guestRestore,
    clonePreview,
    cloneRepair,
    cloneRestore,
    cloneFinalize,
    setList,
    previewLive,
    applyLive,
};

template <>
struct ControlChoiceTraits<ControlPerformanceAction> {
    static constexpr std::array<std::string_view, 21> rawValues{
        "status",       "measure",       "storage",           "preflight",     "verify",
        "preview",      "apply",         "measure-processes", "guest-memory",  "guest-cpu",
        "guest-health", "guest-watch",   "guest-reconcile",   "guest-restore", "clone-preview",
        "clone-repair", "clone-restore", "clone-finalize",    "set-list",      "preview-live",
        "apply-live"};
};

// Live changes on a booted simulator.
bool isLive(ControlPerformanceAction action) noexcept;
// Actions that change a device.
bool isApply(ControlPerformanceAction action) noexcept;
// Guest settings of a running emulator (not the guest readings).
bool isGuestSettings(ControlPerformanceAction action) noexcept;
// Two-device actions: a clone and its source.
bool isCloneRepair(ControlPerformanceAction action) noexcept;
// The only actions that may name an enrolled simulator device set.
bool acceptsSimulatorSet(ControlPerformanceAction action) noexcept;
// The only actions that take a profile, and they require one.
bool takesProfile(ControlPerformanceAction action) noexcept;

enum class ControlPerformanceProfile : std::uint8_t { lean, stock, applied };

template <>
struct ControlChoiceTraits<ControlPerformanceProfile> {
    static constexpr std::array<std::string_view, 3> rawValues{"lean", "stock", "applied"};
};

// A simulator device set other than the default one. The identity is opaque to the control side and
// only ever compared whole.
struct ControlSimulatorSet {
    std::string path{};
    std::string identity{};

    JSONValue toJSON() const;
    // Both members are required strings.
    static ControlSimulatorSet fromJSON(const JSONValue& value);

    bool operator==(const ControlSimulatorSet&) const = default;
};

// The upper-case text of a UUID written as 8-4-4-4-12 hexadecimal digits in either letter case, the
// form simulator ids take; nothing for any other text.
std::optional<std::string> canonicalUUID(std::string_view text);

} // namespace obrisk
