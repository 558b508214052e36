#pragma once

// The app's reader of what the agent writes on its control stream: reply frames reassembled from
// reads split anywhere, pongs matched to the pings waiting for them, the agent's error replies
// handed to the next pong's waiters, and every waiter failed once the stream ends.
//
//   AgentControlReplies replies(clock);
//   // control reader thread:  replies.take(chunk);  ...  replies.ended();
//   std::uint64_t stamp = replies.takeStamp();         // then send ping(stamp)
//   co_await replies.waitForPong(stamp);               // ControlError failed / timedOut / unavailable
//
// A pong answers every waiter whose stamp is at most its own, also one that starts waiting only
// after that pong arrived. Touch-done replies count the touches the agent has dealt with: injected,
// refused (after the error) or merged into a later move (a pong only says it read them; it injects
// them later, on its input thread). An injection error alone counts nothing: it may be a key's.
//
//   co_await replies.waitForTouches(touchesSent);      // false: not all within touchWait
//
// Clipboard replies, and malformed ones, pass without effect.

#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class AgentControlReplies {
public:
    static constexpr auto pongWait = std::chrono::seconds(5);
    static constexpr auto touchWait = std::chrono::seconds(2);

    explicit AgentControlReplies(Clock& clock = Clock::live()) : clock_(clock) { }

    // The stamp for the next ping: 1, 2, 3, ... within this session.
    std::uint64_t takeStamp();
    // Bytes just read from the control stream.
    void take(std::span<const std::uint8_t> bytes);
    // The stream ended: every waiter fails, and so does every later one.
    void ended();
    // Returns once a pong with `stamp` or a later one arrived. Throws ControlError::failed with the
    // agent's error text when an error reply came before that pong, timedOut "The Android agent
    // didn't answer." after five seconds, unavailable "The Android agent has stopped." once the
    // stream has ended, Cancelled once `stop` is asked for first.
    boost::asio::awaitable<void> waitForPong(std::uint64_t stamp, std::stop_token stop = {});
    // Returns true once the agent has dealt with `count` touches in this session (touch-done replies);
    // false when touchWait passes first, the stream ends or `stop` is asked for. Never throws: the
    // agent's touch-done replies are sent on a best-effort basis.
    boost::asio::awaitable<bool> waitForTouches(std::uint64_t count, std::stop_token stop = {});

private:
    // How a waiter is answered: nothing = its pong came; else the failure.
    struct Answer {
        enum class Kind { pong, failed, stopped, givenUp } kind;
        std::string text;
    };

    Clock& clock_;
    std::mutex mutex_;
    std::vector<std::uint8_t> pending_;
    std::uint64_t nextStamp_ = 1;
    std::map<std::uint64_t, OneShot<Answer>> waiters_; // one per ping, by its stamp
    std::optional<std::string> lastError_;
    // The latest pong and what it told its waiters: a ping's pong can arrive before the ping's waiter
    // is in place (the ping is sent first), and that waiter then takes this answer.
    std::uint64_t answeredUpTo_ = 0;
    Answer lastAnswer_{Answer::Kind::pong, {}};
    bool ended_ = false;
    // Touches the agent dealt with so far, and the waiters for a count of them by id.
    std::uint64_t touchesDealtWith_ = 0;
    std::uint64_t nextTouchWaiter_ = 0;
    std::map<std::uint64_t, std::pair<std::uint64_t, OneShot<bool>>> touchWaiters_;
};

} // namespace obrisk
