// A person records the live testbed phone from the action bar under it, on a real X server (Xvfb):
// Record turns into the stop pill, whose running time a screen reader reads too, the pill stops it,
// and the notice names the movie it saved, which ffprobe reads back.

#include "BoundedWait.h"
#include "ControlPresses.h"
#include "MovieProbe.h"
#include "WindowAppOnXvfb.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The seconds a stop pill's running time ("0:02", "1:05:00") reads; nothing while it reads none.
std::optional<long> pillSeconds(const testing::Control& pill) {
    long seconds = 0;
    long part = -1;
    for (char c : pill.description + ':') {
        if (c >= '0' && c <= '9') {
            part = std::max(part, 0L) * 10 + (c - '0');
        } else if (c == ':' && part >= 0) {
            seconds = seconds * 60 + std::exchange(part, -1);
        } else {
            return std::nullopt;
        }
    }
    return seconds;
}

// The Notes screen stands still while the person records it for about two seconds by the pill's
// clock: the movie the notice names holds video, and lasts from the pill's appearing to the click on
// it at least, and no longer than from the click on Record to the notice. Before, a still screen's
// movie held no video at all and was still announced as saved.
TEST_F(WindowAppOnXvfb, AStillScreensRecordingFromTheActionBarLastsTheRecordedTime) {
    TestbedClient::connect(phone.socket())->call(TestbedCalls::Launch{.bundleID = "com.apple.mobilenotes"});
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const testing::AccessibilityTree& controls = screen.controls();
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };

    std::optional<testing::Control> record =
        testing::waitForSteady(controls, testing::named("Record", "push button"), 90s);
    ASSERT_TRUE(record) << "no Record button under the phone:\n" << controls.lastRead();
    const auto asked = Clock::now();
    screen.click(record->centre());
    ASSERT_TRUE(controls.waitFor(testing::named("Stop recording"), 60s))
        << "Record did not turn into the stop pill:\n"
        << controls.lastRead();
    const auto shown = Clock::now();
    std::optional<testing::Control> pill = controls.waitFor(
        [](const testing::Control& control) {
            return control.name == "Stop recording" && pillSeconds(control).value_or(0) >= 2;
        },
        60s);
    ASSERT_TRUE(pill) << "the pill's time never reached two seconds:\n" << controls.lastRead();
    screen.photograph(keptFolder() / "window-recording.png");
    const auto stopping = Clock::now();
    screen.click(pill->centre());

    // The notice says how the recording ended, saved or failed.
    std::optional<testing::Control> notice = controls.waitFor(
        [](const testing::Control& control) {
            return testing::showing("Saved ", "label")(control) ||
                   testing::showing("Recording failed", "label")(control);
        },
        120s);
    const auto ended = Clock::now();
    ASSERT_TRUE(notice) << "no notice of the recording's end:\n" << controls.lastRead();
    ASSERT_NE(notice->name.find("Saved "), std::string::npos) << notice->name;
    EXPECT_TRUE(controls.waitFor(testing::named("Record", "push button"), 30s)) << "no Record after the stop";
    const std::string name = notice->name.substr(notice->name.find("Saved ") + 6);
    EXPECT_TRUE(name.ends_with(".mp4")) << notice->name;
    std::optional<fs::path> movie;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home.root)) {
        if (entry.is_regular_file() && entry.path().filename() == name) {
            movie = entry.path();
        }
    }
    ASSERT_TRUE(movie) << name << " is nowhere in the home folder";
    MovieProbe probe = MovieProbe::read(*movie);
    EXPECT_EQ(probe.codec, "h264") << fs::file_size(*movie) << " bytes";
    EXPECT_GE(probe.frames, 1);
    EXPECT_GE(probe.duration, 1.9) << "the pill read two seconds before the stop";
    EXPECT_GE(probe.duration, seconds(shown, stopping) - 0.1);
    EXPECT_LE(probe.duration, seconds(asked, ended) + 0.1);

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

} // namespace
} // namespace obrisk
