#pragma once

// Fields a person types into, through the window's accessibility tree: a pane's field takes the text
// once it has the keyboard, and a file dialog takes a path typed into its name field, then Return.
//
//   ASSERT_TRUE(testing::typeInto(screen, testing::named("Order shipped", "text"), "Parcel ready", 30s));
//   ASSERT_TRUE(testing::chooseInFileDialog(screen, folder));

#include "AccessibilityTree.h"
#include "ControlPresses.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace obrisk::testing {

// Clicks the field `test` finds, waits for it to have the keyboard and types `text` there (in place of
// what it held when `replacing`); true once the field holds what was typed, false (with a failure) when
// the field never comes, never takes the keyboard or never shows the text.
inline bool typeInto(const XvfbScreen& screen, const std::function<bool(const Control&)>& test,
                     const std::string& text, std::chrono::milliseconds limit, bool replacing = false) {
    if (!pressSteady(screen, test, limit, "field to type into")) {
        return false;
    }
    const AccessibilityTree& tree = screen.controls();
    if (!tree.waitFor([&](const Control& control) { return test(control) && control.is("focused"); },
                      limit)) {
        ADD_FAILURE() << "the field never took the keyboard:\n" << tree.lastRead();
        return false;
    }
    if (replacing) {
        screen.keys("ctrl+a");
    }
    screen.type(text);
    if (!tree.waitFor(
            [&](const Control& control) {
                return test(control) && (replacing ? control.text == text : control.text.ends_with(text));
            },
            limit)) {
        ADD_FAILURE() << "the field does not hold \"" << text << "\":\n" << tree.lastRead();
        return false;
    }
    return true;
}

// The file dialog that shows in `reading`: its index, or -1 while none does.
inline int fileDialogIn(const ControlTree& reading) {
    return reading.indexOf(
        [](const Control& control) { return control.role == "dialog" || control.role == "file chooser"; });
}

// The file dialog a click opened takes `path`: typed into its name field (which has the keyboard once
// the dialog shows), and Return once the field holds it (Return on the field chooses what it holds,
// whether or not the field's completion list has come up under it). True once the dialog has gone;
// false (with a failure) when it never shows, never takes the path or never goes.
inline bool chooseInFileDialog(const XvfbScreen& screen, const std::filesystem::path& path,
                               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const AccessibilityTree& tree = screen.controls();
    const auto field = [](const Control& control) {
        return control.role == "text" && control.is("editable") && control.is("focused");
    };
    const auto inDialog = [&](const ControlTree& reading, const std::function<bool(const Control&)>& test) {
        const int dialog = fileDialogIn(reading);
        return dialog >= 0 && reading.find(test, dialog).has_value();
    };
    if (!tree.waitForTree([&](const ControlTree& reading) { return inDialog(reading, field); }, limit)) {
        ADD_FAILURE() << "no file dialog with its name field ready:\n" << tree.lastRead();
        return false;
    }
    screen.keys("ctrl+a");
    screen.type(path.string());
    if (!tree.waitForTree(
            [&](const ControlTree& reading) {
                return inDialog(reading, [&](const Control& control) {
                    return field(control) && control.text == path.string();
                });
            },
            limit)) {
        ADD_FAILURE() << "the dialog's field does not hold " << path << ":\n" << tree.lastRead();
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
