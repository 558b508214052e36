#pragma once

// The Apps card's Apps tab as a person works it, the same for every platform, found through the app's
// accessibility tree: Install opens the open dialog; an app's row, named by the app, shows its Launch,
// Stop and More actions buttons while the pointer is over it; and an item of the row's menu asks its
// question inside the row, answered by the button beside the question's Cancel.
//
//   testing::AppsCardOnScreen card{screen};
//   card.install(bundle);                                   // through the open dialog
//   card.pressRowButton("Groceries", "Launch");
//   card.chooseAndConfirm("Groceries", "Uninstall…", "Uninstall");

#include "ControlPresses.h"
#include "FieldsOnScreen.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace obrisk::testing {

struct AppsCardOnScreen {
    const XvfbScreen& screen;

    // The row of the app `name`: it carries the app's name, and so does the label in it that shows it.
    static std::function<bool(const Control&)> rowOf(const std::string& name) {
        return [name](const Control& control) { return control.name == name && control.role != "label"; };
    }

    // Install opens the dialog, which takes the file's path.
    void install(const std::filesystem::path& file) const {
        ASSERT_TRUE(pressSteady(screen, named("Install", "push button"), std::chrono::seconds(90),
                                "Install button of the Apps tab"));
        ASSERT_TRUE(chooseInFileDialog(screen, file));
    }

    // The row of the app `name`, standing still, within `limit`.
    std::optional<Control> row(const std::string& name,
                               std::chrono::milliseconds limit = std::chrono::seconds(90)) const {
        std::optional<Control> found = waitForSteady(screen.controls(), rowOf(name), limit);
        EXPECT_TRUE(found) << "no row of " << name << ":\n" << screen.controls().lastRead();
        return found;
    }

    // The pointer goes over the app's row, and its `button` (Launch, Stop, "More actions for …") is
    // pressed once it shows there.
    void pressRowButton(const std::string& name, const std::string& button) const {
        std::optional<Control> over = row(name);
        ASSERT_TRUE(over);
        screen.move(over->centre());
        ASSERT_TRUE(pressSteadyIn(screen, rowOf(name), named(button, "push button"), std::chrono::seconds(30),
                                  button + " in the row of " + name));
    }

    // The row menu's `item` is chosen, and the question it asks in the row is answered with its button
    // `answer` (photographed first into `picture` when one is named).
    void chooseAndConfirm(const std::string& name, const std::string& item, const std::string& answer,
                          const std::filesystem::path& picture = {}) const {
        ASSERT_NO_FATAL_FAILURE(pressRowButton(name, "More actions for " + name));
        ASSERT_TRUE(pressSteady(
            screen,
            [&](const Control& control) {
                return control.name == item && control.role.ends_with("menu item");
            },
            std::chrono::seconds(30), item + " in the row's menu"));
        std::optional<Control> confirm = waitForSteadyLook(
            screen.controls(),
            [&](const ControlTree& reading) -> std::optional<Control> {
                const int row = reading.indexOf(rowOf(name));
                for (std::size_t at = 0; row >= 0 && at < reading.controls.size(); ++at) {
                    if (reading.holds(row, static_cast<int>(at)) &&
                        named("Cancel", "push button")(reading.controls[at])) {
                        return reading.find(named(answer, "push button"), reading.controls[at].parent);
                    }
                }
                return std::nullopt;
            },
            std::chrono::seconds(30));
        ASSERT_TRUE(confirm) << "no question in the row of " << name << ":\n" << screen.controls().lastRead();
        if (!picture.empty()) {
            screen.photograph(picture);
        }
        screen.click(confirm->centre());
    }
};

} // namespace obrisk::testing
