#include "Devices/Stream/GesturePlayer.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"
#include "Runtime/OneShot.h"

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace obrisk {

namespace gestureplayer_detail {

bool isFraction(double value) {
    return value >= 0 && value <= 1; // false for NaN too
}

bool isFraction(const UnitPoint& point) {
    return isFraction(point.x) && isFraction(point.y);
}

using Action = AgentWire::TouchAction;

// What the gesture's thread shares with its cancel step, which the gate runs when a person's touch
// takes over and the call's stop runs when its caller goes: the mark is this gesture's own (the
// gate's is reset by the next gesture), the wake ends the thread's sleep at once, and the cancel
// waits for a dispatch under way, so nothing is sent after it.
struct Playback {
    enum class Stopper { none, person, caller };
    // Who ended it first; set before `stopped`, so whoever sees `stopped` sees who it was.
    std::atomic<Stopper> stopper{Stopper::none};
    std::atomic<bool> stopped{false};
    std::stop_source wake;
    std::mutex dispatching;
};

void playSamples(const std::vector<ControlGesture::Sample>& samples, TouchSink& fingers, Playback& playback,
                 const std::shared_ptr<TouchFeedback>& feedback, std::uint64_t generation, Clock& clock) {
    auto send = [&](Action action, std::uint8_t pointer, const UnitPoint& at) {
        fingers.dispatch(action, pointer, at.x, at.y, [feedback, action, pointer, at, generation] {
            feedback->record(touchPhaseOf(action), TouchSource::agent, pointer, at.x, at.y, generation);
        });
    };
    const Clock::TimePoint start = clock.now();
    bool secondDown = false;
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const ControlGesture::Sample& sample = samples[index];
        const Clock::TimePoint due =
            start + std::chrono::milliseconds(sample.atMilliseconds - samples.front().atMilliseconds);
        while (clock.now() < due) {
            if (playback.stopped) {
                return;
            }
            try {
                clock.sleepFor(due - clock.now(), playback.wake.get_token());
            } catch (const Cancelled&) {
                // A person took over: the flag says so on the next check.
            }
        }
        std::lock_guard lock(playback.dispatching);
        if (playback.stopped) {
            return;
        }
        const bool last = index + 1 == samples.size();
        send(index == 0 ? Action::down : Action::move, 0, sample.point);
        if (sample.second) {
            send(secondDown ? Action::move : Action::down, 1, *sample.second);
            secondDown = true;
            if (last) {
                send(Action::up, 1, *sample.second);
            }
        } else if (secondDown) {
            send(Action::up, 1, *samples[index - 1].second);
            secondDown = false;
        }
        if (last) {
            send(Action::up, 0, sample.point);
        }
    }
}

} // namespace gestureplayer_detail

void GesturePlayer::validate(const ControlGesture& gesture) {
    using namespace gestureplayer_detail;
    const auto& samples = gesture.samples;
    if (samples.empty()) {
        throw ControlError::failed("A gesture needs at least one point.");
    }
    for (const ControlGesture::Sample& sample : samples) {
        if (!isFraction(sample.point) || (sample.second && !isFraction(*sample.second))) {
            throw ControlError::failed("A gesture's points must be fractions of the screen, from 0 to 1.");
        }
    }
    bool rising = samples.front().atMilliseconds >= 0 && samples.back().atMilliseconds <= longestMilliseconds;
    for (std::size_t index = 1; rising && index < samples.size(); ++index) {
        rising = samples[index].atMilliseconds >= samples[index - 1].atMilliseconds;
    }
    if (!rising) {
        throw ControlError::failed("A gesture's times must rise, and stay within two minutes.");
    }
}

boost::asio::awaitable<void> GesturePlayer::play(ControlGesture gesture, std::shared_ptr<TouchSink> fingers,
                                                 std::shared_ptr<InputGate> gate, Clock& clock,
                                                 std::stop_token stop) {
    using namespace gestureplayer_detail;
    validate(gesture);
    std::shared_ptr<TouchFeedback> feedback = gate->touchFeedback();
    const std::uint64_t generation = feedback->generation();
    auto playback = std::make_shared<Playback>();
    if (stop.stop_requested()) {
        throw Cancelled();
    }
    auto cancel = [fingers, feedback, playback](Playback::Stopper by) {
        Playback::Stopper none = Playback::Stopper::none;
        if (!playback->stopper.compare_exchange_strong(none, by)) {
            return;
        }
        playback->stopped = true;
        playback->wake.request_stop();
        std::lock_guard lock(playback->dispatching);
        fingers->cancelAll();
        feedback->clear();
    };
    const std::uint64_t turn = gate->begin([cancel] { cancel(Playback::Stopper::person); });

    OneShot<> played;
    try {
        offloadDetached(
            [samples = std::move(gesture.samples), fingers, playback, feedback, generation, &clock, played] {
                ::pthread_setname_np(::pthread_self(), "obrisk.gesture");
                struct Settle {
                    const OneShot<>& latch;
                    ~Settle() { latch.settle(); }
                } settle{played};
                playSamples(samples, *fingers, *playback, feedback, generation, clock);
            },
            "gesture.play");
    } catch (...) {
        gate->finish(turn);
        throw;
    }
    {
        std::stop_callback onStop(stop, [cancel] { cancel(Playback::Stopper::caller); });
        co_await played.value();
    }

    if (playback->stopped) {
        gate->finish(turn);
        if (playback->stopper == Playback::Stopper::caller) {
            throw Cancelled();
        }
        throw ControlError::busy("A person's touch took over from this gesture.");
    }
    std::exception_ptr failure;
    try {
        co_await fingers->flush(stop);
    } catch (...) {
        failure = std::current_exception();
    }
    gate->finish(turn);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace obrisk
