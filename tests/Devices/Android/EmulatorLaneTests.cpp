// The emulator's lane: on-demand pictures, what the mirrored picture shows, recordings and the GPS position,
// against the grpc++ stand-in emulator (its replies are real protobuf messages) with time limits on a virtual
// clock.
#include "Devices/Android/Emulator/EmulatorLane.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Emulator/EmulatorFrames.h"
#include "EmulatorGRPC/EmulatorMessages.h"
#include "FakeEmulatorService.h"
#include "MovieProbe.h"
#include "RacingStarts.h"
#include "RunStep.h"
#include "Runtime/Cancellation.h"
#include "StoppedWhileWaiting.h"
#include "TestPeers.h"
#include "emulator_controller.pb.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <future>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace control = android::emulation::control;
using testing::runStep;

// An image reply of width x height whose pixel (x, y) holds x, y, x + y and 0x10.
std::string imageReply(int width, int height, int rotation, std::size_t dropBytes = 0) {
    control::Image image;
    image.mutable_format()->set_width(static_cast<std::uint32_t>(width));
    image.mutable_format()->set_height(static_cast<std::uint32_t>(height));
    image.mutable_format()->mutable_rotation()->set_rotation(rotation);
    std::string pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels += {static_cast<char>(x), static_cast<char>(y), static_cast<char>(x + y), 0x10};
        }
    }
    pixels.resize(pixels.size() - dropBytes);
    image.set_image(pixels);
    return image.SerializeAsString();
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The (x, y) source coordinates of each pixel of an upright picture, row by row.
std::vector<std::pair<int, int>> sources(const RasterImage& image) {
    std::vector<std::pair<int, int>> found;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* pixel = image.pixels.data() +
                                        static_cast<std::size_t>(y) * image.bytesPerRow +
                                        static_cast<std::size_t>(x) * 4;
            found.emplace_back(pixel[0], pixel[1]);
        }
    }
    return found;
}

TEST(EmulatorLane, OnDemandSizeFollowsTheLongerEdgeWithoutEnlarging) {
    struct Case {
        std::optional<int> maxEdge;
        std::pair<int, int> panel;
        std::pair<int, int> asked;
    };
    const std::vector<Case> cases{
        {540, {1080, 2400}, {243, 540}},    {std::nullopt, {1080, 2400}, {1080, 2400}},
        {5000, {1080, 2400}, {1080, 2400}}, {1200, {2400, 1080}, {1200, 540}},
        {0, {1080, 2400}, {1, 1}},          {-7, {1080, 2400}, {1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmulatorLane::requestSize(c.panel, c.maxEdge), c.asked) << c.maxEdge.value_or(-1);
    }
}

TEST(EmulatorLane, RepliesAreTurnedUprightOrRefused) {
    // 3 x 2 pixels; a guest a quarter turn ahead of the frame turns it counter-clockwise once.
    auto plain = EmulatorLane::uprightImage(bytesOf(imageReply(3, 2, 0)), 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::pair(plain->width, plain->height), std::pair(3, 2));
    EXPECT_EQ(plain->format, PixelFormat::rgba8);
    EXPECT_EQ(sources(*plain),
              (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(plain->pixels[3], 0xFF) << "the picture is opaque";

    auto quarter = EmulatorLane::uprightImage(bytesOf(imageReply(3, 2, 0)), 1);
    ASSERT_TRUE(quarter);
    EXPECT_EQ(std::pair(quarter->width, quarter->height), std::pair(2, 3));
    EXPECT_EQ(sources(*quarter),
              (std::vector<std::pair<int, int>>{{2, 0}, {2, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}}));

    // The frame's own rotation counts against the guest's: guest 0, frame 1 is three turns.
    auto behind = EmulatorLane::uprightImage(bytesOf(imageReply(3, 2, 1)), 0);
    ASSERT_TRUE(behind);
    EXPECT_EQ(std::pair(behind->width, behind->height), std::pair(2, 3));
    EXPECT_EQ(sources(*behind),
              (std::vector<std::pair<int, int>>{{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}}));
    EXPECT_EQ(sources(*EmulatorLane::uprightImage(bytesOf(imageReply(3, 2, 2)), 1)), sources(*behind));

    EXPECT_FALSE(EmulatorLane::uprightImage(bytesOf(imageReply(3, 2, 0, 4)), 0)) << "a pixel short";
    EXPECT_FALSE(EmulatorLane::uprightImage(bytesOf(imageReply(0, 2, 0)), 0)) << "no width";
    EXPECT_FALSE(EmulatorLane::uprightImage(bytesOf(std::string("\x0a\x03\x18", 3)), 0)) << "not a message";
}

TEST(EmulatorLane, RecordingTakesThePanelsLongEdgeAtTheFramesAspect) {
    EXPECT_EQ(EmulatorLane::recordingSize({1080, 2400}, {540, 1200}), std::pair(1080, 2400));
    EXPECT_EQ(EmulatorLane::recordingSize({1080, 2400}, {1200, 540}), std::pair(2400, 1080));
    EXPECT_EQ(EmulatorLane::recordingSize({1080, 2400}, {300, 400}), std::pair(1800, 2400));
}

struct LaneFixture {
    test::ServerProcess server;
    VirtualClock clock;
    std::shared_ptr<GRPCConnection> connection;
    std::shared_ptr<EmulatorFrames> frames;
    std::vector<bool> recordingChanges;
    std::unique_ptr<EmulatorLane> lane;

    explicit LaneFixture(std::vector<std::string> arguments = {}) : server(std::move(arguments)) {
        connection = GRPCConnection::connect(server.port(), std::nullopt, clock);
        frames = std::make_shared<EmulatorFrames>(2400, std::make_shared<ScreenLayer>(), nullptr);
        lane = std::make_unique<EmulatorLane>(
            nullptr, nullptr, frames, connection, std::pair(1080, 2400),
            [this](bool on) { recordingChanges.push_back(on); }, clock);
    }
    ~LaneFixture() {
        connection->close();
        frames->release();
    }
    // A 540 x 1200 frame, as the mirrored stream would present it.
    void presentFrame() {
        std::fill_n(frames->memory(), 540 * 1200 * 4, std::uint8_t{0x40});
        ASSERT_TRUE(frames->present({.width = 540, .height = 1200, .rotation = 0, .sequence = 1}));
    }
    std::pair<double, double> emulatorPosition() {
        auto reply = connection->unaryWait(EmulatorMessages::getGps, {}, 5s);
        return EmulatorMessages::coordinates(reply.value()).value();
    }
    // Time stands still: the emulator's answer decides.
    template <class Work>
    auto run(Work work) {
        return runStep(std::move(work));
    }
    // For a call the emulator holds without answer: once it holds the `stalled` method, time
    // moves on to every limit the call waits for.
    template <class Work>
    auto runOut(Work work, const std::string& stalled) {
        boost::asio::io_context io;
        auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
        auto guard = boost::asio::make_work_guard(io);
        std::thread runner([&] { io.run(); });
        EXPECT_TRUE(server.waitForLine("stalling " + stalled));
        while (future.wait_for(1ms) != std::future_status::ready) {
            if (clock.sleeperCount() > 0) {
                clock.advanceToNext();
            }
        }
        guard.reset();
        runner.join();
        return future.get();
    }
};

std::string laneFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const ControlError& error) {
        return std::string(error.kindText()) + ": " + error.what();
    }
    return "no failure";
}

TEST(EmulatorLane, OnDemandFrameComesFromTheEmulatorAtTheAskedSize) {
    LaneFixture fixture;
    RasterImage image = fixture.run(fixture.lane->frame(540));
    EXPECT_EQ(std::pair(image.width, image.height), std::pair(243, 540));
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {242, 539}, {100, 7}}) {
        const std::uint8_t* pixel = image.pixels.data() + static_cast<std::size_t>(y) * image.bytesPerRow +
                                    static_cast<std::size_t>(x) * 4;
        EXPECT_EQ(pixel[0], testbed::fakePixelByte(x, y, 0, 0)) << x << "," << y;
        EXPECT_EQ(pixel[1], testbed::fakePixelByte(x, y, 1, 0)) << x << "," << y;
    }
    RasterImage whole = fixture.run(fixture.lane->frame(std::nullopt));
    EXPECT_EQ(std::pair(whole.width, whole.height), std::pair(1080, 2400));
}

TEST(EmulatorLane, OnDemandFrameThatDoesNotComeIsUnavailable) {
    LaneFixture fixture({"--stall", "getScreenshot"});
    EXPECT_EQ(laneFailure([&] { fixture.runOut(fixture.lane->frame(540), "getScreenshot"); }),
              "unavailable: The emulator did not return an on-demand frame.");
}

TEST(EmulatorLane, RecordsTheMirroredFramesOnceAtATime) {
    auto folder = std::filesystem::temp_directory_path() / ("emulator-lane-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    LaneFixture fixture;
    auto& lane = *fixture.lane;
    EXPECT_EQ(laneFailure([&] { fixture.run(lane.startRecording(folder / "early.mp4")); }),
              "unavailable: No frame has arrived yet.");
    EXPECT_EQ(laneFailure([&] { fixture.run(lane.stopRecording()); }),
              "failed: This device isn't recording.");

    fixture.presentFrame();
    fixture.run(lane.startRecording(folder / "run.mp4"));
    EXPECT_TRUE(lane.isRecording());
    EXPECT_EQ(laneFailure([&] { fixture.run(lane.startRecording(folder / "second.mp4")); }),
              "busy: This device is already recording.");
    fixture.presentFrame();
    fixture.clock.advance(100ms);
    fixture.presentFrame();
    std::filesystem::path file = fixture.run(lane.stopRecording());
    EXPECT_EQ(file, folder / "run.mp4");
    EXPECT_FALSE(lane.isRecording());
    EXPECT_EQ(laneFailure([&] { fixture.run(lane.stopRecording()); }),
              "failed: This device isn't recording.");
    EXPECT_EQ(fixture.recordingChanges, (std::vector<bool>{true, false}));

    MovieProbe movie = MovieProbe::read(file);
    EXPECT_EQ(std::pair(movie.width, movie.height), std::pair(1080, 2400));
    EXPECT_FALSE(std::filesystem::exists(folder / "second.mp4"));
    std::filesystem::remove_all(folder);
}

// The screen stays as it is for the whole take, so the emulator sends no frame after the start: the
// movie holds the picture shown at the start, from the start to the stop.
TEST(EmulatorLane, AStillScreensRecordingHoldsTheShownPictureForTheTimeRecorded) {
    PrivateFolder folder("emulator-lane-still");
    LaneFixture fixture;
    fixture.presentFrame();
    const std::filesystem::path movie = folder.path() / "still.mp4";
    fixture.run(fixture.lane->startRecording(movie));
    fixture.clock.advance(2s);
    EXPECT_EQ(fixture.run(fixture.lane->stopRecording()), movie);
    MovieProbe probe = MovieProbe::read(movie);
    EXPECT_EQ(probe.codec, "h264");
    EXPECT_GE(probe.frames, 1);
    EXPECT_NEAR(probe.duration, 2.0, 0.05);
}

// Two agents start a recording at once: the start refused as busy has not touched its file.
TEST(EmulatorLane, AStartRefusedAsBusyLeavesItsFileAsItWas) {
    PrivateFolder folder("emulator-lane-racing");
    LaneFixture fixture;
    fixture.presentFrame();
    testing::expectBusyStartsKeepTheirFiles(
        [&](std::filesystem::path file) { return fixture.lane->startRecording(std::move(file)); },
        [&] {
            try {
                fixture.run(fixture.lane->stopRecording()); // a recording of no frame may fail to finish
            } catch (const std::exception&) { }
        },
        folder.path());
}

// The emulator streams its screen on a timer: a frame sent again unchanged is a new frame of the
// same picture, and any changed pixel, even the last one, makes another picture.
TEST(EmulatorLane, PictureIdentityFollowsThePixelsNotTheFrames) {
    LaneFixture fixture;
    auto& lane = *fixture.lane;
    EXPECT_EQ(fixture.run(lane.pictureIdentity()), std::nullopt) << "no frame yet";

    fixture.presentFrame();
    const auto firstFrame = fixture.run(lane.frameIdentity());
    const auto firstPicture = fixture.run(lane.pictureIdentity());
    ASSERT_TRUE(firstPicture);
    EXPECT_NE(firstPicture, firstFrame);

    fixture.presentFrame();
    fixture.presentFrame();
    EXPECT_NE(fixture.run(lane.frameIdentity()), firstFrame);
    EXPECT_EQ(fixture.run(lane.pictureIdentity()), firstPicture) << "the same picture sent again";

    fixture.frames->memory()[540 * 1200 * 4 - 2] = 0x41;
    ASSERT_TRUE(fixture.frames->present({.width = 540, .height = 1200, .rotation = 0, .sequence = 2}));
    const auto changed = fixture.run(lane.pictureIdentity());
    EXPECT_NE(changed, firstPicture) << "the last pixel changed";

    fixture.presentFrame();
    EXPECT_EQ(fixture.run(lane.pictureIdentity()), firstPicture) << "back to the first picture";
}

TEST(EmulatorLane, LocationChangesPutBackTheFirstSavedPosition) {
    LaneFixture fixture;
    ASSERT_TRUE(
        fixture.connection->unaryWait(EmulatorMessages::setGps, EmulatorMessages::gps(1.5, -2.5), 5s));
    auto& lane = *fixture.lane;
    EXPECT_EQ(fixture.run(lane.restoreLocation()), std::nullopt) << "nothing changed, nothing to put back";

    fixture.run(lane.setLocation(48.85, 2.35));
    EXPECT_EQ(fixture.emulatorPosition(), std::pair(48.85, 2.35));
    fixture.run(lane.setLocation(-33.9, 151.2));
    EXPECT_EQ(fixture.emulatorPosition(), std::pair(-33.9, 151.2));
    EXPECT_EQ(fixture.run(lane.restoreLocation()), std::nullopt);
    EXPECT_EQ(fixture.emulatorPosition(), std::pair(1.5, -2.5));

    // Forgotten once put back: the next change saves the position as it is then.
    fixture.run(lane.setLocation(10, 20));
    fixture.run(lane.setLocation(30, 40));
    fixture.run(lane.restoreLocation());
    EXPECT_EQ(fixture.emulatorPosition(), std::pair(1.5, -2.5));
}

TEST(EmulatorLane, LocationCallsWithoutAnswerFailWithTheirTexts) {
    {
        LaneFixture fixture({"--stall", "getGps"});
        EXPECT_EQ(laneFailure([&] { fixture.runOut(fixture.lane->setLocation(1, 2), "getGps"); }),
                  "failed: The emulator didn't report its location.");
        EXPECT_EQ(fixture.run(fixture.lane->restoreLocation()), std::nullopt) << "nothing was saved";
    }
    {
        LaneFixture fixture({"--stall", "setGps"});
        EXPECT_EQ(laneFailure([&] { fixture.runOut(fixture.lane->setLocation(1, 2), "setGps"); }),
                  "failed: The emulator refused the location.");
        // The saved position stays for a later try, and this try fails too.
        EXPECT_EQ(fixture.runOut(fixture.lane->restoreLocation(), "setGps"),
                  "The emulator's location couldn't be put back.");
        EXPECT_EQ(fixture.runOut(fixture.lane->restoreLocation(), "setGps"),
                  "The emulator's location couldn't be put back.");
    }
}

// A stop asked for while the lane waits for a call the emulator does not answer gives the wait up with
// Cancelled at once, on no clock: the call's own two seconds are not waited out.
TEST(EmulatorLane, AStopEndsTheWaitForACallTheEmulatorDoesNotAnswer) {
    struct Case {
        const char* stalled;
        std::function<boost::asio::awaitable<void>(EmulatorLane&, std::stop_token)> call;
    };
    const Case cases[] = {
        {"getScreenshot",
         [](EmulatorLane& lane, std::stop_token stop) -> boost::asio::awaitable<void> {
             co_await lane.frame(540, std::move(stop));
         }},
        {"getGps",
         [](EmulatorLane& lane, std::stop_token stop) { return lane.setLocation(1, 2, std::move(stop)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stalled);
        LaneFixture fixture({"--stall", c.stalled});
        EXPECT_THROW(testing::stoppedWhileWaiting(
                         [&](std::stop_token stop) { return c.call(*fixture.lane, std::move(stop)); },
                         [&] { return fixture.server.waitForLine(std::string("stalling ") + c.stalled); }),
                     Cancelled);
    }
}

} // namespace
} // namespace obrisk
