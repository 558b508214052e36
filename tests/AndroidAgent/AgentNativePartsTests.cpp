// The agent's parts that need no Java VM: the input queue, the sockets, the encode size and the
// conversion of a testbed phone's shared-memory screen.

#include "AgentWire/AgentWire.h"
#include "codec.h"
#include "device/screen.h"
#include "device/shared_screen.h"
#include "queue.h"
#include "sockets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace obrisk::agent;
using ::testing::ElementsAre;

namespace {

// The tag goes into the third payload byte, so touches with the same action and finger can still
// be told apart after merging. Actions used here are 0 for down, 1 for up and 2 for move.
wire::Message touch(std::uint8_t action, std::uint8_t pointer, std::uint8_t tag) {
    return wire::Message{1, {action, pointer, tag, 0, 0, 0, 0xFF, 0xFF}};
}

// Pops until the queue has nothing left, so each block of a test that ends in a drain hands an
// empty queue to the next. A touch reads type:action/pointer/tag, for example "1:2/0/3"; other
// types show only their number, as in "3:".
std::vector<std::string> drain(queue::InputQueue& q) {
    std::vector<std::string> out;
    while (auto m = q.pop()) {
        out.push_back(std::to_string(m->type) + ":" +
                      (m->type == 1 ? std::to_string(m->payload[0]) + "/" + std::to_string(m->payload[1]) +
                                          "/" + std::to_string(m->payload[2])
                                    : std::string()));
    }
    return out;
}

// The process id keeps test processes running side by side off each other's socket names; the
// random part separates names within one process.
std::string sid() {
    return "parts" + std::to_string(::getpid()) + "_" + std::to_string(std::rand());
}

// Connects to a name in Linux's abstract namespace and returns a descriptor the caller must close,
// or -1. The name may have at most 107 bytes, since the path field holds 108 and its first byte is
// taken.
int connectTo(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The byte before the name stays zero, which is what marks the address as abstract. The length
    // given to connect counts exactly the family, that zero and the name: trailing zeros would be
    // part of an abstract name and make it a different one.
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a),
                  static_cast<socklen_t>(sizeof(sa_family_t) + 1 + name.size())) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Stands in for the encoder in send_video and keeps the order of its drop and resume calls. The
// optional flag lets a test react at the moment the socket is found full, without guessing at
// times.
struct RecordingSwitch final : sockets::DropSwitch {
    std::vector<bool> calls;
    std::atomic<bool>* raiseOnDrop = nullptr; // set when the encoder is first told to drop
    Status dropInputFrames(bool drop) override {
        calls.push_back(drop);
        if (drop && raiseOnDrop != nullptr) {
            raiseOnDrop->store(true);
        }
        return std::nullopt;
    }
};

} // namespace

TEST(AndroidAgentQueue, OnlyConsecutiveMovesOfOneFingerMerge) {
    queue::InputQueue q;
    std::vector<bool> replaced;
    for (std::uint8_t tag : {1, 2, 3}) {
        replaced.push_back(q.push(touch(2, 0, tag)));
    }
    EXPECT_THAT(replaced, ElementsAre(false, true, true)) << "the push says which moves it merged away";
    EXPECT_THAT(drain(q), ElementsAre("1:2/0/3"));

    // The move of finger 1 stands between two moves of finger 0. Merging across it would change
    // the order of events, so all three survive.
    q.push(touch(2, 0, 1));
    q.push(touch(2, 1, 2));
    q.push(touch(2, 0, 3));
    EXPECT_THAT(drain(q), ElementsAre("1:2/0/1", "1:2/1/2", "1:2/0/3"));

    // Moves 2, 3 and 4 collapse into 4, but not into the down before them. The up and the type 3
    // message each end a run, so moves 6 and 7 stay separate although no other touch lies between
    // them.
    q.push(touch(0, 0, 1));
    for (std::uint8_t tag : {2, 3, 4}) {
        q.push(touch(2, 0, tag));
    }
    q.push(touch(1, 0, 5));
    q.push(touch(2, 0, 6)); // a move after the lift is kept behind it
    q.push(wire::Message{3, std::vector<std::uint8_t>(9, 0)});
    q.push(touch(2, 0, 7));
    EXPECT_THAT(drain(q), ElementsAre("1:0/0/1", "1:2/0/4", "1:1/0/5", "1:2/0/6", "3:", "1:2/0/7"));
}

TEST(AndroidAgentCodec, EncodeSizeFitsTheMaximumAndStaysEven) {
    struct Case {
        std::int32_t w, h;
        std::uint32_t max;
        std::uint32_t ew, eh;
    };
    // The longer side is brought down to the maximum and the other follows: 1080 * 1920 / 2400 =
    // 864. A larger maximum never scales up, odd sizes drop to the even number below, and neither
    // side goes under 2, even for a maximum of 0.
    for (auto c : {Case{1080, 2400, 1920, 864, 1920}, Case{1080, 2400, 4096, 1080, 2400},
                   Case{1081, 2401, 4096, 1080, 2400}, Case{1080, 2400, 1, 2, 2}, Case{1080, 2400, 0, 2, 2},
                   Case{2400, 1080, 960, 960, 432}, Case{3, 3, 100, 2, 2}}) {
        EXPECT_EQ(codec::encodeSize(c.w, c.h, c.max), std::make_pair(c.ew, c.eh))
            << c.w << "x" << c.h << " max " << c.max;
    }
    // With no requested rate the result is an eighth of a bit per pixel, held between 1 and 40
    // million: 1080 * 2400 * 60 / 8 = 19,440,000. A requested rate is used instead and capped at
    // the largest signed 32-bit value.
    EXPECT_EQ(codec::initialBitrate(64, 128, 30, 0), 1'000'000);
    EXPECT_EQ(codec::initialBitrate(1080, 2400, 60, 0), 19'440'000);
    EXPECT_EQ(codec::initialBitrate(3840, 2160, 120, 0), 40'000'000);
    EXPECT_EQ(codec::initialBitrate(64, 128, 30, 4'000'000'000u), 2147483647);
}

TEST(AndroidAgentSockets, NamesUpTo107BytesAndOneConnectionEach) {
    const std::string base = sid();
    // Padded to exactly 107 bytes, the most that fits behind the leading zero; one more byte must
    // be refused by bind itself.
    const std::string longest = base + std::string(107 - base.size(), 'n');
    EXPECT_EQ(sockets::bind(longest + "n").error().message, "socket name too long");
    auto listener = sockets::bind(longest);
    ASSERT_TRUE(listener);

    // The connection completes in the listener's backlog, so one thread can connect first and
    // accept afterwards without blocking.
    const int client = connectTo(longest);
    ASSERT_GE(client, 0);
    auto accepted = sockets::accept(listener.value());
    ASSERT_TRUE(accepted);
    // The listener went with the accept: a second app cannot take the name.
    EXPECT_EQ(connectTo(longest), -1);

    // Bytes waiting on the socket are no disconnect; the peer's close is.
    ASSERT_EQ(::send(client, "x", 1, MSG_NOSIGNAL), 1);
    EXPECT_FALSE(sockets::disconnected(accepted.value()));
    char byte;
    EXPECT_EQ(::recv(accepted.value(), &byte, 1, MSG_DONTWAIT), 1); // the peek consumed nothing
    ::close(client);
    EXPECT_TRUE(sockets::disconnected(accepted.value()));
    ::close(accepted.value());
}

TEST(AndroidAgentSockets, ControlWaitsForVideoAndNoticesItsLoss) {
    const std::string name = sid();
    auto video = sockets::bind(name + "_video");
    auto control = sockets::bind(name + "_control");
    ASSERT_TRUE(video && control);
    // The app connecting control first waits in the backlog until video has been taken.
    const int controlClient = connectTo(name + "_control");
    const int videoClient = connectTo(name + "_video");
    ASSERT_GE(controlClient, 0);
    auto videoSocket = sockets::accept(video.value());
    ASSERT_TRUE(videoSocket);
    // The second argument is the connection to watch while waiting; here it is still open, so the
    // waiting control client is returned.
    auto controlSocket = sockets::accept(control.value(), videoSocket.value());
    ASSERT_TRUE(controlSocket);
    ::close(controlSocket.value());

    // A video connection lost while control is awaited ends that wait.
    auto again = sockets::bind(name + "_control2");
    ASSERT_TRUE(again);
    ::close(videoClient);
    // Nobody connects to this listener, so only the closed video peer can end the wait.
    auto lost = sockets::accept(again.value(), videoSocket.value());
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message, "video disconnected before control connect");
    ::close(videoSocket.value());
    ::close(controlClient);
}

TEST(AndroidAgentSockets, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    const std::string name = sid();
    auto listener = sockets::bind(name);
    ASSERT_TRUE(listener);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int fd = connectTo(name);
        // Without a time limit, a connection left open by mistake would block the child in recv,
        // and the waitpid below with it. A timeout gives -1 and exit code 1; only an orderly close
        // gives 0.
        const timeval patience{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char byte;
        // Refused: the agent closes the connection without a word.
        ::_exit(fd >= 0 && ::recv(fd, &byte, 1, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    // Our own connection stays open until the agent has taken it.
    std::promise<void> taken;
    // Waiting for the child first puts the refused connection ahead of ours. The accept below
    // therefore has to turn one peer away, keep listening and return the next.
    std::thread own([&, took = taken.get_future()] {
        ::waitpid(child, &status, 0);
        const int fd = connectTo(name);
        took.wait();
        ::close(fd);
    });
    auto accepted = sockets::accept(listener.value());
    taken.set_value();
    own.join();
    ASSERT_TRUE(accepted);
    // The thread writes the status, so it may be read only after the join. Exit code 2 would mean
    // the child could not change its user.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The kernel's record of the peer shows that the accepted connection is root's own and not the
    // child's.
    ucred cred{};
    socklen_t len = sizeof cred;
    ASSERT_EQ(::getsockopt(accepted.value(), SOL_SOCKET, SO_PEERCRED, &cred, &len), 0);
    EXPECT_EQ(cred.uid, 0u);
    ::close(accepted.value());
}

TEST(AndroidAgentSockets, AFullVideoSocketDropsInputFramesUntilThePacketIsOut) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    // The payload has to exceed what the socket can buffer while nobody reads. Otherwise the
    // encoder is never told to drop, the flag stays down and the reader never starts.
    std::vector<std::uint8_t> header(28, 7), payload(1 << 20);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // Because 31 is odd, 256 neighbouring bytes are all different, so most lost or repeated
        // stretches show up in the comparison.
        payload[i] = static_cast<std::uint8_t>(i * 31);
    }
    std::atomic<bool> stopping{false};
    RecordingSwitch encoder;
    std::atomic<bool> full{false};
    encoder.raiseOnDrop = &full;

    std::vector<std::uint8_t> received;
    std::thread reader([&] {
        while (!full.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // read once it filled
        }
        std::vector<std::uint8_t> chunk(65536);
        while (received.size() < header.size() + payload.size()) {
            const ssize_t n = ::recv(pair[1], chunk.data(), chunk.size(), 0);
            if (n <= 0) {
                break;
            }
            received.insert(received.end(), chunk.begin(), chunk.begin() + n);
        }
    });
    // The empty slice in the middle must be passed over without ending the write or being taken
    // for a closed socket.
    const std::span<const std::uint8_t> slices[] = {header, {}, payload};
    // A false result means no error: the status holds a value only on failure.
    EXPECT_FALSE(sockets::send_video(pair[0], slices, stopping, encoder));
    reader.join();
    EXPECT_THAT(encoder.calls, ElementsAre(true, false));
    ASSERT_EQ(received.size(), header.size() + payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), received.begin() + 28));

    // A stop arriving while the socket is full ends the write and leaves the encoder dropping.
    RecordingSwitch stopped;
    // The drop call itself raises the stop, and nobody reads the other end any more, so the socket
    // stays full and the write can end only through the stop.
    stopped.raiseOnDrop = &stopping;
    auto result = sockets::send_video(pair[0], slices, stopping, stopped);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, ErrorKind::interrupted);
    EXPECT_EQ(result->message, "stopping");
    EXPECT_THAT(stopped.calls, ElementsAre(true));

    // Nothing to write touches neither the socket nor the encoder.
    RecordingSwitch idle;
    // The stop flag is still up from the step before, yet an empty packet reports no error.
    EXPECT_FALSE(sockets::send_video(pair[0], {}, stopping, idle));
    EXPECT_TRUE(idle.calls.empty());
    ::close(pair[0]);
    ::close(pair[1]);
}

namespace {

// A panel of `width` x `height` blue-first pixels of one colour.
std::vector<std::uint8_t> panelOf(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    // Widening the first factor makes the whole product size_t arithmetic instead of int.
    std::vector<std::uint8_t> panel(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < panel.size(); i += 4) {
        panel[i] = b;
        panel[i + 1] = g;
        panel[i + 2] = r;
        panel[i + 3] = 255;
    }
    return panel;
}

} // namespace

TEST(AndroidAgentSharedScreen, ColoursBecomeLimitedRangeYUV) {
    struct Case {
        const char* name;
        std::uint8_t b, g, r;
        int y, u, v;
    };
    // These are BT.601 values in limited range, where luma runs from 16 to 235. Red, for example,
    // gives 16 + 0.257 * 255, about 82.
    const Case cases[] = {
        {"white", 255, 255, 255, 235, 128, 128},
        {"black", 0, 0, 0, 16, 128, 128},
        {"red", 0, 0, 255, 82, 90, 240},
        {"blue", 255, 0, 0, 41, 240, 110},
    };
    // Odd sizes too: the last chroma column and row take the picture's edge.
    for (auto [width, height] : {std::pair{6, 4}, std::pair{5, 3}, std::pair{1, 1}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(width) + "x" + std::to_string(height));
            // The panel is larger than each picture and is read with its own row length of 28
            // bytes.
            auto panel = panelOf(7, 9, c.b, c.g, c.r);
            std::vector<std::uint8_t> yuv(device::frameBytes(width, height));
            device::panelToI420(panel.data(), 7, 9, 7 * 4, 0, width, height, yuv.data());
            const std::size_t luma = static_cast<std::size_t>(width) * height;
            // What follows the luma is two equal planes, U and then V: a 6x4 picture has 24 luma
            // bytes and 6 in each chroma plane.
            const std::size_t chroma = (yuv.size() - luma) / 2;
            EXPECT_EQ(static_cast<std::size_t>(std::count(yuv.begin(), yuv.begin() + luma, c.y)), luma);
            EXPECT_EQ(
                static_cast<std::size_t>(std::count(yuv.begin() + luma, yuv.begin() + luma + chroma, c.u)),
                chroma);
            EXPECT_EQ(static_cast<std::size_t>(std::count(yuv.end() - chroma, yuv.end(), c.v)), chroma);
        }
    }
}

TEST(AndroidAgentSharedScreen, ThePanelIsTurnedUprightForTheRotation) {
    // A white mark on the panel's top-left corner (where the interface drawn for the rotation has
    // its corner): for a display turned counter-clockwise it ends where a person sees it.
    constexpr int w = 8, h = 16;
    auto panel = panelOf(w, h, 0, 0, 0);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            std::memset(&panel[(static_cast<std::size_t>(y) * w + x) * 4], 255, 4);
        }
    }
    struct Case {
        int rotation;
        bool right, bottom; // the corner of the upright picture holding the mark
    };
    for (const Case& c :
         {Case{0, false, false}, Case{90, false, true}, Case{180, true, true}, Case{270, true, false}}) {
        SCOPED_TRACE(c.rotation);
        // A quarter turn swaps the sides, so the 8x16 panel becomes a picture 16 wide and 8 high.
        const bool sideways = c.rotation % 180 != 0;
        const int width = sideways ? h : w, height = sideways ? w : h;
        std::vector<std::uint8_t> yuv(device::frameBytes(width, height));
        device::panelToI420(panel.data(), w, h, w * 4, c.rotation, width, height, yuv.data());
        // Reads one corner of the luma plane. For rotation 90 the mark is expected bottom left, at
        // index 7 * 16 + 0 = 112.
        auto luma = [&](bool right, bool bottom) {
            return yuv[static_cast<std::size_t>(bottom ? height - 1 : 0) * width + (right ? width - 1 : 0)];
        };
        for (bool right : {false, true}) {
            for (bool bottom : {false, true}) {
                // All four corners are checked, so a mirrored picture or a second mark fails as
                // well as a wrong turn.
                EXPECT_EQ(luma(right, bottom), right == c.right && bottom == c.bottom ? 235 : 16)
                    << "corner right=" << right << " bottom=" << bottom;
            }
        }
    }
}
