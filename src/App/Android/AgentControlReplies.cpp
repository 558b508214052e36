#include "App/Android/AgentControlReplies.h"

#include "AgentWire/AgentWire.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/TextRules.h"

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
            }
            at += W::frameHeaderSize + length;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (auto& [waiter, answer] : answered) {
        waiter.settle(std::move(answer));
    }
}

void AgentControlReplies::ended() {
    std::map<std::uint64_t, OneShot<Answer>> failing;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        failing.swap(waiters_);
    }
    for (auto& [stamp, waiter] : failing) {
        waiter.settle(Answer{Answer::Kind::stopped, {}});
    }
}

boost::asio::awaitable<void> AgentControlReplies::waitForPong(std::uint64_t stamp) {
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
}

} // namespace obrisk
