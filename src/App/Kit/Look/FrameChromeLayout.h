#pragma once

// The layout of the device frame drawn around a mirrored screen: a brushed-metal body with a soft
// shadow, a dark glass band, a faint sheen, a black lip around the screen, rim highlights, the
// skin's side buttons and, for foldables, a hinge. Everything is flat pieces (gradients, solid
// fills, rings) that the toolkit paints back to front; no images.
//
//   FrameChromeLayout chrome;
//   chrome.setSkin(DeviceFrameSkin::phone());
//   bool rebuilt = chrome.update(screen, radius);   // decoration made again only when sizes change
//   for (const ChromePiece& piece : chrome.pieces()) { paint(piece); }
//
// Coordinates are in the chrome's own bounds, growing right and down; the screen sits 7 points in
// from every edge. Light header.

#include "App/Kit/Look/DeviceFrameSkin.h"
#include "Devices/Contract/ShellGeometry.h"

#include <vector>

namespace obrisk {

// A grey of white level `white` and opacity `alpha`.
struct ChromeGrey {
    double white = 0;
    double alpha = 1;
    bool operator==(const ChromeGrey&) const = default;
};

struct ChromeStop {
    ChromeGrey colour;
    double location = 0;
    bool operator==(const ChromeStop&) const = default;
};

struct ChromePiece {
    enum class Kind {
        gradient, // `rect` filled with the linear gradient `stops` from `start` to `end` (unit space)
        solid, // `rect` filled with `fill`
        ring, // the gradient drawn only inside a stroke of `ringWidth` along `ring` (radius `ringRadius`)
    };
    Kind kind = Kind::solid;
    ShellRect rect;
    double cornerRadius = 0;
    std::vector<ChromeStop> stops;
    ShellPoint start; // unit space of `rect`, origin top left
    ShellPoint end;
    ChromeGrey fill;
    double borderWidth = 0;
    ChromeGrey border;
    bool shadow = false; // a small shadow below (the side buttons)
    ShellRect ring;
    double ringRadius = 0;
    double ringWidth = 0;
};

class FrameChromeLayout {
public:
    static constexpr double margin = 7; // the chrome reaches this far beyond the screen
    static constexpr double smallestNub = 8;

    const DeviceFrameSkin& skin() const { return skin_; }
    // A different skin forces the decoration to be made again at the next update.
    void setSkin(const DeviceFrameSkin& skin);

    // Lays the chrome out around `screen` (in the superview's coordinates) with the screen's corner
    // radius. Returns whether the decoration was made again: on the first update, after a skin
    // change, and whenever the bounds, radius or screen size change (a move alone does not).
    bool update(const ShellRect& screen, double radius);

    // The chrome's frame in the superview: the screen grown by 7 on every side.
    const ShellRect& frame() const { return frame_; }
    ShellRect bounds() const { return {0, 0, frame_.width, frame_.height}; }
    double outerRadius() const { return outer_; }
    double glassRadius() const { return glassRadius_; }
    const ShellRect& body() const { return body_; }
    const ShellRect& glass() const { return glass_; }
    const ShellRect& lip() const { return lip_; }
    double lipRadius() const { return lipRadius_; }

    // Back to front: the side buttons, then metal body, glass, sheen, the four rim rings, the hinge,
    // and the lip.
    std::vector<ChromePiece> pieces() const;
    // The decoration alone (side buttons, then rim rings and hinge), as last made.
    const std::vector<ChromePiece>& nubPieces() const { return nubs_; }
    const std::vector<ChromePiece>& rimPieces() const { return rims_; }

    static std::vector<ChromePiece> nub(const DeviceFrameSkin::Nub& nub, const ShellRect& body);
    static std::vector<ChromePiece> rim(const ShellRect& body, double corner, double rim, double glassRadius);
    static std::vector<ChromePiece> hinge(const ShellRect& bounds, const ShellRect& screen, double corner);

private:
    DeviceFrameSkin skin_ = DeviceFrameSkin::plain();
    std::vector<double> lastKey_;
    ShellRect frame_;
    double outer_ = 0;
    double glassRadius_ = 0;
    ShellRect body_;
    ShellRect glass_;
    ShellRect lip_;
    double lipRadius_ = 0;
    std::vector<ChromePiece> nubs_;
    std::vector<ChromePiece> rims_;
};

} // namespace obrisk
