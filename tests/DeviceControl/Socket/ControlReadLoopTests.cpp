#include "DeviceControl/Socket/ControlReadLoop.h"

#include "Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk {
namespace {

// Keeps what it reads until the stream ends.
class KeepingReader final : public ControlReadLoop::Reader {
public:
    explicit KeepingReader(int descriptor) : descriptor_(descriptor) { }

    bool readable(std::span<char> scratch, bool hungUp) override {
        for (;;) {
            ssize_t got = ::read(descriptor_, scratch.data(), scratch.size());
            if (got > 0) {
                kept_.append(scratch.data(), std::size_t(got));
                if (std::size_t(got) < scratch.size() && !hungUp) {
                    return true;
                }
                continue;
            }
            return got < 0 && errno == EAGAIN;
        }
    }
    void ended() override { ended_.settle(kept_); }

    // What it had read when the loop ended it.
    std::string waitForEnd() const { return ended_.wait(); }
    bool isEnded() const { return ended_.isSettled(); }

private:
    const int descriptor_;
    std::string kept_;
    OneShot<std::string> ended_;
};

struct Pair {
    Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends); }
    ~Pair() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    int ends[2];
};

TEST(ControlReadLoop, ReadsEachReaderToItsEndAndEndsTheRestWhenItStops) {
    ControlReadLoop loop;
    // Bytes and the end already there when watching starts, then more than one read takes at once.
    Pair early, large, open;
    ASSERT_EQ(::write(early.ends[1], "early", 5), 5);
    ::shutdown(early.ends[1], SHUT_WR);
    auto earlyReader = std::make_shared<KeepingReader>(early.ends[0]);
    auto largeReader = std::make_shared<KeepingReader>(large.ends[0]);
    auto openReader = std::make_shared<KeepingReader>(open.ends[0]);
    ASSERT_TRUE(loop.watch(early.ends[0], earlyReader));
    ASSERT_TRUE(loop.watch(large.ends[0], largeReader));
    ASSERT_TRUE(loop.watch(open.ends[0], openReader));
    EXPECT_EQ(earlyReader->waitForEnd(), "early");

    const std::string bytes(3 * ControlReadLoop::scratchSize + 10, 'b');
    for (std::size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::write(large.ends[1], bytes.data() + sent, bytes.size() - sent);
        ASSERT_GT(n, 0);
        sent += std::size_t(n);
    }
    ::shutdown(large.ends[1], SHUT_WR);
    EXPECT_EQ(largeReader->waitForEnd(), bytes);

    EXPECT_FALSE(openReader->isEnded());
    loop.stop();
    EXPECT_TRUE(openReader->isEnded()) << "a reader still watched is ended with the loop";
    Pair late;
    EXPECT_FALSE(loop.watch(late.ends[0], std::make_shared<KeepingReader>(late.ends[0])));
}

} // namespace
} // namespace obrisk
