#include "App/Panels/Inspector/InspectGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace obrisk::InspectGeometry {

namespace inspectgeometry_detail {

std::int64_t rounded(double value) {
    return static_cast<std::int64_t>(std::round(value));
}

std::string percent(double fraction) {
    return std::to_string(rounded(fraction * 100)) + "%";
}

std::string times(const std::string& a, const std::string& b) {
    return a + " \u00d7 " + b;
}

// Four decimals; a whole number as an integer, else the shortest text that reads back the same.
std::string shortNumber(double value) {
    double kept = std::round(value * 10000) / 10000;
    if (kept == std::floor(kept) && std::abs(kept) < 9e15) {
        return std::to_string(static_cast<std::int64_t>(kept));
    }
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, kept);
    return std::string(buffer, written.ptr);
}

} // namespace inspectgeometry_detail

using namespace inspectgeometry_detail;

ShellRect rect(const UnitRect& frame, const ShellRect& screen) {
    double left = std::round(screen.x + frame.x * screen.width);
    double top = std::round(screen.y + frame.y * screen.height);
    double right = std::round(screen.x + (frame.x + frame.width) * screen.width);
    double bottom = std::round(screen.y + (frame.y + frame.height) * screen.height);
    double width = right - left <= 1 ? 1 : right - left;
    double height = bottom - top <= 1 ? 1 : bottom - top;
    return {left, top, width, height};
}

std::vector<Gap> gaps(const UnitRect& a, const UnitRect& b) {
    double aR = a.x + a.width;
    double aB = a.y + a.height;
    double bR = b.x + b.width;
    double bB = b.y + b.height;
    double sx = std::max(a.x, b.x);
    double ex = std::min(aR, bR);
    double sy = std::max(a.y, b.y);
    double ey = std::min(aB, bB);
    double midX = sx <= ex ? (sx + ex) / 2 : b.x + b.width / 2;
    double midY = sy <= ey ? (sy + ey) / 2 : b.y + b.height / 2;
    auto horizontal = [midY](double from, double to) {
        return Gap{Gap::Axis::horizontal, {from, midY}, {to, midY}};
    };
    auto vertical = [midX](double from, double to) {
        return Gap{Gap::Axis::vertical, {midX, from}, {midX, to}};
    };
    std::vector<Gap> out;
    if (ex - sx > epsilon && ey - sy > epsilon) {
        if (std::abs(a.x - b.x) > epsilon) {
            out.push_back(horizontal(std::min(a.x, b.x), std::max(a.x, b.x)));
        }
        if (std::abs(aR - bR) > epsilon) {
            out.push_back(horizontal(std::min(aR, bR), std::max(aR, bR)));
        }
        if (std::abs(a.y - b.y) > epsilon) {
            out.push_back(vertical(std::min(a.y, b.y), std::max(a.y, b.y)));
        }
        if (std::abs(aB - bB) > epsilon) {
            out.push_back(vertical(std::min(aB, bB), std::max(aB, bB)));
        }
        return out;
    }
    if (b.x - aR > epsilon) {
        out.push_back(horizontal(aR, b.x));
    } else if (a.x - bR > epsilon) {
        out.push_back(horizontal(bR, a.x));
    }
    if (b.y - aB > epsilon) {
        out.push_back(vertical(aB, b.y));
    } else if (a.y - bB > epsilon) {
        out.push_back(vertical(bB, a.y));
    }
    return out;
}

std::string sizeText(const UnitRect& frame, const ShellSize& picture) {
    if (picture.width > 0 && picture.height > 0) {
        return times(std::to_string(rounded(frame.width * picture.width)),
                     std::to_string(rounded(frame.height * picture.height)));
    }
    return times(percent(frame.width), percent(frame.height));
}

std::string lengthText(const Gap& gap, const ShellSize& picture) {
    bool horizontal = gap.axis == Gap::Axis::horizontal;
    double length = horizontal ? std::abs(gap.to.x - gap.from.x) : std::abs(gap.to.y - gap.from.y);
    double scale = horizontal ? picture.width : picture.height;
    if (scale > 0) {
        return std::to_string(rounded(scale * length));
    }
    return percent(length);
}

std::string frameJSON(const UnitRect& frame) {
    return "{\"x\":" + shortNumber(frame.x) + ",\"y\":" + shortNumber(frame.y) +
           ",\"width\":" + shortNumber(frame.width) + ",\"height\":" + shortNumber(frame.height) + "}";
}

ShellRect callout(Callout kind, const ShellRect& element, const ShellRect& screen, const ShellSize& size) {
    double w = size.width;
    double h = size.height;
    double x = std::min(std::max(element.x, screen.x), std::max(screen.x, screen.maxX() - w));
    double above = element.y - 4 - h;
    double below = element.maxY() + 4;
    bool fitsAbove = above >= screen.y;
    bool fitsBelow = below + h <= screen.maxY();
    double y = 0;
    if (kind == Callout::label) {
        y = fitsAbove ? above : fitsBelow ? below : element.y + 4;
    } else {
        y = fitsBelow ? below : fitsAbove ? above : element.maxY() - 4 - h;
    }
    y = std::min(std::max(y, screen.y), std::max(screen.y, screen.maxY() - h));
    return {x, y, w, h};
}

ShellRect clearOfLabel(const ShellRect& actions, const ShellRect& label, const ShellRect& element,
                       const ShellRect& screen) {
    auto overlaps = [&label](const ShellRect& rect) {
        return rect.x < label.maxX() && label.x < rect.maxX() && rect.y < label.maxY() &&
               label.y < rect.maxY();
    };
    if (!overlaps(actions)) {
        return actions;
    }
    double h = actions.height;
    bool labelBelow = label.y + label.height / 2 >= element.y + element.height / 2;
    ShellRect moved{actions.x, labelBelow ? label.maxY() + 4 : label.y - 4 - h, actions.width, h};
    return moved.y >= screen.y && moved.maxY() <= screen.maxY() ? moved : actions;
}

} // namespace obrisk::InspectGeometry
