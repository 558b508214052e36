#pragma once

// The Apps card's Apps tab as a person works it, the same for every platform, found through the app's
// accessibility tree: Install opens the open dialog; an app's row, named by the app, shows its Launch,
// Stop and More actions buttons while the pointer is over it; and an item of the row's menu asks its
// question inside the row, answered by the button beside the question's Cancel.
//
//   testing::AppsCardOnScreen card{screen};
//   card.install(bundle);                                   // through the open dialog
//   card.pressRowButton("Groceries", "Launch");
//   card.chooseAndConfirm("Groceries", "Uninstall\u2026", "Uninstall");

#include "SteadyControls.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace obrisk::testing {

struct AppsCardOnScreen {
    const XvfbScreen& screen;

    // The row of the app `name` in `reading`: its index, or -1 while it is not listed.
    static int rowIn(const ControlTree& reading, const std::string& name) {
        // The row carries the app's name, and so does the label in it that shows the name.
        return reading.indexOf(
            [&](const Control& control) { return control.name == name && control.role != "label"; });
    }

    // Install opens the dialog; the person types the file's path and presses Return.
    void install(const std::filesystem::path& file) const {
        ASSERT_TRUE(pressSteady(screen, named("Install", "push button"), std::chrono::seconds(90),
                                "Install button of the Apps tab"));
        ASSERT_TRUE(chooseInFileDialog(screen, file));
    }

    // The row of the app `name`, standing still, within `limit`.
    std::optional<Control> row(const std::string& name,
                               std::chrono::milliseconds limit = std::chrono::seconds(90)) const {
        std::optional<Control> found = steadyIn(
            screen.controls(),
            [&](const ControlTree& reading) -> std::optional<Control> {
                const int at = rowIn(reading, name);
                return at < 0 ? std::nullopt : std::optional(reading.controls[static_cast<std::size_t>(at)]);
            },
            limit);
        EXPECT_TRUE(found) << "no row of " << name << ":\n" << screen.controls().lastRead();
        return found;
    }

    // The pointer goes over the app's row, and its `button` (Launch, Stop, "More actions for …") is
    // pressed once it shows there.
    void pressRowButton(const std::string& name, const std::string& button) const {
        std::optional<Control> over = row(name);
        ASSERT_TRUE(over);
        screen.move(over->centre());
        ASSERT_TRUE(pressInRow(name, button, button + " in the row of " + name));
    }

    // The row menu's `item` is chosen, and the question it asks in the row is answered with `answer`
    // (photographed first into `picture` when one is named).
    void chooseAndConfirm(const std::string& name, const std::string& item, const std::string& answer,
                          const std::filesystem::path& picture = {}) const {
        ASSERT_NO_FATAL_FAILURE(pressRowButton(name, "More actions for " + name));
        ASSERT_TRUE(pressSteady(screen, named(item, "menu item"), std::chrono::seconds(30),
                                item + " in the row's menu"));
        std::optional<Control> confirm = steadyIn(
            screen.controls(),
            [&](const ControlTree& reading) -> std::optional<Control> {
                const int at = rowIn(reading, name);
                const int cancel = at < 0 ? -1 : indexWithin(reading, named("Cancel", "push button"), at);
                if (cancel < 0) {
                    return std::nullopt;
                }
                return findWithin(
                    reading,
                    [&](const Control& control) {
                        return control.name == answer && control.role == "push button" &&
                               control.is("enabled");
                    },
                    reading.controls[static_cast<std::size_t>(cancel)].parent);
            },
            std::chrono::seconds(30));
        ASSERT_TRUE(confirm) << "no question in the row of " << name << ":\n" << screen.controls().lastRead();
        if (!picture.empty()) {
            screen.photograph(picture);
        }
        screen.click(confirm->centre());
    }

private:
    bool pressInRow(const std::string& name, const std::string& button, const std::string& what) const {
        std::optional<Control> found = steadyIn(
            screen.controls(),
            [&](const ControlTree& reading) -> std::optional<Control> {
                const int at = rowIn(reading, name);
                if (at < 0) {
                    return std::nullopt;
                }
                return findWithin(
                    reading,
                    [&](const Control& control) {
                        return control.name == button && control.role == "push button" &&
                               control.is("enabled");
                    },
                    at);
            },
            std::chrono::seconds(30));
        if (!found) {
            ADD_FAILURE() << "no " << what << ":\n" << screen.controls().lastRead();
            return false;
        }
        screen.click(found->centre());
        return true;
    }
};

} // namespace obrisk::testing
