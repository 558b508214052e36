// The watch that tells a mirrored emulator picture gone stale: the comparison of the mirror's frame
// with the emulator's own small picture, and when the watch compares and when it calls the mirror
// stale, on virtual time with the mirror and the emulator scripted.

#include "Devices/Android/Emulator/EmulatorPictureWatch.h"
#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

RasterImage filled(int width, int height, std::uint8_t value) {
    RasterImage image = RasterImage::filled(width, height, PixelFormat::rgba8);
    std::fill(image.pixels.begin(), image.pixels.end(), value);
    return image;
}

// The emulator's own 32 x 64 picture against mirrored frames four times its size.
TEST(EmulatorPictureWatch, TheMirrorShowsTheSameWhenItsFrameAveragesToTheEmulatorsPicture) {
    const RasterImage own = filled(32, 64, 200);
    struct Case {
        const char* what;
        std::function<void(RasterImage&)> change;
        bool same;
    };
    const std::vector<Case> cases{
        {"the same screen, larger", [](RasterImage&) {}, true},
        {"a little noise from scaling",
         [](RasterImage& frame) {
             for (std::size_t at = 0; at < frame.pixels.size(); at += 7) {
                 frame.pixels[at] = static_cast<std::uint8_t>(frame.pixels[at] - 20);
             }
         },
         true},
        {"a few pixels changed (a clock's digit)",
         [](RasterImage& frame) {
             for (int y = 0; y < 8; ++y) {
                 std::fill_n(frame.row(y), 8 * 4, 0);
             }
         },
         true},
        {"another screen",
         [](RasterImage& frame) {
             for (int y = frame.height / 2; y < frame.height; ++y) {
                 std::fill_n(frame.row(y), frame.bytesPerRow, 30);
             }
         },
         false},
    };
    for (const Case& c : cases) {
        RasterImage frame = filled(128, 256, 200);
        c.change(frame);
        EXPECT_EQ(EmulatorPictureWatch::showsTheSame(own, frame.pixels.data(), frame.bytesPerRow, frame.width,
                                                     frame.height),
                  c.same)
            << c.what;
    }
}

// One run of the watch over 30 virtual seconds: the mirror's picture identities in turn (the last one
// from then on), the emulator's answers to each comparison in turn (likewise), whether the mirror is
// paused. What the watch did: how often it compared, and when it called the mirror stale.
struct Watched {
    int comparisons = 0;
    std::vector<Clock::Duration> stale;
};

Watched watch(std::vector<std::string> shown, std::vector<std::optional<bool>> differs, bool paused = false) {
    LoopMainExecutor main;
    VirtualClock clock;
    const Clock::TimePoint began = clock.now();
    Watched watched;
    std::size_t looks = 0;
    EmulatorPictureWatch::Parts parts;
    parts.main = &main;
    parts.clock = &clock;
    parts.shown = [&]() -> boost::asio::awaitable<std::optional<std::string>> {
        co_return shown[std::min(looks++, shown.size() - 1)];
    };
    parts.differs = [&]() -> boost::asio::awaitable<std::optional<bool>> {
        co_return differs[std::min(static_cast<std::size_t>(watched.comparisons++), differs.size() - 1)];
    };
    parts.paused = [paused] { return paused; };
    parts.stale = [&] { watched.stale.push_back(clock.now() - began); };
    EmulatorPictureWatch picture(std::move(parts));
    picture.start();
    while (clock.now() - began < 30s) {
        if (main.poll() == 0 && !clock.advanceToNext()) {
            break;
        }
    }
    picture.stop();
    main.poll();
    return watched;
}

TEST(EmulatorPictureWatch, ComparesOnlyAStillPictureAndCallsItStaleOnlyWhenTheEmulatorGoesOnShowingAnother) {
    std::vector<std::string> changing;
    for (int frame = 0; frame < 100; ++frame) {
        changing.push_back("pic:" + std::to_string(frame));
    }
    EXPECT_EQ(watch(changing, {true}).comparisons, 0) << "a picture that keeps changing is followed";

    Watched same = watch({"pic:1"}, {false});
    EXPECT_GE(same.comparisons, 5) << "a still picture is compared after each stretch of stillness";
    EXPECT_LE(same.comparisons, 7);
    EXPECT_TRUE(same.stale.empty());

    Watched stale = watch({"pic:1"}, {true});
    ASSERT_FALSE(stale.stale.empty());
    EXPECT_GE(stale.stale.front(), EmulatorPictureWatch::still + EmulatorPictureWatch::confirm);
    EXPECT_LE(stale.stale.front(), EmulatorPictureWatch::still + EmulatorPictureWatch::confirm + 2s);

    EXPECT_TRUE(watch({"pic:1"}, {std::nullopt}).stale.empty()) << "no picture from the emulator";
    EXPECT_TRUE(watch({"pic:1"}, {true, false}).stale.empty()) << "a difference that did not last";
    // The mirror shows the emulator's change a moment after the first comparison, and then shows
    // what the emulator shows.
    std::vector<std::string> catchingUp(5, "pic:1");
    catchingUp.push_back("pic:2");
    EXPECT_TRUE(watch(catchingUp, {true, true, false}).stale.empty()) << "the mirror caught up";
    EXPECT_EQ(watch({"pic:1"}, {true}, true).comparisons, 0) << "paused";
}

} // namespace
} // namespace obrisk
