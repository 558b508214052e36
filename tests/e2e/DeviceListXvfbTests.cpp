// The device list beside the compact window's live testbed phone on a real X server (Xvfb): a
// simulator is made from the New Device form and shown live once chosen, and another is erased from
// its row's menu once the question inside the row is answered.

#include "BoundedWait.h"
#include "ControlPresses.h"
#include "WindowAppOnXvfb.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The device list beside the compact window's phone. A simulator made with New Device…, which brings
// the list back with its form when it was put away, and then chosen in the list boots and shows live; a
// stopped one is erased from its row's menu once the question inside the row is answered, which takes its
// data. The list, the form and the question are photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(WindowAppOnXvfb, MakesASimulatorFromTheFormAndErasesAnotherAfterAsking) {
    TestbedDevice spare = testbed.create("Spare Phone");
    fs::create_directories(spare.data());
    const fs::path marker = spare.data() / "kept-until-erased";
    std::ofstream(marker) << "data";
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();
    const testing::AccessibilityTree& controls = screen.controls();

    // A row is named by its device and its status line; the list settles as the devices come in.
    std::optional<testing::Control> row =
        testing::waitForSteady(controls, testing::showing("Spare Phone, "), 120s);
    ASSERT_TRUE(row) << "the stopped simulator is not listed:\n" << controls.lastRead();
    screen.photograph(kept / "window-device-list.png");

    // Erase… asks inside the row; Erase there takes the simulator's data.
    screen.click(row->centre(), 3);
    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Erase…", "menu item"), 30s, "row menu's Erase…"));
    std::optional<testing::Control> question = controls.waitFor(testing::showing("Erase Spare Phone?"), 30s);
    ASSERT_TRUE(question) << "no question in the row:\n" << controls.lastRead();
    EXPECT_TRUE(fs::exists(marker)) << "erased before the answer";
    // The question's Erase stands beside its Cancel, under the question (the row's own Erase shows
    // under the pointer too), and is pressed once the question has slid in.
    std::optional<testing::Control> erase = testing::waitForSteady(
        controls,
        [&](const testing::Control& control) {
            return control.name == "Erase" && control.role == "push button" && control.y > question->y;
        },
        30s);
    ASSERT_TRUE(erase) << "no Erase in the question:\n" << controls.lastRead();
    screen.photograph(kept / "window-device-erase-question.png");
    screen.click(erase->centre());
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(marker); }, 60s))
        << "the simulator's data is still there";
    EXPECT_TRUE(controls.waitUntilGone(testing::showing("Erase Spare Phone?"), 30s))
        << "the question stayed:\n"
        << controls.lastRead();

    // New Device… makes a simulator that boots and shows live. Chosen while the device list is put
    // away (View ▸ Device List), it brings the list back with its form.
    ASSERT_TRUE(testing::waitForKeyboard(screen, started->pid(), 30s)) << "the window never had the keyboard";
    screen.keys("ctrl+shift+s");
    ASSERT_TRUE(controls.waitUntilGone(testing::showing("Spare Phone, "), 30s)) << "the device list stayed:\n"
                                                                                << controls.lastRead();
    screen.keys("ctrl+n");
    EXPECT_TRUE(controls.waitFor(testing::showing("Spare Phone, "), 30s))
        << "New Device… left the device list away:\n"
        << controls.lastRead();
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Simulator", "check box"), 60s,
                                     "New Device form's Simulator kind"));
    ASSERT_TRUE(controls.waitFor(testing::named("New Apple Simulator"), 20s))
        << "the form is not for a simulator:\n"
        << controls.lastRead();
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Name", "text"), 20s, "form's Name field"));
    ASSERT_TRUE(controls.waitFor(
        [](const testing::Control& control) { return control.name == "Name" && control.is("focused"); }, 20s))
        << "the name field did not take the keyboard:\n"
        << controls.lastRead();
    screen.type("Lab Phone");
    ASSERT_TRUE(controls.waitFor(
        [](const testing::Control& control) { return control.name == "Name" && control.text == "Lab Phone"; },
        20s))
        << "the name did not reach its field:\n"
        << controls.lastRead();
    screen.photograph(kept / "window-new-device-form.png");
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Create", "push button"), 60s, "form's Create"));
    // The form closes once the simulator is made; its row, chosen, boots it and shows it live.
    EXPECT_TRUE(controls.waitUntilGone(testing::named("New Apple Simulator"), 120s))
        << "the form stayed open:\n"
        << controls.lastRead();
    std::optional<testing::Control> made =
        testing::waitForSteady(controls, testing::showing("Lab Phone, "), 120s);
    ASSERT_TRUE(made) << "the new simulator is not listed:\n" << controls.lastRead();
    screen.photograph(kept / "window-device-list-new.png");
    screen.click(made->centre());
    EXPECT_TRUE(testing::readUntil(started->error(), log, "Showing Lab Phone live", 180s)) << log;

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

} // namespace
} // namespace obrisk
