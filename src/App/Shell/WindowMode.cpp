/*
 * Keeps the stage window's mode and a frame for each mode in the settings, and switches the window
 * between them. A change enters through the store's set, which records it and calls the handler
 * installed by the controller; the controller then restyles the window and gives the follower its
 * target. Moves of the full window come back through windowChanged, while the compact frame is
 * recorded only when that mode is left.
 */
#include "App/Shell/WindowMode.h"

#include "App/Shell/WindowFollower.h"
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

// Doubled braces print as single ones, so 10, 20, 1180, 760 gives {{10, 20}, {1180, 760}}. The g
// format keeps six significant digits: 1234.5678 is stored as 1234.57.
std::string frameText(const ShellRect& frame) {
    return fmt::format("{{{{{:g}, {:g}}}, {{{:g}, {:g}}}}}", frame.x, frame.y, frame.width, frame.height);
}

std::optional<ShellRect> frameFromText(std::string_view text) {
    // Four numbers between braces and commas, as frameText writes them.
    std::vector<double> numbers;
    // strtod needs a terminating zero, which a string_view does not promise.
    std::string buffer(text);
    const char* cursor = buffer.c_str();
    while (*cursor != '\0') {
        // Separators are skipped wherever they stand, so "1 2 3 4" reads as well; only the count
        // of numbers is checked.
        if (*cursor == '{' || *cursor == '}' || *cursor == ',' || *cursor == ' ') {
            ++cursor;
            continue;
        }
        char* end = nullptr;
        double value = std::strtod(cursor, &end);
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
    // The size is settled first because the position depends on it. With no saved frame, centre
    // (1300, 450) and a visible 1440 x 900 at the origin, x starts at 710 and is pulled back to
    // 1440 - 1180 = 260, while y stays at 70.
    double width = std::min(visible.width, std::max(start.width, fullMinimum.width));
    double height = std::min(visible.height, std::max(start.height, fullMinimum.height));
    double x = std::min(std::max(start.x, visible.minX()), visible.maxX() - width);
    double y = std::min(std::max(start.y, visible.minY()), visible.maxY() - height);
    return ShellRect{x, y, width, height}.integral();
}

WindowModeController::WindowModeController(WindowModeStore& store, ModeWindow& window,
                                           WindowFollower& follower)
    : store_(store), window_(window), follower_(follower) {
    std::weak_ptr<bool> alive = alive_;
    store_.onChange = [this, alive](WindowMode from, WindowMode to) {
        if (alive.lock()) {
            switched(from, to);
        }
    };
    // The store read its mode before any handler existed, so a stored full mode has to be applied
    // here.
    if (store_.mode.get() == WindowMode::full) {
        enterFull(false);
    }
}

WindowModeController::~WindowModeController() {
    store_.onChange = nullptr;
}

void WindowModeController::enterFull(bool animated) {
    window_.becomeFullWindow();
    ShellRect frame = window_.frame();
    ShellRect visible = window_.visibleFrame().value_or(frame);
    follower_.setFixedFrame(store_.fullFrame(frame.centre(), visible));
    follower_.follow(animated);
}

void WindowModeController::switched(WindowMode from, WindowMode to) {
    // Read before enterFull restyles and moves the window, or the compact position would be lost.
    if (from == WindowMode::compact) {
        store_.saveFrame(WindowMode::compact, window_.frame());
    }
    if (to == WindowMode::full) {
        enterFull(true);
        return;
    }
    window_.becomeCompact();
    follower_.setFixedFrame(std::nullopt);
    // Only the centre is restored, not the saved size; without a saved frame the anchor is left
    // alone.
    if (std::optional<ShellRect> compact = store_.savedFrame(WindowMode::compact)) {
        follower_.setAnchor(compact->centre());
    }
    follower_.follow(true);
}

void WindowModeController::windowChanged() {
    // A frame read during the follower's animation is a passing one and must not be remembered.
    if (store_.mode.get() == WindowMode::compact || follower_.isMoving()) {
        return;
    }
    ShellRect frame = window_.frame();
    follower_.setFixedFrame(frame);
    follower_.setSettledTarget(frame);
    store_.saveFrame(WindowMode::full, frame);
}

} // namespace obrisk
