#pragma once

// What the model asks of the desktop around it: the general pasteboard and the screen the stage
// window is on. The app gives toolkit implementations; tests give plain ones.
// Light header: standard library only.

#include <optional>
#include <string>

namespace obrisk {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // The plain text on the pasteboard, if any.
    virtual std::optional<std::string> text() const = 0;
    // Clears the pasteboard and puts PNG bytes on it as its only content.
    virtual void setPNG(std::string bytes) = 0;
};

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
