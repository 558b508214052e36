#pragma once

// What the stage asks of the screen its window is on, to size the picture (Actual Size, Fit to
// Screen). The app gives the toolkit's implementation; tests give plain ones.
// Light header: standard library only.

#include <optional>

namespace obrisk {

// A rectangle in screen points, origin at the top left.
struct ScreenArea {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

class ScreenMetrics {
public:
    virtual ~ScreenMetrics() = default;
    // Device pixels per point of the application's key window; none without a key window.
    virtual std::optional<double> keyWindowScale() const = 0;
    // The usable part (without panels and docks) of the key window's screen, else of the main
    // screen; none without any screen.
    virtual std::optional<ScreenArea> visibleArea() const = 0;
};

} // namespace obrisk
