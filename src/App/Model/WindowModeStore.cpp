/*
 * Keeps the window mode in the settings, along with one frame per mode as text, and works out
 * where the full window opens. The constructor reads the stored mode; set() updates the observed
 * value, the settings and then the listener. Frames pass through frameText and frameFromText, so
 * the two must agree on the format.
 */
#include "App/Model/WindowModeStore.h"

#include "Runtime/Settings.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace obrisk {

namespace {

std::string modeFrameKey(WindowMode mode) {
    return std::string(WindowModeStore::framePrefix) + std::string(rawValue(mode));
}

} // namespace

std::string_view rawValue(WindowMode mode) {
    return mode == WindowMode::full ? "full" : "compact";
}

std::string frameText(const ShellRect& frame) {
    // Doubled braces print as single ones, giving "{{130, 70}, {1180, 760}}". The g format keeps
    // six significant digits, so 1234.5678 is stored as 1234.57.
    return fmt::format("{{{{{:g}, {:g}}}, {{{:g}, {:g}}}}}", frame.x, frame.y, frame.width, frame.height);
}

std::optional<ShellRect> frameFromText(std::string_view text) {
    // Four numbers between braces and commas, as frameText writes them.
    std::vector<double> numbers;
    std::string buffer(text);
    const char* cursor = buffer.c_str();
    while (*cursor != '\0') {
        // Separators are skipped wherever they stand, so the count of numbers, not the braces,
        // decides whether the text is readable.
        if (*cursor == '{' || *cursor == '}' || *cursor == ',' || *cursor == ' ') {
            ++cursor;
            continue;
        }
        char* end = nullptr;
        double value = std::strtod(cursor, &end);
        // strtod also accepts "inf" and "nan", which would spoil the frame arithmetic.
        if (end == cursor || !std::isfinite(value)) {
            return std::nullopt;
        }
        numbers.push_back(value);
        cursor = end;
    }
    if (numbers.size() != 4) {
        return std::nullopt;
    }
    return ShellRect{numbers[0], numbers[1], numbers[2], numbers[3]};
}

WindowModeStore::WindowModeStore(Settings& defaults) : defaults_(defaults) {
    if (defaults_.string(modeKey) == std::string("full")) {
        // Goes to the observable directly: set() would write the value just read back to the
        // settings.
        mode.set(WindowMode::full);
    }
}

void WindowModeStore::set(WindowMode next) {
    WindowMode previous = mode.get();
    if (previous == next) {
        return;
    }
    mode.set(next);
    defaults_.setValue(modeKey, std::string(rawValue(next)));
    if (onChange) {
        onChange(previous, next);
    }
}

std::optional<ShellRect> WindowModeStore::savedFrame(WindowMode which) const {
    std::optional<std::string> text = defaults_.string(modeFrameKey(which));
    if (!text) {
        return std::nullopt;
    }
    std::optional<ShellRect> frame = frameFromText(*text);
    if (!frame || !(frame->width > 0) || !(frame->height > 0)) {
        return std::nullopt;
    }
    return frame;
}

void WindowModeStore::saveFrame(WindowMode which, const ShellRect& frame) {
    defaults_.setValue(modeFrameKey(which), frameText(frame));
}

ShellRect WindowModeStore::fullFrame(ShellPoint centre, const ShellRect& visible) const {
    ShellRect start =
        savedFrame(WindowMode::full)
            .value_or(ShellRect{centre.x - fullDefault.width / 2, centre.y - fullDefault.height / 2,
                                fullDefault.width, fullDefault.height});
    // The visible size is applied last and wins over the minimum: on a screen 800 wide the window
    // is 800, not 860.
    double width = std::min(visible.width, std::max(start.width, fullMinimum.width));
    double height = std::min(visible.height, std::max(start.height, fullMinimum.height));
    // The width already fits, so the right edge can be pulled in without losing the left. With a
    // visible range of 0 to 1440, a width of 1180 and a start at 500, x becomes 260.
    double x = std::min(std::max(start.x, visible.minX()), visible.maxX() - width);
    double y = std::min(std::max(start.y, visible.minY()), visible.maxY() - height);
    return ShellRect{x, y, width, height}.integral();
}

} // namespace obrisk
