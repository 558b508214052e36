#include "run.h"

#include "AgentWire/AgentWire.h"

#include <chrono>
#include <optional>

namespace obrisk::agent::android {

namespace W = obrisk::AgentWire;

namespace {
constexpr auto pollEvery = std::chrono::milliseconds(250);
constexpr auto clipboardBackoff = std::chrono::seconds(5);
constexpr auto queueWait = std::chrono::milliseconds(25);
// A finger reported down this long ago without any touch since no longer holds the clipboard back
// (an up that never came must not stop the clipboard for good).
constexpr auto heldLimit = std::chrono::seconds(2);

// The fingers down on the phone: set by a touch's down, cleared by its up or any cancel.
class Fingers {
public:
    void injected(const wire::Message& message, std::chrono::steady_clock::time_point now) {
        if (message.type != static_cast<std::uint8_t>(W::Type::touch) || message.payload.size() < 2) {
            return;
        }
        lastTouch_ = now;
        const auto action = static_cast<W::TouchAction>(message.payload[0]);
        const std::uint64_t finger = std::uint64_t{1} << (message.payload[1] & 63);
        if (action == W::TouchAction::down) {
            down_ |= finger;
        } else if (action == W::TouchAction::up) {
            down_ &= ~finger;
        } else if (action == W::TouchAction::cancel) {
            down_ = 0;
        }
    }
    bool held(std::chrono::steady_clock::time_point now) const {
        return down_ != 0 && now - lastTouch_ < heldLimit;
    }

private:
    std::uint64_t down_ = 0;
    std::chrono::steady_clock::time_point lastTouch_;
};
} // namespace

Status input(Session& session, const bridge::Bridge& bridge, JNIEnv* env) {
    using Clock = std::chrono::steady_clock;
    auto lastPoll = Clock::now() - std::chrono::seconds(1);
    std::optional<std::vector<std::uint8_t>> lastClipboard;
    Fingers fingers;
    if (session.stopping.load()) {
        return std::nullopt;
    }

    for (;;) {
        std::optional<wire::Message> message;
        bool moreQueued = false;
        {
            std::unique_lock lock(session.queueMutex);
            if (session.queue.empty() && !session.stopping.load()) {
                session.queueChanged.wait_for(lock, queueWait);
            }
            message = session.queue.pop();
            moreQueued = !session.queue.empty();
            session.queueChanged.notify_all();
        }

        if (message) {
            Result<Status> injected = Status{};
            std::uint64_t doneAt = 0;
            {
                std::lock_guard lock(session.injection);
                if (session.stopping.load() || session.stopRequested.load()) {
                    return std::nullopt;
                }
                injected = jni::withLocalFrame(
                    env, 32, [&] { return bridge.handle(env, message->type, message->payload); });
                if (injected && !injected.value()) {
                    doneAt = agentTime();
                }
            }
            if (!injected) {
                return injected.error();
            }
            fingers.injected(*message, Clock::now());
            if (const Status& failure = injected.value()) {
                session.error(static_cast<std::uint16_t>(W::ErrorKind::injection), *failure);
            }
            // Every touch is answered as done with, a refused one after its error: the app counts
            // touches by these replies alone (an injection error may be a key's or a scroll's).
            if (message->type == static_cast<std::uint8_t>(W::Type::touch)) {
                W::Bytes stamp;
                W::putU64(stamp, doneAt ? doneAt : agentTime());
                session.send(static_cast<std::uint8_t>(W::Reply::touchDone), stamp); // best effort
            }
        }

        // The clipboard is read between gestures only. The read waits for the phone (which may be
        // drawing), and a read between a touch's down and its up holds the up back: under load the
        // phone then times a tap as a long press.
        const bool inputPending = moreQueued || fingers.held(Clock::now());
        if (!inputPending && Clock::now() - lastPoll >= pollEvery) {
            lastPoll = Clock::now();
            auto read = jni::withLocalFrame(env, 16, [&] { return bridge.clipboard(env); });
            if (!read) {
                return read.error();
            }
            auto& content = read.value();
            if (!content) {
                session.error(static_cast<std::uint16_t>(W::ErrorKind::clipboardRead), content.error());
                lastPoll = Clock::now() + clipboardBackoff;
            } else if (content.value().size() <= W::maxBody && content.value() != lastClipboard) {
                if (auto e = session.send(static_cast<std::uint8_t>(W::Reply::clipboard), content.value())) {
                    return e;
                }
                lastClipboard = std::move(content.value());
            }
        }

        if (session.stopping.load()) {
            return std::nullopt;
        }
    }
}

} // namespace obrisk::agent::android
