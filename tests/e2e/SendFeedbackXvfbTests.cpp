// Help ▸ Send Feedback… over the live testbed phone on a real X server (Xvfb), as a person saves a
// problem report: the sheet opens over the stage, ticking its box shows a preview of the very picture
// of the window a save includes, Save Report… asks where in a panel of its own (proposing the Desktop
// and the report's title), and the archive lands there with the note, the logs, the facts and the
// window's picture; the sheet says that nothing was sent and shows the file's folder. The steps are
// photographed into $OBRISK_KEEP_SNAPSHOTS when set.

#include "BoundedWait.h"
#include "ChildOutput.h"
#include "ControlPresses.h"
#include "OnPath.h"
#include "WindowAppOnXvfb.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Points the app's "open this" at a stand-in that notes what it was asked to open, in `opened`: this
// desktop has no file manager that selects a file, so the sheet opens the saved file's folder.
void noteWhatTheDesktopOpens(std::vector<std::string>& environment, const fs::path& home,
                             const fs::path& opened) {
    fs::create_directories(home / "opener");
    const fs::path opener = home / "opener" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    for (std::string& pair : environment) {
        if (pair.rfind("PATH=", 0) == 0) {
            pair = "PATH=" + (home / "opener").string() + ":" + pair.substr(5);
        }
    }
}

std::string unzip(const std::vector<std::string>& arguments) {
    return testing::runChild(testing::onPath("unzip"), arguments).out;
}

TEST_F(WindowAppOnXvfb, SendFeedbackSavesAReportWithThePictureOfTheWindowWhereThePersonChooses) {
    if (testing::onPath("unzip").empty()) {
        GTEST_SKIP() << "unzip is needed to read the saved report";
    }
    const fs::path desktop = home.root / "Desktop";
    fs::create_directories(desktop);
    const fs::path opened = home.root / "opened.txt";
    noteWhatTheDesktopOpens(environment, home.root, opened);
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();
    const testing::AccessibilityTree& controls = screen.controls();
    // A click on the stage's title gives the window the keyboard; View > Full Window brings the menus.
    std::optional<testing::Control> stageTitle = testing::waitForLiveStage(controls, 60s);
    ASSERT_TRUE(stageTitle) << controls.lastRead();
    screen.click(stageTitle->centre());
    ASSERT_NO_FATAL_FAILURE(intoTheFullWindow(*started));
    // The phone's lit picture is on the stage before the window is pictured.
    stageTitle = testing::waitForLiveStage(controls, 60s);
    ASSERT_TRUE(stageTitle) << controls.lastRead();
    const testing::ControlTree before = controls.read();
    const std::optional<testing::ScreenPoint> middle = testing::stageMiddle(before, *stageTitle);
    ASSERT_TRUE(middle && testing::waitForLitPatch(screen, *middle, scratch, 60s))
        << "the phone's picture does not show:\n"
        << controls.lastRead();
    std::optional<testing::Control> window = before.find([](const testing::Control& control) {
        return control.name == "Obrisk Devices" && control.role != "application";
    });
    ASSERT_TRUE(window) << controls.lastRead();

    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Help", "menu item"), 30s, "Help menu"));
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Send Feedback\u2026", "menu item"), 30s,
                                     "Send Feedback…"));
    ASSERT_TRUE(
        controls.waitFor(testing::named("Include a screenshot of the Obrisk window", "check box"), 30s))
        << "the sheet did not open:\n"
        << controls.lastRead();

    // The person writes what happened and asks for a picture of the window.
    ASSERT_TRUE(screen.press(testing::named("What happened?"), 30s, "description box"));
    screen.type("The stage froze after a rotation");
    ASSERT_TRUE(testing::pressSteady(screen,
                                     testing::named("Include a screenshot of the Obrisk window", "check box"),
                                     30s, "screenshot box"));
    ASSERT_TRUE(controls.waitFor(testing::named("Included window screenshot"), 30s))
        << "no preview of the window:\n"
        << controls.lastRead();
    ASSERT_TRUE(controls.waitFor(testing::showing("Check it before saving"), 10s)) << controls.lastRead();
    screen.photograph(kept / "send-feedback-preview.png");

    // Save Report… asks where, proposing the Desktop and the report's title; the person takes both.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Save Report\u2026", "push button"), 30s,
                                     "Save Report… button"));
    ASSERT_TRUE(controls.waitFor(testing::showing("Obrisk Devices report "), 30s))
        << "no save panel proposing the report's name:\n"
        << controls.lastRead();
    screen.photograph(kept / "send-feedback-save-panel.png");
    screen.keys("Return");
    std::optional<testing::Control> saved = controls.waitFor(testing::showing(". Nothing was sent."), 60s);
    ASSERT_TRUE(saved) << "the sheet never said it saved:\n" << controls.lastRead();
    screen.photograph(kept / "send-feedback-saved.png");

    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(desktop)) {
        if (entry.path().extension() == ".zip") {
            reports.push_back(entry.path());
        }
    }
    ASSERT_EQ(reports.size(), 1u);
    const fs::path report = reports.front();
    const std::string name = report.filename().string();
    EXPECT_TRUE(name.starts_with("Obrisk Devices report ") && name.find(" at ") != std::string::npos) << name;
    EXPECT_NE(saved->name.find("Saved " + name + ". Nothing was sent."), std::string::npos) << saved->name;

    // The archive holds one folder named by the title, with the report's files below it.
    const std::string title = report.stem().string();
    const std::string listing = unzip({"-Z1", report.string()});
    for (const char* file : {"report.json", "note.txt", "logs.txt", "screenshot.png"}) {
        EXPECT_NE(listing.find(title + "/" + file), std::string::npos) << file << " in\n" << listing;
    }
    EXPECT_EQ(unzip({"-p", report.string(), title + "/note.txt"}), "The stage froze after a rotation");
    EXPECT_NE(unzip({"-p", report.string(), title + "/report.json"}).find("\"includesScreenshot\" : true"),
              std::string::npos);

    // The picture is the window itself, the phone's lit screen in it, not a dark stand-in.
    const fs::path picture = home.root / "screenshot.png";
    {
        std::ofstream out(picture, std::ios::binary);
        out << unzip({"-p", report.string(), title + "/screenshot.png"});
    }
    // As large as the window, and lit where the window shows the phone.
    const std::pair<std::uint32_t, std::uint32_t> size = testing::pngSize(picture);
    ASSERT_GE(size.first, static_cast<std::uint32_t>(window->width)) << "the picture is not the window's";
    const double scale = static_cast<double>(size.first) / window->width;
    const int x = static_cast<int>((middle->x - window->x) * scale) - 10;
    const int y = static_cast<int>((middle->y - window->y) * scale) - 10;
    testing::ChildResult patch = testing::runChild(
        testing::onPath("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-i", picture.string(), "-vf",
                                    "crop=20:20:" + std::to_string(x) + ":" + std::to_string(y), "-f",
                                    "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_EQ(patch.out.size(), 400u) << patch.err;
    unsigned brightness = 0;
    for (char pixel : patch.out) {
        brightness += static_cast<unsigned char>(pixel);
    }
    EXPECT_GT(brightness / 400, 64u) << "the window's picture is dark where the phone is";
    if (!kept.empty()) {
        fs::copy_file(picture, kept / "send-feedback-included-screenshot.png",
                      fs::copy_options::overwrite_existing);
    }

    // The desktop was asked to show where the file went.
    EXPECT_TRUE(testing::eventually(
        [&] {
            std::ifstream in(opened);
            std::string asked((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return asked.find("file://" + desktop.string()) != std::string::npos;
        },
        30s))
        << "the saved file's folder was not shown";

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

} // namespace
} // namespace obrisk
