#pragma once

// Points, sizes and rectangles of the shell's window arithmetic, in points.
//
// Screen and window coordinates grow right and down (origin at the top left), as the toolkit has
// them; device-screen coordinates elsewhere are fractions 0 to 1 from the top-left corner.
//
//   ShellRect frame{100, 50, 400, 300};
//   frame.maxX();                 // 500
//   frame.insetBy(7, 7);          // (107, 57, 386, 286)
//   nearest(390.5);               // 391: halves go away from zero
//
// Light header: standard library only.

#include <algorithm>
#include <cmath>

namespace obrisk {

// The whole number closest to v, halves going away from zero.
inline double nearest(double v) {
    return std::round(v);
}

struct ShellPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ShellPoint&) const = default;
};

struct ShellSize {
    double width = 0;
    double height = 0;
    bool operator==(const ShellSize&) const = default;
};

struct ShellRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static ShellRect around(ShellPoint centre, ShellSize size) {
        return {centre.x - size.width / 2, centre.y - size.height / 2, size.width, size.height};
    }

    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    ShellPoint origin() const { return {x, y}; }
    ShellPoint centre() const { return {midX(), midY()}; }
    ShellSize size() const { return {width, height}; }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }

    ShellRect insetBy(double dx, double dy) const {
        return {x + dx, y + dy, width - 2 * dx, height - 2 * dy};
    }
    ShellRect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
    // The smallest rectangle with whole-number edges that holds this one.
    ShellRect integral() const {
        double left = std::floor(x);
        double top = std::floor(y);
        return {left, top, std::ceil(maxX()) - left, std::ceil(maxY()) - top};
    }

    bool operator==(const ShellRect&) const = default;
};

} // namespace obrisk
