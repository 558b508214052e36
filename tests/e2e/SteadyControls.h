#pragma once

// The app's controls as a person waits for them before acting: a control is pressed once it shows
// enabled at one place with one size in two readings of the accessibility tree in a row (so that a
// click never lands on a card still sliding in or a section still laying itself out), and text is
// typed into a field once the field has the keyboard.
//
//   std::optional<testing::Control> save = testing::steadyControl(screen, testing::named("Save"), 30s);
//   testing::pressSteady(screen, testing::named("Shut down", "push button"), 30s, "Shut down button");
//   testing::typeInto(screen, testing::named("Order shipped", "text"), "Parcel ready", 30s);

#include "AccessibilityTree.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace obrisk::testing {

using ControlTest = std::function<bool(const Control&)>;

// Whether two readings show a control at one place with one size.
inline bool samePlace(const Control& one, const Control& other) {
    return one.x == other.x && one.y == other.y && one.width == other.width && one.height == other.height;
}

// Whether the control at `outer` holds the one at `inner` (at any depth) in `reading`. The walk up
// ends at a control that names itself its holder, as the reading's first control (the application)
// does.
inline bool heldBy(const ControlTree& reading, int outer, int inner) {
    for (int at = inner; at >= 0;) {
        const int up = reading.controls[static_cast<std::size_t>(at)].parent;
        if (up == outer) {
            return true;
        }
        if (up == at) {
            return false;
        }
        at = up;
    }
    return false;
}

// The index of the first control that passes `test` among those the control at `inside` holds; -1
// when none does.
inline int indexWithin(const ControlTree& reading, const ControlTest& test, int inside) {
    for (std::size_t index = 0; index < reading.controls.size(); ++index) {
        if (heldBy(reading, inside, static_cast<int>(index)) && test(reading.controls[index])) {
            return static_cast<int>(index);
        }
    }
    return -1;
}
// The first control that passes `test` among those the control at `inside` holds.
inline std::optional<Control> findWithin(const ControlTree& reading, const ControlTest& test, int inside) {
    const int at = inside < 0 ? -1 : indexWithin(reading, test, inside);
    return at < 0 ? std::nullopt : std::optional(reading.controls[static_cast<std::size_t>(at)]);
}

// The control `look` picks out of a reading, once two readings in a row pick it at one place with one
// size, within `limit`.
inline std::optional<Control> steadyIn(const AccessibilityTree& tree,
                                       const std::function<std::optional<Control>(const ControlTree&)>& look,
                                       std::chrono::milliseconds limit) {
    std::optional<Control> before;
    return tree.waitForTree(
        [&](const ControlTree& reading) -> std::optional<Control> {
            std::optional<Control> found = look(reading);
            const bool still = found && before && samePlace(*found, *before);
            before = found;
            return still ? found : std::nullopt;
        },
        limit);
}

// The first control that passes `test` and is enabled, standing still, within `limit`.
inline std::optional<Control> steadyControl(const XvfbScreen& screen, const ControlTest& test,
                                            std::chrono::milliseconds limit) {
    return steadyIn(
        screen.controls(),
        [&](const ControlTree& reading) {
            return reading.find(
                [&](const Control& control) { return test(control) && control.is("enabled"); });
        },
        limit);
}

// Clicks the middle of the control `steadyControl` finds; false (with a failure naming `what` and what
// showed) when none comes within `limit`.
inline bool pressSteady(const XvfbScreen& screen, const ControlTest& test, std::chrono::milliseconds limit,
                        const std::string& what) {
    std::optional<Control> found = steadyControl(screen, test, limit);
    if (!found) {
        ADD_FAILURE() << "no " << what << " to press:\n" << screen.controls().lastRead();
        return false;
    }
    screen.click(found->centre());
    return true;
}

// Clicks the field `test` finds, waits for it to have the keyboard and types `text` there (in place of
// what it held when `replacing`); true once the field holds what was typed. False (with a failure) when
// the field never comes, never takes the keyboard or never shows the text.
inline bool typeInto(const XvfbScreen& screen, const ControlTest& test, const std::string& text,
                     std::chrono::milliseconds limit, bool replacing = false) {
    if (!pressSteady(screen, test, limit, "field to type into")) {
        return false;
    }
    if (!screen.controls().waitFor(
            [&](const Control& control) { return test(control) && control.is("focused"); }, limit)) {
        ADD_FAILURE() << "the field never took the keyboard:\n" << screen.controls().lastRead();
        return false;
    }
    if (replacing) {
        screen.keys("ctrl+a");
    }
    screen.type(text);
    if (!screen.controls().waitFor(
            [&](const Control& control) {
                return test(control) && (replacing ? control.text == text : control.text.ends_with(text));
            },
            limit)) {
        ADD_FAILURE() << "the field does not hold \"" << text << "\":\n" << screen.controls().lastRead();
        return false;
    }
    return true;
}

// The file dialog that a click opened, in `reading`: its index, or -1 while none shows.
inline int fileDialogIn(const ControlTree& reading) {
    return reading.indexOf(
        [](const Control& control) { return control.role == "dialog" || control.role == "file chooser"; });
}

// The file dialog a click opened takes `path`: typed into its name field (which has the keyboard once
// the dialog shows), and Return once the field holds it and no completion list covers it (a Return
// that meets the list only closes it). True once the dialog has gone; false (with a failure) when it
// never shows, never takes the path or never goes.
inline bool chooseInFileDialog(const XvfbScreen& screen, const std::filesystem::path& path,
                               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const AccessibilityTree& tree = screen.controls();
    const ControlTest field = [](const Control& control) {
        return control.role == "text" && control.is("editable") && control.is("focused");
    };
    if (!tree.waitForTree(
            [&](const ControlTree& reading) { return findWithin(reading, field, fileDialogIn(reading)).has_value(); },
            limit)) {
        ADD_FAILURE() << "no file dialog with its name field ready:\n" << tree.lastRead();
        return false;
    }
    screen.keys("ctrl+a");
    screen.type(path.string());
    const bool typed = tree.waitForTree(
        [&](const ControlTree& reading) {
            // A completion list is a window of its own beside the dialog.
            const bool listed = reading.find([](const Control& control) {
                return control.depth == 2 && control.role == "list";
            }).has_value();
            return !listed &&
                   findWithin(
                       reading,
                       [&](const Control& control) { return field(control) && control.text == path.string(); },
                       fileDialogIn(reading))
                       .has_value();
        },
        limit);
    if (!typed) {
        ADD_FAILURE() << "the dialog's field does not hold " << path << " alone:\n" << tree.lastRead();
        return false;
    }
    screen.keys("Return");
    if (!tree.waitForTree([](const ControlTree& reading) { return fileDialogIn(reading) < 0; }, limit)) {
        ADD_FAILURE() << "the file dialog stays open:\n" << tree.lastRead();
        return false;
    }
    return true;
}

} // namespace obrisk::testing
