#pragma once

// The Apps card's Apps tab as a person works it on the screen, the same for every platform: the
// Install button ("+") stands above the System box, and a row's Launch, Stop and More buttons, shown
// while the pointer is over the row, stand under that box.
//
//   testing::AppsCardOnScreen card{screen, scratch};
//   ASSERT_TRUE(card.findSystemBox());
//   card.install(bundle);                       // through the open dialog
//   card.pressRowButton(*row, card.launch);

#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace obrisk::testing {

struct AppsCardOnScreen {
    const XvfbScreen& screen;
    std::filesystem::path scratch;
    std::optional<ScreenPoint> system;

    // Offsets of a row's buttons from the System box.
    static constexpr int launch = -48;
    static constexpr int stop = -19;
    static constexpr int more = 11;

    // Whether the tab shows (its System box), within `limit`.
    bool findSystemBox(std::chrono::seconds limit = std::chrono::seconds(90)) {
        system = screen.waitForSteadyWord("System", scratch, limit);
        EXPECT_TRUE(system) << "no Apps tab on the screen: " << screen.lastRead();
        return system.has_value();
    }

    // Install opens the dialog; the person types the file's path and presses Return.
    void install(const std::filesystem::path& file) const {
        screen.click({system->x - 13, system->y - 30});
        ASSERT_TRUE(screen.waitForWord("install", scratch, std::chrono::seconds(60)))
            << "no open dialog: " << screen.lastRead();
        screen.type(file.string());
        screen.keys("Return");
    }

    void pressRowButton(ScreenPoint row, int offset) const {
        screen.move(row);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        screen.click({system->x + offset, row.y + 7});
    }
};

} // namespace obrisk::testing
