// The Debug card beside the live testbed phone on a real X server (Xvfb): its Logs tab shows the
// phone's lines, keeps a muted source across a restart and waits for an app while the home screen is
// in front, its Crashes tab previews and saves a crash report, and its Inspector tab outlines a tree
// row's element on the phone's picture, in the compact and in the full window.

#include "BoundedWait.h"
#include "ControlPresses.h"
#include "FieldsOnScreen.h"
#include "WindowAppOnXvfb.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The Debug card's two tabs on the live phone. Chatter writes steady lines and is in front: the Logs
// tab, in its front-app scope, shows them. The Alerts app's Crash button leaves a report that the
// Crashes tab lists, previews and saves through the file dialog. A source hidden from a row's menu stays
// hidden after a restart. The tabs are photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(WindowAppOnXvfb, TheDebugCardShowsThePhonesLogLinesAndItsCrashReports) {
    const char* reports = std::getenv("OBRISK_TESTBED_CRASH_REPORTS");
    if (!reports || !*reports) {
        GTEST_SKIP() << "the testbed's crash reports have no folder of this test's own";
    }
    fs::remove_all(reports);
    cardBesideThePhone("debug", R"("crashReportsFolder": ")" + std::string(reports) +
                                    R"(", "devicePaneTab.debug": "logs", )");
    auto openURL = [&](const std::string& url) {
        testing::ChildResult opened = simctl({"openurl", phone.udid, url});
        EXPECT_EQ(opened.status, 0) << url << ": " << opened.err;
    };
    openURL("chatter://set?rate=4&level=error");
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();

    const testing::AccessibilityTree& controls = screen.controls();

    // Each line of Chatter is a row of the Logs tab's list.
    auto steadyLine = testing::showing("Steady line", "list item");
    EXPECT_TRUE(controls.waitFor(steadyLine, 60s)) << "no line of Chatter in the Logs tab:\n"
                                                   << controls.lastRead();
    screen.photograph(kept / "window-logs-tab.png");

    openURL("alerts:");
    testing::ChildResult crashed = testing::runChild(bin("obrisk-devices"), {"shell", "sim:" + phone.udid},
                                                     "tap --selector.text Crash\n", &environment);
    EXPECT_EQ(crashed.status, 0) << crashed.out << crashed.err;
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Crashes", "check box"), 30s, "Crashes tab"));
    // The card grows as the list and then the preview fill it: the row (named by the app and the
    // report's date) is clicked once it stands still, and the preview is there once its Save As…
    // takes presses.
    const std::regex datedRow("Alerts, [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}");
    ASSERT_TRUE(testing::pressSteady(
        screen,
        [&](const testing::Control& control) {
            return control.role == "push button" && std::regex_match(control.name, datedRow);
        },
        60s, "Alerts crash row with its date"));
    std::optional<testing::Control> saveAs =
        testing::waitForSteady(controls, testing::named("Save As…", "push button"), 30s);
    EXPECT_TRUE(saveAs) << "no preview of the report:\n" << controls.lastRead();
    screen.photograph(kept / "window-crashes-tab.png");

    // Save As… asks for a file through the file dialog, whose name field has the keyboard; the whole
    // report is written there.
    ASSERT_TRUE(saveAs);
    screen.click(saveAs->centre());
    const fs::path saved = home.root / "saved-report.ips";
    auto nameField = [](const testing::ControlTree& tree) {
        return testing::findIn(
            tree,
            [](const testing::Control& control) {
                return control.role == "dialog" && control.name == "Save Crash Report" &&
                       control.is("active");
            },
            [](const testing::Control& control) {
                return control.role == "text" && control.is("editable") && control.is("focused");
            });
    };
    ASSERT_TRUE(controls.waitForTree(nameField, 30s)) << "no file dialog:\n" << controls.lastRead();
    screen.keys("ctrl+a");
    screen.type(saved.string());
    ASSERT_TRUE(controls.waitForTree(
        [&](const testing::ControlTree& tree) {
            std::optional<testing::Control> field = nameField(tree);
            return field && field->text == saved.string();
        },
        30s))
        << "the file's name did not reach the dialog:\n"
        << controls.lastRead();
    screen.keys("Return");
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(saved); }, 20s)) << "nothing was saved";
    std::ifstream savedFile(saved);
    const std::string report{std::istreambuf_iterator<char>(savedFile), std::istreambuf_iterator<char>()};
    EXPECT_NE(report.find("EXC_CRASH"), std::string::npos) << report.substr(0, 300);

    // Back in the Logs tab the person hides Chatter from a row's menu; the app keeps that for the
    // phone across a restart. Chatter comes in front again (the crash left the home screen there).
    openURL("chatter://set?rate=4");
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Logs", "check box"), 30s, "Logs tab"));
    std::optional<testing::Control> line = testing::waitForSteady(controls, steadyLine, 60s);
    ASSERT_TRUE(line) << "no line of Chatter in the Logs tab:\n" << controls.lastRead();
    screen.click(line->centre(), 3);
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Hide Chatter", "menu item"), 30s,
                                     "row menu's Hide Chatter"));
    EXPECT_TRUE(controls.waitFor(testing::named("1 muted", "push button"), 30s)) << "Chatter is not muted:\n"
                                                                                 << controls.lastRead();
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;

    log.clear();
    started = launchShowingThePhone();
    ASSERT_TRUE(started);
    EXPECT_TRUE(controls.waitFor(testing::named("1 muted", "push button"), 60s))
        << "the muted source did not outlast the restart:\n"
        << controls.lastRead();
    screen.photograph(kept / "window-logs-muted.png");
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
    fs::remove_all(reports);
}

// The Logs tab follows the app in front, and the home screen is no app: with Chatter in front it
// follows Chatter and shows its lines; once Chatter is ended and the home screen is in front, it waits
// for the front app again, asking the phone for no lines of the home screen and showing no failure.
// Photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(WindowAppOnXvfb, TheLogsTabWaitsForTheFrontAppWhileTheHomeScreenIsInFront) {
    cardBesideThePhone("debug", R"("devicePaneTab.debug": "logs", )");
    testing::ChildResult opened = simctl({"openurl", phone.udid, "chatter://set?rate=4"});
    ASSERT_EQ(opened.status, 0) << opened.err;
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const testing::AccessibilityTree& controls = screen.controls();
    ASSERT_TRUE(controls.waitFor(testing::showing("Steady line", "list item"), 60s))
        << "no line of Chatter in the Logs tab:\n"
        << controls.lastRead();
    EXPECT_TRUE(controls.waitFor(testing::named("Following Chatter", "label"), 30s)) << controls.lastRead();

    testing::ChildResult ended = simctl({"terminate", phone.udid, "local.obrisk.testbed.Chatter"});
    ASSERT_EQ(ended.status, 0) << ended.err;
    // A failed fetch shows as a line of its own between the status and the table.
    auto failure = [](const testing::Control& control) {
        return control.name.find("app container") != std::string::npos ||
               control.name.find("simctl") != std::string::npos || control.name == "Following springboard";
    };
    std::optional<testing::ControlTree> waiting = controls.waitForTree(
        [&](const testing::ControlTree& tree) -> std::optional<testing::ControlTree> {
            if (tree.find(testing::named("Waiting for the front app", "label")) || tree.find(failure)) {
                return tree;
            }
            return std::nullopt;
        },
        60s);
    ASSERT_TRUE(waiting) << "the Logs tab still follows Chatter:\n" << controls.lastRead();
    EXPECT_FALSE(waiting->find(failure)) << "the home screen was followed as an app:\n"
                                         << controls.lastRead();
    EXPECT_TRUE(controls.waitFor(testing::named("Waiting for lines", "label"), 30s)) << controls.lastRead();
    screen.photograph(keptFolder() / "window-logs-home-screen.png");
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// The Debug card's Inspector tab beside the phone, in the compact window and in the full window's
// tool column: pointing at a row of the tree outlines its element on the picture (an outline in the
// accent colour where none was), and choosing the row keeps it outlined. Each step is photographed
// into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(WindowAppOnXvfb, TheInspectorOutlinesTheElementOfARowOfItsTreeOnThePicture) {
    cardBesideThePhone("debug", R"("devicePaneTab.debug": "inspector", )");
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();
    const fs::path scratch = home.root / "screen.png";
    const testing::AccessibilityTree& controls = screen.controls();
    // An outline's sides are upright lines of the accent colour; nothing else in the window draws
    // one that tall.
    auto outlineEdges = [&] { return screen.colourBars(10, 122, 255, 24, scratch); };
    auto outlinesARow = [&](const std::string& window) {
        // The home screen's first icon is the tree's first button (a row is a button named by its
        // element's role and title); the pointer first rests away from the tree.
        auto buttonRow = [](const testing::Control& control) {
            return control.role == "push button" && control.name.rfind("button ", 0) == 0;
        };
        std::optional<testing::Control> row = testing::waitForSteady(controls, buttonRow, 90s);
        ASSERT_TRUE(row) << "no button in the tree:\n" << controls.lastRead();
        screen.move({5, 5});
        const std::size_t before = outlineEdges().size();
        screen.photograph(kept / ("window-inspector-tree-" + window + ".png"));
        auto outlined = [&] { return outlineEdges().size() >= before + 2; };
        screen.move(row->centre());
        EXPECT_TRUE(testing::eventually(outlined, 30s))
            << "pointing at the row outlines nothing on the picture in the " << window << " window";
        screen.click(row->centre());
        EXPECT_TRUE(testing::eventually(outlined, 30s))
            << "the chosen row's element is not outlined in the " << window << " window";
        screen.photograph(kept / ("window-inspector-row-chosen-" + window + ".png"));
        // Reading the tree again and again keeps the chosen row's outline.
        ASSERT_TRUE(testing::pressSteady(screen, testing::named("Keep refreshing", "push button"), 30s,
                                         "Keep refreshing"));
        screen.move(row->centre());
        EXPECT_TRUE(testing::eventually(outlined, 30s))
            << "a refresh took the outline away in the " << window << " window";
        screen.photograph(kept / ("window-inspector-refreshing-" + window + ".png"));
        ASSERT_TRUE(testing::pressSteady(screen, testing::named("Stop refreshing", "push button"), 30s,
                                         "Stop refreshing"));
    };
    ASSERT_NO_FATAL_FAILURE(outlinesARow("compact"));
    // View > Full Window takes the card into the tool column.
    ASSERT_NO_FATAL_FAILURE(intoTheFullWindow(*started));
    ASSERT_NO_FATAL_FAILURE(outlinesARow("full"));
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

} // namespace
} // namespace obrisk
