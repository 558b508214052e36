// The window app as a person first meets it, on a real X server (Xvfb): started over a booted testbed
// simulator it shows the last chosen device live in its window, its picture lighting the stage, and a
// picture of the whole screen is saved (into $OBRISK_KEEP_SNAPSHOTS when set) to be looked at. Ctrl-C
// ends it in order.

#include "AgentAppFixture.h"
#include "OnPath.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How many of the sampled pixels in the middle of a 1600x1000 picture are lit, of how many sampled.
std::pair<std::size_t, std::size_t> litInStageMiddle(const std::string& ffmpeg, const fs::path& picture) {
    testing::ChildResult raw =
        testing::runChild(ffmpeg, {"-hide_banner", "-loglevel", "error", "-i", picture.string(), "-f",
                                   "rawvideo", "-pix_fmt", "gray", "-"});
    EXPECT_EQ(raw.out.size(), 1600u * 1000u) << raw.err;
    std::size_t lit = 0, looked = 0;
    for (std::size_t y = 300; y < 700 && raw.out.size() == 1600u * 1000u; y += 4) {
        for (std::size_t x = 700; x < 900; x += 4, ++looked) {
            lit += static_cast<unsigned char>(raw.out[y * 1600 + x]) > 40 ? 1 : 0;
        }
    }
    return {lit, looked};
}

using WindowApp = testing::AgentAppFixture;

TEST_F(WindowApp, ShowsTheLiveTestbedPhoneOnAnXServer) {
    const std::string xvfb = testing::onPath("Xvfb");
    const std::string ffmpeg = testing::onPath("ffmpeg");
    if (xvfb.empty() || ffmpeg.empty()) {
        GTEST_SKIP() << "Xvfb and ffmpeg are needed to show and photograph the window";
    }
    // The person chose this phone last time, with developer mode on (simulators are shown).
    std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
        << R"({"agentsMayUseAllVirtualDevices": true, "developerMode": true, "lastSelectedDevice": "sim:)"
        << phone.udid << "\"}";

    testing::ChildProcess server(xvfb,
                                 {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                                 {.output = true, .error = true});
    std::string number;
    ASSERT_TRUE(testing::readUntil(server.output(), number, "\n", 30s)) << "Xvfb did not start";
    const std::string display = ":" + number.substr(0, number.find('\n'));
    environment.push_back("DISPLAY=" + display);
    environment.push_back("QT_QPA_PLATFORM=xcb");

    testing::ChildProcess app(bin("ObriskDevices"), {}, {.environment = environment, .error = true});
    ASSERT_TRUE(testing::readUntil(app.error(), log, "Showing Agent Phone live", 90s)) << log;

    // The first frames reach the window a moment after the session is live: the screen is
    // photographed until the stage's middle shows the phone's lit home screen, not the empty stage's
    // black, within a generous bound.
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    fs::path picture = fs::path(keep && *keep ? keep : home.root.string()) / "window-live-phone.png";
    std::size_t lit = 0, looked = 0;
    auto limit = std::chrono::steady_clock::now() + 90s;
    for (;;) {
        testing::ChildResult grabbed = testing::runChild(
            ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1600x1000",
                     "-i", display, "-frames:v", "1", picture.string()});
        ASSERT_EQ(grabbed.status, 0) << grabbed.err;
        ASSERT_EQ(testing::pngSize(picture), std::make_pair(1600u, 1000u));
        std::tie(lit, looked) = litInStageMiddle(ffmpeg, picture);
        if (lit * 2 > looked || std::chrono::steady_clock::now() > limit) {
            break;
        }
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_GT(lit * 2, looked) << "the stage's middle stays dark: " << lit << " of " << looked << " lit";

    EXPECT_EQ(quitWith(app, SIGINT), 0) << log;
    EXPECT_TRUE(PoolClaims::read(home.store()).empty()) << "the shown phone's reservation is let go";
    server.signal(SIGTERM);
    server.wait();
}

} // namespace
} // namespace obrisk
