// The agent's replies on the control stream as the session's reader hands them over (split
// anywhere): pongs answering waiting pings, error replies failing them, the five-second limit on
// the virtual clock, and the end of the stream; touch-done replies counting the touches the agent
// dealt with.

#include "AgentWire/AgentWire.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Link/AgentControlReplies.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>

namespace obrisk {
namespace {

namespace W = AgentWire;
using namespace std::chrono_literals;

W::Bytes replyFrame(W::Reply type, const W::Bytes& body) {
    W::Bytes frame{static_cast<std::uint8_t>(type)};
    W::putU16(frame, static_cast<std::uint16_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

W::Bytes pong(std::uint64_t stamp) {
    W::Bytes body;
    W::putU64(body, stamp);
    W::putU64(body, 123456); // the agent's time
    return replyFrame(W::Reply::pong, body);
}

W::Bytes errorReply(std::string_view text) {
    W::Bytes body;
    W::putU16(body, static_cast<std::uint16_t>(W::ErrorKind::injection));
    body.insert(body.end(), text.begin(), text.end());
    return replyFrame(W::Reply::error, body);
}

W::Bytes joined(std::initializer_list<W::Bytes> frames) {
    W::Bytes all;
    for (const auto& frame : frames) {
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

// Waiters run on one io_context that the test polls: each outcome is "" (answered), the error's
// kind and text, or "waiting".
struct Waiters {
    VirtualClock clock;
    AgentControlReplies replies{clock};
    boost::asio::io_context io;
    std::map<std::uint64_t, std::future<void>> futures;

    void wait(std::uint64_t stamp) {
        futures[stamp] = boost::asio::co_spawn(io, replies.waitForPong(stamp), boost::asio::use_future);
        io.restart();
        io.poll();
    }
    void take(const W::Bytes& bytes) {
        replies.take(bytes);
        io.restart();
        io.poll();
    }
    std::string outcome(std::uint64_t stamp) {
        io.restart();
        io.poll();
        auto& future = futures.at(stamp);
        if (future.wait_for(0s) != std::future_status::ready) {
            return "waiting";
        }
        try {
            future.get();
            return "";
        } catch (const ControlError& error) {
            return std::string(error.kind() == ControlError::Kind::failed     ? "failed: "
                               : error.kind() == ControlError::Kind::timedOut ? "timedOut: "
                                                                              : "unavailable: ") +
                   error.what();
        }
    }
};

TEST(AgentControlReplies, PongsAnswerEveryPingUpToTheirStamp) {
    Waiters w;
    EXPECT_EQ(w.replies.takeStamp(), 1u);
    EXPECT_EQ(w.replies.takeStamp(), 2u);
    w.wait(1);
    // Split anywhere: nothing before the frame is whole.
    W::Bytes first = pong(1);
    w.take(W::Bytes(first.begin(), first.begin() + 2));
    EXPECT_EQ(w.outcome(1), "waiting");
    w.take(W::Bytes(first.begin() + 2, first.end()));
    EXPECT_EQ(w.outcome(1), "");

    // An error then a pong for 3 in one read: 2 and 3 fail with its text, 4 keeps waiting.
    for (std::uint64_t stamp : {2, 3, 4}) {
        w.wait(stamp);
    }
    w.take(joined({errorReply("injection refused"), pong(3)}));
    EXPECT_EQ(w.outcome(2), "failed: injection refused");
    EXPECT_EQ(w.outcome(3), "failed: injection refused");
    EXPECT_EQ(w.outcome(4), "waiting");
    // Clipboard and touch-done replies, and too-short ones, change nothing.
    W::Bytes big(4096, 'c');
    W::Bytes shortPong{1, 2, 3};
    w.take(joined({replyFrame(W::Reply::clipboard, big), replyFrame(W::Reply::touchDone, W::Bytes(8, 0)),
                   replyFrame(W::Reply::pong, shortPong), replyFrame(W::Reply::error, {1})}));
    EXPECT_EQ(w.outcome(4), "waiting");
    w.take(pong(4));
    EXPECT_EQ(w.outcome(4), "");

    // A pong below every waiter answers none but clears the error it would have carried.
    w.wait(6);
    w.take(joined({errorReply("bad \xff byte"), pong(5)}));
    EXPECT_EQ(w.outcome(6), "waiting");
    w.take(pong(6));
    EXPECT_EQ(w.outcome(6), "");
    // A later error replaces an earlier one; invalid UTF-8 is repaired.
    w.wait(7);
    w.take(joined({errorReply("first"), errorReply("bad \xff byte"), pong(7)}));
    EXPECT_EQ(w.outcome(7), "failed: bad \xef\xbf\xbd byte");
}

// The ping goes out before its waiter is in place, so its pong (or a later one) can come first.
TEST(AgentControlReplies, APongThatCameBeforeItsWaiterStillAnswersIt) {
    Waiters w;
    const std::uint64_t first = w.replies.takeStamp();
    const std::uint64_t second = w.replies.takeStamp();
    w.take(joined({errorReply("No window to touch."), pong(first)}));
    w.take(pong(second));
    w.wait(first);
    w.wait(second);
    EXPECT_EQ(w.outcome(first), "") << "a later pong answered it";
    EXPECT_EQ(w.outcome(second), "");
    const std::uint64_t third = w.replies.takeStamp();
    w.take(joined({errorReply("No window to touch."), pong(third)}));
    w.wait(third);
    EXPECT_NE(w.outcome(third).find("No window to touch."), std::string::npos) << w.outcome(third);
}

TEST(AgentControlReplies, UnansweredPingsTimeOutAndTheEndFailsEveryone) {
    Waiters w;
    w.wait(1);
    w.clock.advance(4900ms);
    EXPECT_EQ(w.outcome(1), "waiting");
    w.clock.advance(100ms);
    EXPECT_EQ(w.outcome(1), "timedOut: The Android agent didn't answer.");

    w.wait(2);
    w.wait(3);
    w.replies.ended();
    EXPECT_EQ(w.outcome(2), "unavailable: The Android agent has stopped.");
    EXPECT_EQ(w.outcome(3), "unavailable: The Android agent has stopped.");
    w.wait(4);
    EXPECT_EQ(w.outcome(4), "unavailable: The Android agent has stopped.");
    EXPECT_EQ(w.clock.sleeperCount(), 0u) << "no time limit left behind";
}

// The agent injects touches after it read them (and answered a ping sent after them): a wait for a
// number of touches returns once that many touch-done replies came, and gives
// up without failing at two seconds or at the stream's end.
TEST(AgentControlReplies, TouchWaitsCountTheTouchesTheAgentInjectedOrRefused) {
    Waiters w;
    std::map<int, std::future<bool>> touches;
    auto waitFor = [&](int key, std::uint64_t count) {
        touches[key] = boost::asio::co_spawn(w.io, w.replies.waitForTouches(count), boost::asio::use_future);
        w.io.restart();
        w.io.poll();
    };
    auto state = [&](int key) -> std::string {
        w.io.restart();
        w.io.poll();
        auto& future = touches.at(key);
        return future.wait_for(0s) != std::future_status::ready ? "waiting"
               : future.get()                                   ? "done"
                                                                : "gave up";
    };
    W::Bytes done = replyFrame(W::Reply::touchDone, W::Bytes(8, 0));

    waitFor(1, 2);
    waitFor(2, 3);
    w.take(joined({done, pong(1)}));
    EXPECT_EQ(state(1), "waiting") << "the pong alone does not say the touches are in";
    w.take(W::Bytes(done.begin(), done.begin() + 5));
    EXPECT_EQ(state(1), "waiting") << "half a reply";
    w.take(W::Bytes(done.begin() + 5, done.end()));
    EXPECT_EQ(state(1), "done");
    EXPECT_EQ(state(2), "waiting");
    w.take(errorReply("No window to touch."));
    EXPECT_EQ(state(2), "waiting") << "an injection error alone counts nothing: it may be a key's";
    w.take(done);
    EXPECT_EQ(state(2), "done") << "a refused touch is answered as done after its error";
    waitFor(3, 3);
    EXPECT_EQ(state(3), "done") << "already dealt with";

    // A clipboard reply and other errors are no touches.
    waitFor(4, 4);
    W::Bytes clipboardError;
    W::putU16(clipboardError, static_cast<std::uint16_t>(W::ErrorKind::clipboardRead));
    w.take(joined({replyFrame(W::Reply::clipboard, {'x'}), replyFrame(W::Reply::error, clipboardError)}));
    w.clock.advance(1999ms);
    EXPECT_EQ(state(4), "waiting");
    w.clock.advance(1ms);
    EXPECT_EQ(state(4), "gave up");

    waitFor(5, 9);
    w.replies.ended();
    EXPECT_EQ(state(5), "gave up");
    waitFor(6, 9);
    EXPECT_EQ(state(6), "gave up");
    EXPECT_EQ(w.clock.sleeperCount(), 0u) << "no time limit left behind";
}

} // namespace
} // namespace obrisk
