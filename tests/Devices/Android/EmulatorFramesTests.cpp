// The emulator's frame surface: real POSIX shared memory written as the emulator writes it, and the
// stream from the grpc++ stand-in emulator into that memory.
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Android/Emulator/EmulatorFrameStream.h"
#include "Devices/Android/Emulator/EmulatorFrames.h"
#include "FakeEmulatorService.h"
#include "TestPeers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// Waits (30 s at most) for a condition that other threads bring about.
bool eventually(const std::function<bool()>& holds) {
    // The deadline is fixed once, and the condition is tested before the time is looked at, so one
    // that already holds returns true without sleeping. The condition runs on the calling thread
    // and has to guard whatever the other threads write.
    auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Shared memory names are global to the machine and a name already in use makes the constructor
// throw, so each region here takes a random number rather than a constant.
std::uint32_t uniqueNameNumber() {
    return EmulatorFrames::randomNameNumber();
}

// Writes a width x height frame whose pixel (x, y) holds the bytes of `label(x, y)` in R and
// x, y, 255 in G, B, A.
void writeFrame(EmulatorFrames& frames, int width, int height, const std::function<char(int, int)>& label) {
    // Pixels are packed with no padding between rows, unlike the rows of a FrameSurface. The
    // caller must pass a size that fits the region, since nothing here checks it, and x and y are
    // cut to one byte, so they are exact only below 256.
    std::uint8_t* at = frames.memory();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *at++ = static_cast<std::uint8_t>(label(x, y));
            *at++ = static_cast<std::uint8_t>(x);
            *at++ = static_cast<std::uint8_t>(y);
            *at++ = 0x7F; // not opacity: the picture is shown opaque
        }
    }
}

// The surface's red bytes, row by row: "ABC/DEF".
std::string labels(const FrameSurface& surface) {
    std::string text;
    for (int y = 0; y < surface.height(); ++y) {
        if (y > 0) {
            text += '/';
        }
        // Rows start bytesPerRow apart, which can be more than width * 4. Going by the width alone
        // would read padding as pixels from the second row on.
        const std::uint8_t* row = surface.pixels() + static_cast<std::size_t>(y) * surface.bytesPerRow();
        for (int x = 0; x < surface.width(); ++x) {
            text += static_cast<char>(row[static_cast<std::size_t>(x) * 4]);
        }
    }
    return text;
}

TEST(EmulatorFrames, SharedMemoryRegion) {
    auto layer = std::make_shared<ScreenLayer>();
    std::uint32_t number = uniqueNameNumber();
    char expected[32];
    // The name is "/obrisk-" (8 characters) and 8 zero-padded hex digits, which gives the 16
    // characters checked below whatever the number is.
    std::snprintf(expected, sizeof expected, "/obrisk-%08x", number);
    {
        EmulatorFrames frames(2400, layer, {}, number);
        EXPECT_EQ(frames.handle(), expected);
        EXPECT_EQ(frames.handle().size(), 16u);
        // A square of the longest edge, so a frame fits in either orientation: 2400 * 2400 * 4
        // bytes.
        EXPECT_EQ(frames.capacity(), 23'040'000u);
        // Linux lists POSIX shared memory objects under /dev/shm. The name brings its own leading
        // slash, so the two strings join into a path.
        EXPECT_TRUE(std::filesystem::exists(std::string("/dev/shm") + expected));
        auto status = std::filesystem::status(std::string("/dev/shm") + expected);
        // The mask leaves just the permission bits, and they must equal owner read and write
        // exactly: group and others get nothing.
        EXPECT_EQ(status.permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // The first region is still alive, so creating the same name must throw rather than attach
        // to it. ADD_FAILURE is reached only when the constructor returns.
        try {
            EmulatorFrames second(64, layer, {}, number);
            ADD_FAILURE() << "a second region of the same name";
        } catch (const BackendFailure& failure) {
            EXPECT_EQ(failure,
                      BackendFailure::unavailable("Couldn't create shared memory for the emulator."));
        }
        // The failed second region leaves the first in place.
        EXPECT_TRUE(std::filesystem::exists(std::string("/dev/shm") + expected));
        // Releasing removes the name while the object lives on. The destructor still runs at the
        // end of this block, on a region that has already been released.
        frames.release();
        EXPECT_FALSE(std::filesystem::exists(std::string("/dev/shm") + expected));
        EXPECT_FALSE(frames.present({1, 1, 0, 1})); // nothing is read once released
    }
    for (int side : {0, -1, 16385}) {
        try {
            EmulatorFrames impossible(side, layer, {}, uniqueNameNumber());
            ADD_FAILURE() << side;
        } catch (const BackendFailure& failure) {
            EXPECT_EQ(failure.message(), "The emulator reported an impossible screen size.");
        }
    }
}

// A 3 x 2 frame "ABC/DEF" turned by the difference between the guest's and the frame's rotation.
TEST(EmulatorFrames, FramesAreTurnedUpright) {
    struct Case {
        int guest;
        int frameRotation;
        const char* expected;
    };
    // The turn is guest minus frameRotation, taken modulo 4, in quarter turns to the left. For {0,
    // 3} that is -3, so 1: the right-hand column C, F becomes the top row. For {3, 1} it is 2,
    // which reverses both rows and columns.
    const Case cases[] = {
        {0, 0, "ABC/DEF"},  {2, 2, "ABC/DEF"}, {1, 0, "CF/BE/AD"}, // a quarter turn to the left
        {0, 1, "DA/EB/FC"}, // -1: three to the left, one to the right
        {2, 0, "FED/CBA"},  {3, 1, "FED/CBA"}, {0, 3, "CF/BE/AD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.guest) + " " + std::to_string(c.frameRotation));
        auto layer = std::make_shared<ScreenLayer>();
        EmulatorFrames frames(8, layer, {}, uniqueNameNumber());
        frames.setGuestTurns(c.guest);
        // The letter's index is y * 3 + x, so pixel (1, 1) is index 4, 'E'.
        writeFrame(frames, 3, 2, [](int x, int y) { return static_cast<char>("ABCDEF"[y * 3 + x]); });
        ASSERT_TRUE(frames.present({3, 2, c.frameRotation, 1}));
        auto shown = layer->contents();
        ASSERT_TRUE(shown);
        EXPECT_EQ(labels(*shown), c.expected);
        EXPECT_EQ(frames.turns().frame, c.frameRotation);
        // The reported size is that of the upright picture: an odd number of turns makes the 3 x 2
        // frame 2 x 3.
        EXPECT_EQ(frames.size(), (std::pair{shown->width(), shown->height()}));
    }
}

// Wide rows (one block copy when the rows match, row by row when they do not) and a large turn.
TEST(EmulatorFrames, CopiesMatchTheRegionAtEverySize) {
    // The sizes are not square, so a copy that mixes up width and height cannot pass, and 70 x 33
    // and 33 x 70 both fit the region's 80 x 80 pixels.
    for (auto [width, height, turns] : {std::tuple{16, 4, 0}, std::tuple{17, 5, 0}, std::tuple{70, 33, 1},
                                        std::tuple{70, 33, 2}, std::tuple{33, 70, 3}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(turns));
        auto layer = std::make_shared<ScreenLayer>();
        EmulatorFrames frames(80, layer, {}, uniqueNameNumber());
        frames.setGuestTurns(turns);
        // The sum outgrows a byte and wraps: at (69, 32) it is 899, stored as 131. The check below
        // narrows its own sum the same way. The G and B bytes hold x and y unwrapped, as no side
        // reaches 256, so they name the source pixel exactly.
        writeFrame(frames, width, height, [](int x, int y) { return static_cast<char>(x * 7 + y * 13); });
        ASSERT_TRUE(frames.present({width, height, 0, 1}));
        auto shown = layer->contents();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->bytesPerRow() % FrameSurface::rowAlignment, 0u);
        // Mismatches are counted and checked once per size, so a wrong turn gives one failure
        // rather than one for each pixel.
        int mismatches = 0;
        for (int y = 0; y < shown->height(); ++y) {
            for (int x = 0; x < shown->width(); ++x) {
                // The source pixel that (x, y) of the upright picture shows.
                int sx = x, sy = y;
                // One turn to the left: the upright top left corner shows the frame's top right
                // one. With a width of 70, (0, 0) reads (69, 0), and going down the picture moves
                // left through the frame.
                if (turns == 1) {
                    sx = width - 1 - y;
                    sy = x;
                } else if (turns == 2) {
                    sx = width - 1 - x;
                    sy = height - 1 - y;
                } else if (turns == 3) {
                    // Three turns to the left: the upright top left corner shows the frame's
                    // bottom left one. With a height of 70, (0, 0) reads (0, 69), and going down
                    // the picture moves right through the frame.
                    sx = y;
                    sy = height - 1 - x;
                }
                const std::uint8_t* pixel = shown->pixels() +
                                            static_cast<std::size_t>(y) * shown->bytesPerRow() +
                                            static_cast<std::size_t>(x) * 4;
                if (pixel[0] != static_cast<std::uint8_t>(sx * 7 + sy * 13) || pixel[1] != sx ||
                    pixel[2] != sy) {
                    ++mismatches;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(EmulatorFrames, SizeChangesAndFrameIdentity) {
    auto layer = std::make_shared<ScreenLayer>();
    std::vector<std::pair<int, int>> sizes;
    EmulatorFrames frames(
        2400, layer, [&](int w, int h) { sizes.emplace_back(w, h); }, uniqueNameNumber());
    // The identity is version, width and height of the shown picture, all zero before the first
    // frame.
    EXPECT_EQ(frames.frameID(), "0:0:0");
    EXPECT_FALSE(EmulatorFramePicture::of(frames.feed()->current()));
    for (int i = 0; i < 3; ++i) {
        // The region is not written to here, because this test looks at sizes and counts, not
        // pixels.
        ASSERT_TRUE(frames.present({1080, 2400, 0, static_cast<std::uint64_t>(i)}));
    }
    // The version counts the frames shown. It is 3 although the last frame carried the number 2 in
    // its fourth field.
    EXPECT_EQ(frames.frameID(), "3:1080:2400");
    ASSERT_TRUE(frames.present({1080, 2400, 0, 4}));
    EXPECT_EQ(frames.frameID(), "4:1080:2400");
    // The guest turned: frames still come in the panel's orientation, shown turned.
    frames.setGuestTurns(1);
    ASSERT_TRUE(frames.present({1080, 2400, 0, 5}));
    EXPECT_EQ(frames.frameID(), "5:2400:1080");
    ASSERT_TRUE(frames.present({1080, 2400, 0, 6}));
    // Six frames bring two calls, one for the first size and one for the size after the guest's
    // turn. Frames that repeat a size are not reported.
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{1080, 2400}, {2400, 1080}}));
    EXPECT_EQ(frames.stages().frames, 6);
    // The stages are in time order. Equal times are allowed because two readings of a clock may
    // coincide.
    EXPECT_LE(frames.stages().arrived, frames.stages().copied);
    EXPECT_LE(frames.stages().copied, frames.stages().committed);
}

TEST(EmulatorFrames, FramesThatCannotBeRead) {
    auto layer = std::make_shared<ScreenLayer>();
    EmulatorFrames frames(2400, layer, {}, uniqueNameNumber());
    // 2401 x 2400 needs 23,049,600 bytes, 9,600 more than the region has. 16385 x 1 would need
    // only 65,540, so it is turned down for its side and not for its bytes.
    const EmulatorMessages::Frame unreadable[] = {
        {2401, 2400, 0, 1}, // more than the region holds
        {0, 2400, 0, 1},
        {1080, -1, 0, 1},
        {16385, 1, 0, 1},
    };
    for (const auto& frame : unreadable) {
        EXPECT_FALSE(frames.present(frame)) << frame.width << "x" << frame.height;
    }
    // A refused frame leaves no trace: the version does not move and the layer never receives a
    // surface.
    EXPECT_EQ(frames.frameVersion(), 0);
    EXPECT_FALSE(layer->contents());
}

// The two surfaces alternate; a frame due on the surface a view is still painting is dropped.
TEST(EmulatorFrames, AFrameForASurfaceBeingReadIsDropped) {
    auto layer = std::make_shared<ScreenLayer>();
    int changes = 0;
    layer->setOnChange([&] { ++changes; });
    EmulatorFrames frames(8, layer, {}, uniqueNameNumber());
    writeFrame(frames, 2, 2, [](int, int) { return 'a'; });
    ASSERT_TRUE(frames.present({2, 2, 0, 1}));
    auto painting = layer->contents();
    {
        // The lock stands for a view in the middle of painting, and it is held until the end of
        // this block, across the next two frames.
        auto reading = painting->lockForReading();
        writeFrame(frames, 2, 2, [](int, int) { return 'b'; });
        ASSERT_TRUE(frames.present({2, 2, 0, 2})); // the other surface
        EXPECT_NE(layer->contents(), painting);
        writeFrame(frames, 2, 2, [](int, int) { return 'c'; });
        // The third frame is due on the locked surface. present still returns true, as the frame
        // itself was readable, but the version stays at 2 and the locked pixels stay "aa/aa".
        EXPECT_TRUE(frames.present({2, 2, 0, 3})); // taken, but dropped
        EXPECT_EQ(frames.frameVersion(), 2);
        EXPECT_EQ(labels(*painting), "aa/aa");
    }
    // With the lock gone, the next frame goes to the surface that was skipped, so a dropped frame
    // does not use up its turn. The region was not rewritten, which is why "cc/cc" appears now.
    ASSERT_TRUE(frames.present({2, 2, 0, 4}));
    EXPECT_EQ(frames.frameVersion(), 3);
    EXPECT_EQ(layer->contents(), painting);
    EXPECT_EQ(labels(*painting), "cc/cc");
    // Four frames were presented and one was dropped, and a dropped frame does not notify the
    // layer.
    EXPECT_EQ(changes, 3);
}

TEST(EmulatorFrames, SnapshotsAreOpaqueIndependentCopies) {
    auto layer = std::make_shared<ScreenLayer>();
    EmulatorFrames frames(8, layer, {}, uniqueNameNumber());
    std::vector<std::pair<std::size_t, int>> recorded;
    FrameSubscription recording = frames.feed()->subscribe([&](const DeviceFrame& frame) {
        EmulatorFramePicture::of(frame)->read(
            [&](const std::uint8_t*, std::size_t row, int w, int h) { recorded.emplace_back(row, w * h); });
    });
    writeFrame(frames, 3, 2, [](int x, int y) { return static_cast<char>("ABCDEF"[y * 3 + x]); });
    ASSERT_TRUE(frames.present({3, 2, 0, 1}));
    // The frame is kept in a variable because the picture is reached through a pointer taken from
    // it.
    std::optional<DeviceFrame> current = frames.feed()->current();
    const EmulatorFramePicture* shown = EmulatorFramePicture::of(current);
    ASSERT_TRUE(shown);
    // Identity and image are taken before the second frame overwrites the region with 'z', so the
    // checks below fail if the image shares its pixels.
    auto snapshot = std::pair{shown->identity(), shown->image()};
    writeFrame(frames, 3, 2, [](int, int) { return 'z'; });
    ASSERT_TRUE(frames.present({3, 2, 0, 2}));
    EXPECT_EQ(snapshot.first, "1:3:2");
    const RasterImage& image = snapshot.second;
    EXPECT_EQ(image.format, PixelFormat::rgba8);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    // Second row, second pixel: index 4 of "ABCDEF". Its alpha is 0xFF although writeFrame stored
    // 0x7F.
    EXPECT_EQ(image.pixels[image.bytesPerRow + 4], 'E');
    EXPECT_EQ(image.pixels[image.bytesPerRow + 4 + 3], 0xFF);
    // One entry for each of the two frames: the 12 bytes of three pixels are padded to a full
    // rowAlignment, and 3 * 2 is 6 pixels.
    EXPECT_EQ(recorded, (std::vector<std::pair<std::size_t, int>>(2, {FrameSurface::rowAlignment, 6})));
}

TEST(EmulatorStreamEdge, AskedEdgeFollowsTheWindowsPixels) {
    // The window has 780 x 1688 pixels at scale 2. Its height is the tighter limit for this panel
    // (1688 / 2400 is less than 780 / 1080), so the long edge becomes 1688.
    EXPECT_EQ(EmulatorStreamEdge::wanted({1080, 2400}, 2, 390, 844), 1688);
    EXPECT_EQ(EmulatorStreamEdge::wanted({1080, 2400}, 2, 0, 844), 2400); // no window
    EXPECT_EQ(EmulatorStreamEdge::wanted({2400, 1080}, 3, 1200, 900), 2400); // more pixels than the panel
    struct Case {
        int want, current;
        bool recording;
        bool asks;
    };
    // Without a recording, the larger edge over the smaller must reach 1.15, in either direction.
    // 2400 against 2300 is only 1.04 but asks because it is the full panel, and while recording a
    // difference of 12 pixels is enough.
    const Case cases[] = {
        {1500, 1688, false, false}, // 1.125
        {1900, 1688, false, false}, // 1.126
        {1950, 1688, false, true}, // 1.155
        {1000, 1150, false, true}, // exactly 1.15
        {2400, 2300, false, true}, // the panel's own size
        {1700, 1688, true, true}, // recording
        {1688, 1688, true, false},  {5, 0, false, true}, // nothing asked yet
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmulatorStreamEdge::shouldAskAgain(c.want, c.current, 2400, c.recording), c.asks)
            << c.want << " " << c.current;
    }
}

// Frames of the stand-in emulator arrive in the region; a new edge replaces the stream without a
// stop being reported; the end of the connection is.
TEST(EmulatorFrameStream, StandInEmulatorFillsTheSurface) {
    test::ServerProcess server({"--frames", "3", "--panel", "96x160"});
    auto layer = std::make_shared<ScreenLayer>();
    auto frames = std::make_shared<EmulatorFrames>(160, layer, EmulatorFrames::OnSize{}, uniqueNameNumber());
    std::mutex mutex;
    std::vector<std::string> stops;
    // Work is run at once on whichever thread hands it over, so the stop callback may run off the
    // test's thread, and stops is touched only under the mutex.
    auto stream = std::make_shared<EmulatorFrameStream>(
        frames, [](std::function<void()> work) { work(); },
        [&](std::string reason) {
            std::lock_guard lock(mutex);
            stops.push_back(std::move(reason));
        });
    auto connection = GRPCConnection::connect(server.port(), std::nullopt);
    stream->setConnection(connection);
    OneShot<bool> first;
    // Set before the stream opens, so the first frame cannot arrive unnoticed.
    stream->setFirstFrame(first);
    ASSERT_TRUE(stream->open(64));
    EXPECT_EQ(first.waitFor(30s), std::optional<bool>(true));
    ASSERT_TRUE(eventually([&] { return frames->frameVersion() == 3; }));
    auto shown = layer->contents();
    ASSERT_TRUE(shown);
    EXPECT_EQ((std::pair{shown->width(), shown->height()}), (std::pair{64, 64}));
    // Corners and one inner point off the diagonal: a wrong row length or swapped axes would show
    // there.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{63, 0}, std::pair{17, 42}, std::pair{63, 63}}) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(shown->pixels()[static_cast<std::size_t>(y) * shown->bytesPerRow() +
                                      static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(c)],
                      testbed::fakePixelByte(x, y, c, 3));
        }
    }

    stream->setEdge(32);
    EXPECT_TRUE(server.waitForLine("cancelled streamScreenshot"));
    // The version carries on across streams: three frames from the first and three from its
    // replacement.
    ASSERT_TRUE(eventually([&] { return frames->frameVersion() == 6; }));
    EXPECT_EQ(frames->size(), (std::pair{32, 32}));
    EXPECT_EQ(stream->edge(), 32);

    connection->close();
    std::lock_guard lock(mutex);
    // Exactly one entry: the stream cancelled by setEdge added none.
    EXPECT_EQ(stops, std::vector<std::string>{"The gRPC frame stream was reset"});
}

} // namespace
} // namespace obrisk
