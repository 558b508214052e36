#pragma once

// Presses and looks made the way a person makes them, through the window's accessibility tree: a
// control is clicked once it shows, takes presses and stands still (a control still sliding in is not
// clicked where it was a moment ago); a control is found inside the one that holds it (a row's
// button); the stage's title is the one beside its live pill, and its picture has come once the
// middle of its screen is lit; a chord waits until a window of the app has the keyboard.
//
//   ASSERT_TRUE(testing::pressSteady(screen, testing::named("Stop Both", "push button"), 90s, "Stop Both"));
//   testing::pressSteadyIn(screen, rowOfMarket, testing::named("Build & Run", "push button"), 60s, "Build");
//   auto title = testing::waitForLiveStage(screen.controls(), 60s);
//   testing::waitForLitPatch(screen, *testing::stageMiddle(screen.controls().read(), *title), scratch, 60s);
//   ASSERT_TRUE(testing::waitForKeyboard(screen, app.pid(), 30s));

#include "AccessibilityTree.h"
#include "BoundedWait.h"
#include "OnPath.h"
#include "SpawnedChild.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace obrisk::testing {

// Whether the control at `outer` holds the one at `inner` (at any depth). The reading's first control
// (the application) is its own holder there, so the walk ends at a control that holds itself.
inline bool holdsWithin(const ControlTree& reading, int outer, int inner) {
    for (int at = inner; at >= 0;) {
        const int holder = reading.controls[static_cast<std::size_t>(at)].parent;
        if (holder == outer) {
            return true;
        }
        if (holder == at) {
            return false;
        }
        at = holder;
    }
    return false;
}

// The first control that passes `test` and is held by one that passes `holder`.
inline std::optional<Control> findIn(const ControlTree& reading,
                                     const std::function<bool(const Control&)>& holder,
                                     const std::function<bool(const Control&)>& test) {
    for (std::size_t outer = 0; outer < reading.controls.size(); ++outer) {
        if (!holder(reading.controls[outer])) {
            continue;
        }
        for (std::size_t inner = outer + 1; inner < reading.controls.size(); ++inner) {
            if (test(reading.controls[inner]) &&
                holdsWithin(reading, static_cast<int>(outer), static_cast<int>(inner))) {
                return reading.controls[inner];
            }
        }
    }
    return std::nullopt;
}

// The nearest control holding the one at `index` that shows less than all of its height: the scroll
// view it lies in, while that cuts it off. None while it shows whole.
inline std::optional<Control> clipperOf(const ControlTree& reading, int index) {
    const Control& shown = reading.controls[static_cast<std::size_t>(index)];
    for (int at = shown.parent; at >= 0 && at != index;) {
        const Control& holder = reading.controls[static_cast<std::size_t>(at)];
        // Holders without a size of their own (the application, a bare layout) cut nothing.
        if (holder.width > 0 && holder.height > 0 &&
            (holder.y > shown.y || holder.y + holder.height < shown.y + shown.height)) {
            return holder;
        }
        if (holder.parent == at) {
            break;
        }
        at = holder.parent;
    }
    return std::nullopt;
}

// The first control that passes `test`, turned into view with the wheel over the scroll view that
// cuts it off (a notch a reading, towards it), once it shows whole, enabled and still, within
// `limit`: what a person does before clicking a row a list shows only in part.
inline std::optional<Control> waitForWhole(const XvfbScreen& screen,
                                           const std::function<bool(const Control&)>& test,
                                           std::chrono::milliseconds limit);

// The control that `look` finds in a reading once it is enabled and stands at one place and size in
// two readings in a row, within `limit`.
inline std::optional<Control>
waitForSteadyLook(const AccessibilityTree& tree,
                  const std::function<std::optional<Control>(const ControlTree&)>& look,
                  std::chrono::milliseconds limit) {
    std::optional<Control> before;
    return tree.waitForTree(
        [&](const ControlTree& reading) -> std::optional<Control> {
            std::optional<Control> now = look(reading);
            if (now && !now->is("enabled")) {
                now.reset();
            }
            const bool still = now && before && now->x == before->x && now->y == before->y &&
                               now->width == before->width && now->height == before->height;
            before = now;
            return still ? now : std::nullopt;
        },
        limit);
}

// The first control that passes `test`, once it is enabled and stands still, within `limit`.
inline std::optional<Control> waitForSteady(const AccessibilityTree& tree,
                                            const std::function<bool(const Control&)>& test,
                                            std::chrono::milliseconds limit) {
    return waitForSteadyLook(
        tree, [&](const ControlTree& reading) { return reading.find(test); }, limit);
}

inline std::optional<Control> waitForWhole(const XvfbScreen& screen,
                                           const std::function<bool(const Control&)>& test,
                                           std::chrono::milliseconds limit) {
    return waitForSteadyLook(
        screen.controls(),
        [&](const ControlTree& reading) -> std::optional<Control> {
            const int at = reading.indexOf(test);
            if (at < 0) {
                return std::nullopt;
            }
            const Control& found = reading.controls[static_cast<std::size_t>(at)];
            if (std::optional<Control> cut = clipperOf(reading, at)) {
                // Buttons 4 and 5 are the wheel's notches up and down.
                screen.click(cut->centre(), found.y < cut->y ? 4 : 5);
                return std::nullopt;
            }
            return found;
        },
        limit);
}

// Clicks the middle of the control that `look` finds once it takes presses and stands still; false
// (with a failure naming what showed) when it does not within `limit`.
inline bool pressSteadyLook(const XvfbScreen& screen,
                            const std::function<std::optional<Control>(const ControlTree&)>& look,
                            std::chrono::milliseconds limit, const std::string& what) {
    std::optional<Control> found = waitForSteadyLook(screen.controls(), look, limit);
    if (!found) {
        ADD_FAILURE() << "no steady " << what << " on the screen:\n" << screen.controls().lastRead();
        return false;
    }
    screen.click(found->centre());
    return true;
}

// The same for the first control that passes `test`.
inline bool pressSteady(const XvfbScreen& screen, const std::function<bool(const Control&)>& test,
                        std::chrono::milliseconds limit, const std::string& what) {
    return pressSteadyLook(
        screen, [&](const ControlTree& reading) { return reading.find(test); }, limit, what);
}

// The same for the first control that passes `test` held by one that passes `holder`.
inline bool pressSteadyIn(const XvfbScreen& screen, const std::function<bool(const Control&)>& holder,
                          const std::function<bool(const Control&)>& test, std::chrono::milliseconds limit,
                          const std::string& what) {
    return pressSteadyLook(
        screen, [&](const ControlTree& reading) { return findIn(reading, holder, test); }, limit, what);
}

// The stage's live pill: "Live status", or "Live, slow connection" over a slow stream.
inline bool isLivePill(const Control& control) {
    return control.name == "Live status" || control.name.starts_with("Live, ");
}

// The stage's title (the shown device's name) once its pill says it is live, within `limit`.
inline std::optional<Control> waitForLiveStage(const AccessibilityTree& tree,
                                               std::chrono::milliseconds limit) {
    return tree.waitForTree(
        [](const ControlTree& reading) -> std::optional<Control> {
            const int pill = reading.indexOf(isLivePill);
            if (pill < 0) {
                return std::nullopt;
            }
            const int holder = reading.controls[static_cast<std::size_t>(pill)].parent;
            for (std::size_t index = 0; index < reading.controls.size(); ++index) {
                if (reading.controls[index].role == "label" &&
                    holdsWithin(reading, holder, static_cast<int>(index))) {
                    return reading.controls[index];
                }
            }
            return std::nullopt;
        },
        limit);
}

// Photographs the screen until the patch about `at` is lit (its mean brightness above a quarter), up to
// `limit`: the stage's screen is dark until the device's first picture is drawn into it.
inline bool waitForLitPatch(const XvfbScreen& screen, ScreenPoint at, const std::filesystem::path& scratch,
                            std::chrono::milliseconds limit) {
    // Each look waits for a photograph of the screen as it is then; the last is taken after the limit.
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
        const auto taken = std::chrono::steady_clock::now();
        if (std::optional<BGRAImage> picture = screen.grab(scratch)) {
            long sum = 0;
            long count = 0;
            for (int y = at.y - 4; y <= at.y + 4; ++y) {
                for (int x = at.x - 4; x <= at.x + 4; ++x) {
                    if (x >= 0 && y >= 0 && x < static_cast<int>(picture->width) &&
                        y < static_cast<int>(picture->height)) {
                        const std::uint8_t* pixel =
                            &picture->pixels[(static_cast<std::size_t>(y) * picture->width + x) * 4];
                        sum += (pixel[0] + pixel[1] + pixel[2]) / 3;
                        ++count;
                    }
                }
            }
            if (count > 0 && sum / count > 64) {
                return true;
            }
        }
        if (taken > end) {
            return false;
        }
    }
}

// The middle of the stage's screen: below its title and above its hardware controls, on the title's
// column; nothing when the stage shows neither.
inline std::optional<ScreenPoint> stageMiddle(const ControlTree& reading, const Control& title) {
    std::optional<Control> hardware = reading.find(named("Hardware controls"));
    if (!hardware) {
        return std::nullopt;
    }
    return ScreenPoint{title.x + title.width / 2, (title.y + title.height + hardware->y) / 2};
}

// Whether a window of the app (process `pid`) has the keyboard, as the X server says, within `limit`:
// a chord pressed before then goes nowhere.
inline bool waitForKeyboard(const XvfbScreen& screen, int pid, std::chrono::milliseconds limit) {
    const std::string xdotool = onPath("xdotool");
    const std::vector<std::string> display{"DISPLAY=" + screen.display(), "PATH=/usr/bin:/bin"};
    return eventually(
        [&] {
            const std::string focus = runChild(xdotool, {"getwindowfocus"}, {}, &display).out;
            std::istringstream windows(
                runChild(xdotool, {"search", "--onlyvisible", "--pid", std::to_string(pid)}, {}, &display)
                    .out);
            for (std::string window; windows >> window;) {
                if (focus == window + "\n") {
                    return true;
                }
            }
            return false;
        },
        limit);
}

} // namespace obrisk::testing
