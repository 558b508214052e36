// The connection against a real grpc++ server: the stand-in emulator in its own process.
#include "EmulatorGRPC/EmulatorMessages.h"
#include "EmulatorGRPC/GRPCConnection.h"
#include "EmulatorGRPC/ObriskShm.h"
#include "FakeEmulatorService.h"
#include "TestBytes.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <random>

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
    auto previous = std::make_shared<const WireBytes>(std::move(*clip));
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
        [&](WireBytes message) {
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
        std::promise<std::optional<WireBytes>> answer;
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
        EmulatorMessages::streamScreenshot, [&](WireBytes) { first.set_value(); },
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
