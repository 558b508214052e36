// The connection against a real grpc++ server: the stand-in emulator in its own process.
#include "EmulatorGRPC/EmulatorMessages.h"
#include "EmulatorGRPC/GRPCConnection.h"
#include "EmulatorGRPC/ObriskShm.h"
#include "FakeEmulatorService.h"
#include "Platform/Simulator/TestbedScreen.h"
#include "TestBytes.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

TEST(EmulatorServer, UnaryCallsCarryTheToken) {
    test::ServerProcess server({"--token", "s3cr3t", "--panel", "720x1280"});
    auto good = GRPCConnection::connect(server.port(), "s3cr3t");
    auto status = good->unaryWait(EmulatorMessages::getStatus, {}, 5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(EmulatorMessages::status(*status), (EmulatorMessages::Status{true, 720, 1280}));
    good->close();

    auto bad = GRPCConnection::connect(server.port(), "wrong");
    EXPECT_FALSE(bad->unaryWait(EmulatorMessages::getStatus, {}, 5s));
    EXPECT_TRUE(server.waitForLine("refused getStatus"));
    bad->close();
}

TEST(EmulatorServer, ClipboardAndLocationRoundTrip) {
    test::ServerProcess server;
    auto connection = GRPCConnection::connect(server.port(), std::nullopt);
    std::string awkward = "it's \"quoted\"\n$(reboot) `id`; \\ \xF0\x9F\x98\x80";
    ASSERT_TRUE(
        connection->unaryWait(EmulatorMessages::setClipboard, EmulatorMessages::clipboard(awkward), 5s));
    auto clip = connection->unaryWait(EmulatorMessages::getClipboard, {}, 5s);
    ASSERT_TRUE(clip);
    EXPECT_EQ(*clip, EmulatorMessages::clipboard(awkward));

    ASSERT_TRUE(connection->unaryWait(EmulatorMessages::setGps, EmulatorMessages::gps(48.137, 11.575), 5s));
    auto gps = connection->unaryWait(EmulatorMessages::getGps, {}, 5s);
    ASSERT_TRUE(gps);
    EXPECT_EQ(EmulatorMessages::coordinates(*gps), (std::pair{48.137, 11.575}));
    connection->close();
}

// Several megabytes each way: the request waits on the server's windows, the reply on ours.
TEST(EmulatorServer, LargeMessagesFlowBothWays) {
    test::ServerProcess server;
    auto connection = GRPCConnection::connect(server.port(), std::nullopt);
    std::string big(2 * 1024 * 1024 + 3, 'x');
    std::mt19937 random(7);
    for (auto& c : big) {
        c = static_cast<char>('a' + random() % 26);
    }
    ASSERT_TRUE(connection->unaryWait(EmulatorMessages::setClipboard, EmulatorMessages::clipboard(big), 20s));
    EXPECT_TRUE(server.waitForLine("clipboard " + std::to_string(big.size())));
    auto clip = connection->unaryWait(EmulatorMessages::getClipboard, {}, 20s);
    ASSERT_TRUE(clip);
    EXPECT_TRUE(*clip == EmulatorMessages::clipboard(big));
    // A request whose text is shared, sent from where it lies, replaces the text whole; so does a
    // whole message shared, as a paste puts the old text back.
    std::reverse(big.begin(), big.end());
    ASSERT_TRUE(connection->unaryWaitShared(
        EmulatorMessages::setClipboard, EmulatorMessages::clipboard(std::make_shared<const std::string>(big)),
        20s));
    clip = connection->unaryWait(EmulatorMessages::getClipboard, {}, 20s);
    ASSERT_TRUE(clip);
    EXPECT_TRUE(*clip == EmulatorMessages::clipboard(big));
    auto previous = std::make_shared<const ReceivedBytes>(std::move(*clip));
    ASSERT_TRUE(connection->unaryWait(EmulatorMessages::setClipboard, EmulatorMessages::clipboard("x"), 20s));
    ASSERT_TRUE(
        connection->unaryWaitShared(EmulatorMessages::setClipboard, OutboundMessage::sharing(previous), 20s));
    clip = connection->unaryWait(EmulatorMessages::getClipboard, {}, 20s);
    ASSERT_TRUE(clip);
    EXPECT_TRUE(*clip == *previous);

    // The second screenshot comes from the reply the first one left encoded.
    auto first = connection->unaryWait(EmulatorMessages::getScreenshot,
                                       EmulatorMessages::imageRequest(1080, 2400), 20s);
    auto image = connection->unaryWait(EmulatorMessages::getScreenshot,
                                       EmulatorMessages::imageRequest(1080, 2400), 20s);
    ASSERT_TRUE(first);
    ASSERT_TRUE(image);
    EXPECT_TRUE(*first == *image);
    EXPECT_EQ(EmulatorMessages::frame(*image), (EmulatorMessages::Frame{1080, 2400, 0, 0}));
    auto pixels = EmulatorMessages::pixels(*image);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->size(), 1080u * 2400u * 4u);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{1079, 0}, std::pair{517, 1234}, std::pair{1079, 2399}}) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ((*pixels)[(static_cast<std::size_t>(y) * 1080 + static_cast<std::size_t>(x)) * 4 +
                                static_cast<std::size_t>(c)],
                      testbed::fakePixelByte(x, y, c, 0));
        }
    }
    connection->close();
}

// A testbed device's screen as the stand-in hands it out. A smaller picture averages the screen's
// pixels each of its pixels covers, as a display scaled down does, so a stroke one pixel wide stays
// a grey line rather than vanishing; and while the phone draws frame after frame, every picture is a
// whole frame, none refused.
TEST(EmulatorServer, ATestbedScreensPicturesKeepThinStrokesAndComeWholeWhileThePhoneDraws) {
    constexpr std::uint32_t width = 400, height = 800;
    const std::string name = TestbedScreenWriter::uniqueName("/obrisk-test-emulator-screen");
    TestbedScreenWriter screen(name, width, height, 1);
    // White, with a black column one pixel wide in every four: the second of each.
    std::vector<std::uint8_t> striped(std::size_t{width} * height * 4, 0xFF);
    for (std::size_t at = 4; at < striped.size(); at += 16) {
        std::fill_n(striped.begin() + static_cast<std::ptrdiff_t>(at), 3, 0);
    }
    screen.publish(striped.data());
    test::ServerProcess server({"--screen", name});
    auto connection = GRPCConnection::connect(server.port(), std::nullopt);

    auto small = connection->unaryWait(EmulatorMessages::getScreenshot,
                                       EmulatorMessages::imageRequest(width / 4, height / 4), 20s);
    ASSERT_TRUE(small);
    EXPECT_EQ(EmulatorMessages::frame(*small), (EmulatorMessages::Frame{width / 4, height / 4, 0, 0}));
    auto pixels = EmulatorMessages::pixels(*small);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->size(), std::size_t{width / 4} * (height / 4) * 4);
    for (std::size_t at = 0; at < pixels->size(); at += 4) {
        ASSERT_NEAR((*pixels)[at], 191, 2) << "pixel " << at / 4 << ": three white pixels and a black one";
    }

    // The phone draws a frame every few milliseconds, each all changed, while full-size pictures are
    // taken: each is one of its frames, whole.
    std::vector<std::uint8_t> black(striped.size(), 0);
    std::atomic<bool> drawing = true;
    std::thread phone([&] {
        for (bool stripes = false; drawing; stripes = !stripes) {
            screen.publish(stripes ? striped.data() : black.data());
            std::this_thread::sleep_for(2ms);
        }
    });
    for (int shot = 0; shot < 20; ++shot) {
        auto whole = connection->unaryWait(EmulatorMessages::getScreenshot,
                                           EmulatorMessages::imageRequest(width, height), 20s);
        ASSERT_TRUE(whole) << "shot " << shot;
        auto frame = EmulatorMessages::pixels(*whole);
        ASSERT_TRUE(frame && frame->size() == std::size_t{width} * height * 4) << "shot " << shot;
        const std::uint8_t first = (*frame)[0];
        bool uniform = true;
        for (std::size_t at = 0; at < frame->size(); at += 4) {
            const bool line = (at / 4) % 4 == 1;
            const std::uint8_t expected = first == 0 ? 0 : line ? 0 : 0xFF;
            uniform = uniform && (*frame)[at] == expected;
        }
        EXPECT_TRUE(uniform) << "shot " << shot << " is one frame, not parts of two";
    }
    drawing = false;
    phone.join();
    connection->close();
}

TEST(EmulatorServer, ManyCallsShareOneConnection) {
    test::ServerProcess server;
    auto connection = GRPCConnection::connect(server.port(), std::nullopt);
    std::atomic<int> answered = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                auto status = connection->unaryWait(EmulatorMessages::getStatus, {}, 10s);
                if (status && EmulatorMessages::status(*status).isBooted) {
                    ++answered;
                }
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(answered, 90);
    connection->close();
}

TEST(EmulatorServer, ScreenshotStreamFillsSharedMemory) {
    test::ServerProcess server({"--frames", "3"});
    constexpr int edge = 64;
    constexpr std::size_t size = edge * edge * 4;
    char name[32];
    std::snprintf(name, sizeof name, "/obrisk-%08x", static_cast<unsigned>(std::random_device{}()));
    int fd = obrisk_shm_create(name, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(obrisk_shm_create(name, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_EQ(ftruncate(fd, size), 0);
    auto* memory = static_cast<std::uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(memory, MAP_FAILED);

    auto connection = GRPCConnection::connect(server.port(), std::nullopt);
    std::mutex mutex;
    std::vector<EmulatorMessages::Frame> frames;
    std::promise<void> third;
    auto id = connection->open(
        EmulatorMessages::streamScreenshot,
        [&](ReceivedBytes message) {
            auto frame = EmulatorMessages::frame(message);
            std::lock_guard lock(mutex);
            if (frame) {
                frames.push_back(*frame);
            }
            if (frames.size() == 3) {
                third.set_value();
            }
        },
        [](bool) { ADD_FAILURE() << "the stream must stay open until cancelled"; });
    ASSERT_TRUE(id);
    connection->send(EmulatorMessages::imageRequest(edge, edge, std::string(name)), *id, true);
    test::settled(third.get_future(), "the third frame");
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(frames.back(), (EmulatorMessages::Frame{edge, edge, 0, 3}));
    }
    for (auto [x, y] : {std::pair{0, 0}, std::pair{63, 5}, std::pair{20, 63}}) {
        EXPECT_EQ(memory[(static_cast<std::size_t>(y) * edge + static_cast<std::size_t>(x)) * 4 + 1],
                  testbed::fakePixelByte(x, y, 1, 3));
    }
    connection->cancel(*id);
    EXPECT_TRUE(server.waitForLine("cancelled streamScreenshot"));
    connection->close();
    munmap(memory, size);
    ::close(fd);
    shm_unlink(name);
}

TEST(EmulatorServer, TouchesStreamToTheServer) {
    test::ServerProcess server;
    auto connection = GRPCConnection::connect(server.port(), std::nullopt);
    auto id = connection->open(EmulatorMessages::streamInputEvent, {}, {});
    ASSERT_TRUE(id);
    connection->send(EmulatorMessages::touches({{0, 10, 20, 1}, {1, 30, 40, 1}}), *id, false);
    connection->send(EmulatorMessages::touch(-5, 7, 0), *id, false);
    EXPECT_TRUE(server.waitForLine("touch 10 20 0 1 8"));
    EXPECT_TRUE(server.waitForLine("touch 30 40 1 1 8"));
    EXPECT_TRUE(server.waitForLine("touch -5 7 0 0 8"));
    std::promise<void> delivered;
    connection->afterWrites([&] { delivered.set_value(); });
    test::settled(delivered.get_future(), "the delivered input event");
    connection->cancel(*id);
    EXPECT_TRUE(server.waitForLine("cancelled streamInputEvent"));
    connection->close();
}

// A call the server never answers, one the library serves from its own buffers among them.
TEST(EmulatorServer, TimeLimitCancelsTheCall) {
    for (const std::string method : {"getGps", "getClipboard"}) {
        test::ServerProcess server({"--stall", method});
        VirtualClock clock;
        auto connection = GRPCConnection::connect(server.port(), std::nullopt, clock);
        std::promise<std::optional<ReceivedBytes>> answer;
        auto future = answer.get_future();
        connection->unary(method == "getGps" ? EmulatorMessages::getGps : EmulatorMessages::getClipboard, {},
                          2s, [&](auto reply) { answer.set_value(std::move(reply)); });
        // The call is under way on the server before the limit passes.
        ASSERT_TRUE(server.waitForLine("stalling " + method));
        ASSERT_EQ(clock.sleeperCount(), 1u);
        clock.advance(2s);
        EXPECT_EQ(test::settled(std::move(future), "the timed-out reply"), std::nullopt) << method;
        EXPECT_TRUE(server.waitForLine("cancelled " + method));
        // The connection is still good for the next call.
        ASSERT_TRUE(connection->unaryWait(EmulatorMessages::getStatus, {}, 5s));
        connection->close();
    }
}

TEST(EmulatorServer, ShutdownEndsStreamsAndReportsTheLoss) {
    test::ServerProcess server({"--frames", "1"});
    auto connection = GRPCConnection::connect(server.port(), std::nullopt);
    std::promise<void> lost;
    connection->setOnLost([&] { lost.set_value(); });
    std::promise<void> first;
    std::promise<bool> closed;
    auto id = connection->open(
        EmulatorMessages::streamScreenshot, [&](ReceivedBytes) { first.set_value(); },
        [&](bool ok) { closed.set_value(ok); });
    connection->send(EmulatorMessages::imageRequest(8, 8), *id, true);
    test::settled(first.get_future(), "the first frame");
    server.command("shutdown");
    EXPECT_FALSE(test::settled(closed.get_future(), "the stream's end"));
    test::settled(lost.get_future(), "the lost connection");
    EXPECT_FALSE(connection->open(EmulatorMessages::getStatus, {}, {}));
    connection->close();
}

} // namespace
} // namespace obrisk
