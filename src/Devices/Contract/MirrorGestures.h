#pragma once

// Two fingers and whole wheel steps from a mouse, for mirrored device screens.
//
// PinchFingers derives a second finger from the pointer while option is held: mirrored through the
// screen's centre (pinch and rotate), or, with shift too, at the fixed offset that puts it at the
// mirrored point when the gesture starts (two-finger pan). ScrollMapping turns scroll deltas into
// whole wheel steps, carrying the fractions between events.
//
//   std::optional<PinchFingers::Mode> mode = PinchFingers::mode(modifiers, point);
//   ScreenFraction second = PinchFingers::second(first, *mode);
//   ScrollMapping::Notches notches;
//   if (auto steps = notches.take(dx, dy, precise)) { send(steps->x, steps->y); }
//
// Points are fractions of the device screen from its top-left corner. Light header.

#include <cstdint>
#include <optional>

namespace obrisk {

struct ScreenFraction {
    double x = 0;
    double y = 0;
    bool operator==(const ScreenFraction&) const = default;
};

// The modifier keys held with a pointer event.
struct PointerModifiers {
    bool shift = false;
    bool control = false;
    bool option = false;
    bool command = false;
};

namespace PinchFingers {

struct Mode {
    enum class Kind { pan, mirror };
    Kind kind = Kind::mirror;
    double dx = 0; // pan: the second finger's fixed offset from the first
    double dy = 0;
    static Mode mirror() { return {}; }
    static Mode pan(double dx, double dy) { return {Kind::pan, dx, dy}; }
    bool operator==(const Mode&) const = default;
};

inline constexpr double edgeMargin = 0.02;

// Option alone (of control, option and command) gives a mode: pan with shift, mirror without.
std::optional<Mode> mode(PointerModifiers modifiers, ScreenFraction point);
// The second finger, kept 0.02 inside every edge.
ScreenFraction second(ScreenFraction first, Mode mode);
// A value kept within 0.02 to 0.98.
double clampFinger(double value);

} // namespace PinchFingers

namespace ScrollMapping {

// Whole wheel steps to send.
struct Steps {
    std::int16_t x = 0;
    std::int16_t y = 0;
    bool operator==(const Steps&) const = default;
};

// The fractional remainder of the scroll accumulation between events, in steps (each within -1..1).
struct Notches {
    double x = 0;
    double y = 0;

    // 4 steps per point for precise (trackpad) deltas, 120 per line for a wheel; whole steps
    // truncated toward zero and limited to 16 bits, the rest kept. Nothing for non-finite deltas
    // (the remainder stays) or when no whole step results.
    std::optional<Steps> take(double dx, double dy, bool precise);

    bool operator==(const Notches&) const = default;
};

} // namespace ScrollMapping

} // namespace obrisk
