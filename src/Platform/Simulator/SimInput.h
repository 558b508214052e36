#pragma once

// Input into a booted simulator: one vocabulary, one type per kind of event, for both routes. The
// direct route (the remote HID service's connection) takes touches by phase, keys, buttons and the
// crown; the legacy route (the device's legacy HID client) takes its touches by identity, buttons by
// code and usages, each with its destination.
//
//   connection.send(SimTouch{.phase = SimTouchPhase::down, .point = {0.5, 0.5}});
//   connection.send(SimKeyboardKey{.usage = 40, .pressed = true});
//   client.send(SimLegacyButton{.code = 0, .pressed = true, .target = 51});
//
// Points are fractions of the screen in its portrait layout, x from the left, y from the top.
// Light header: standard library only.

#include <cstdint>
#include <optional>
#include <variant>

namespace obrisk {

struct SimPoint {
    double x = 0, y = 0;
    friend bool operator==(const SimPoint&, const SimPoint&) = default;
};

enum class SimTouchPhase : std::uint64_t { down = 0, move = 1, up = 2 };

// Where a gesture starts.
enum class SimEdge : std::uint64_t { none = 0, top = 1, left = 2, bottom = 3, right = 4 };

// ---- the direct route ----

// One phase of a touch by one finger, or two.
struct SimTouch {
    SimTouchPhase phase = SimTouchPhase::down;
    SimPoint point;
    std::optional<SimPoint> second;
    SimEdge edge = SimEdge::none;
    friend bool operator==(const SimTouch&, const SimTouch&) = default;
};

// A press or a release of a key of the keyboard page.
struct SimKeyboardKey {
    std::uint32_t usage = 0;
    bool pressed = false;
    friend bool operator==(const SimKeyboardKey&, const SimKeyboardKey&) = default;
};

// A press or a release of a usage of another page (the consumer page's buttons).
struct SimButton {
    std::uint32_t page = 0;
    std::uint32_t usage = 0;
    bool pressed = false;
    friend bool operator==(const SimButton&, const SimButton&) = default;
};

// A turn of the digital crown.
struct SimCrownTurn {
    double delta = 0;
    friend bool operator==(const SimCrownTurn&, const SimCrownTurn&) = default;
};

// ---- the legacy route ----

// One finger's event: a new identity puts it down, the same identity moves it, `lifted` ends it.
// `edge` marks a touch that began on the bottom edge; `target` is the event's destination.
struct SimLegacyTouch {
    std::uint32_t identity = 0;
    SimPoint point;
    bool lifted = false;
    bool edge = false;
    std::uint32_t target = 0;
    friend bool operator==(const SimLegacyTouch&, const SimLegacyTouch&) = default;
};

// A hardware button by its legacy code (0 home, others power).
struct SimLegacyButton {
    std::uint32_t code = 0;
    bool pressed = false;
    std::uint32_t target = 0;
    friend bool operator==(const SimLegacyButton&, const SimLegacyButton&) = default;
};

// Any usage of any page.
struct SimLegacyUsage {
    std::uint32_t page = 0;
    std::uint32_t usage = 0;
    bool pressed = false;
    std::uint32_t target = 0;
    friend bool operator==(const SimLegacyUsage&, const SimLegacyUsage&) = default;
};

using SimInput = std::variant<SimTouch, SimKeyboardKey, SimButton, SimCrownTurn, SimLegacyTouch,
                              SimLegacyButton, SimLegacyUsage>;

} // namespace obrisk
