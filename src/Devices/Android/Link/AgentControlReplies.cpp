#include "Devices/Android/Link/AgentControlReplies.h"

#include "AgentWire/AgentWire.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/Cancellation.h"

namespace obrisk {

namespace {

constexpr char repliesStoppedText[] = "The Android agent has stopped.";

} // namespace

std::uint64_t AgentControlReplies::takeStamp() {
    std::lock_guard lock(mutex_);
    return nextStamp_++;
}

void AgentControlReplies::take(std::span<const std::uint8_t> bytes) {
    namespace W = AgentWire;
    std::vector<std::pair<OneShot<Answer>, Answer>> answered;
    std::vector<OneShot<bool>> touchesDone;
    {
        std::lock_guard lock(mutex_);
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        std::size_t at = 0;
        while (pending_.size() - at >= W::frameHeaderSize) {
            const std::uint8_t type = pending_[at];
            const std::size_t length = W::getU16(&pending_[at + 1]);
            if (pending_.size() - at - W::frameHeaderSize < length) {
                break; // the rest of this frame is still on its way
            }
            const std::uint8_t* body = &pending_[at + W::frameHeaderSize];
            if (type == static_cast<std::uint8_t>(W::Reply::pong) && length >= 8) {
                const std::uint64_t stamp = W::getU64(body);
                const Answer answer =
                    lastError_ ? Answer{Answer::Kind::failed, *lastError_} : Answer{Answer::Kind::pong, {}};
                for (auto it = waiters_.begin(); it != waiters_.end() && it->first <= stamp;) {
                    answered.emplace_back(it->second, answer);
                    it = waiters_.erase(it);
                }
                if (stamp > answeredUpTo_) {
                    answeredUpTo_ = stamp;
                    lastAnswer_ = answer;
                }
                lastError_.reset();
            } else if (type == static_cast<std::uint8_t>(W::Reply::error) && length >= 2) {
                lastError_ =
                    decodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(body) + 2, length - 2));
            } else if (type == static_cast<std::uint8_t>(W::Reply::touchDone) && length >= 8) {
                ++touchesDealtWith_;
            }
            at += W::frameHeaderSize + length;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
        for (auto it = touchWaiters_.begin(); it != touchWaiters_.end();) {
            if (it->second.first <= touchesDealtWith_) {
                touchesDone.push_back(it->second.second);
                it = touchWaiters_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [waiter, answer] : answered) {
        waiter.settle(std::move(answer));
    }
    for (auto& waiter : touchesDone) {
        waiter.settle(true);
    }
}

void AgentControlReplies::ended() {
    std::map<std::uint64_t, OneShot<Answer>> failing;
    std::map<std::uint64_t, std::pair<std::uint64_t, OneShot<bool>>> touches;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        failing.swap(waiters_);
        touches.swap(touchWaiters_);
    }
    for (auto& [stamp, waiter] : failing) {
        waiter.settle(Answer{Answer::Kind::stopped, {}});
    }
    for (auto& [id, waiter] : touches) {
        waiter.second.settle(false);
    }
}

boost::asio::awaitable<bool> AgentControlReplies::waitForTouches(std::uint64_t count, std::stop_token stop) {
    OneShot<bool> done;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (touchesDealtWith_ >= count) {
            co_return true;
        }
        if (ended_) {
            co_return false;
        }
        id = nextTouchWaiter_++;
        touchWaiters_.emplace(id, std::make_pair(count, done));
    }
    std::stop_callback onStop(stop, [done] { done.settle(false); });
    std::optional<bool> got = co_await done.value(touchWait, clock_);
    if (got == std::optional<bool>(false)) {
        std::lock_guard lock(mutex_);
        touchWaiters_.erase(id); // given up by the stop, unless the end took it out first
    }
    if (got) {
        co_return *got;
    }
    {
        std::lock_guard lock(mutex_);
        if (touchWaiters_.erase(id) > 0) {
            co_return false; // time is up
        }
    }
    co_return done.wait(); // the replies or the end took it out meanwhile
}

boost::asio::awaitable<void> AgentControlReplies::waitForPong(std::uint64_t stamp, std::stop_token stop) {
    OneShot<Answer> answer;
    std::optional<Answer> got;
    {
        std::lock_guard lock(mutex_);
        if (stamp <= answeredUpTo_) {
            got = lastAnswer_; // its pong came before it started waiting
        } else if (ended_) {
            throw ControlError::unavailable(repliesStoppedText);
        } else {
            waiters_.emplace(stamp, answer);
        }
    }
    if (!got) {
        std::stop_callback onStop(stop, [answer] { answer.settle(Answer{Answer::Kind::givenUp, {}}); });
        got = co_await answer.value(pongWait, clock_);
    }
    if (!got) {
        // Time is up, unless a pong or the end took the entry out meanwhile: then its answer holds.
        bool timedOut = false;
        {
            std::lock_guard lock(mutex_);
            timedOut = waiters_.erase(stamp) > 0;
        }
        if (timedOut) {
            throw ControlError::timedOut("The Android agent didn't answer.");
        }
        got = answer.wait();
    }
    if (got->kind == Answer::Kind::failed) {
        throw ControlError::failed(got->text);
    }
    if (got->kind == Answer::Kind::stopped) {
        throw ControlError::unavailable(repliesStoppedText);
    }
    if (got->kind == Answer::Kind::givenUp) {
        std::lock_guard lock(mutex_);
        waiters_.erase(stamp); // its pong, when it comes, finds no waiter
        throw Cancelled();
    }
}

} // namespace obrisk
