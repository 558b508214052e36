/*
 * Sends touches, key and button edges and crown turns over whichever of two routes the constructor
 * managed to open. Public calls send nothing themselves: they post or offload a job to queue_, and
 * the private senders run inside those jobs, so the touch, epoch and held-release state needs no
 * lock. Person and agent touches share dispatchTouch, touchID_ and edgeBit_, while humanDown_ and
 * agentEpoch_ decide whether an agent may go on. An agent sequence takes an epoch from agentBegin
 * and hands it to each agentTouch. stop lifts what is down, sets stopped_, waits for the last
 * barrier and then drops the route.
 */
#include "Devices/Simulator/Input/SimHID.h"

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Simulator/Input/SimKeyboard.h"
#include "Runtime/Offload.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace obrisk {

namespace {

using namespace std::chrono_literals;

bool simPrefersIndigo() {
    const char* value = std::getenv("OBRISK_SIM_INPUT");
    return value && std::string_view(value) == "indigo";
}

} // namespace

SimHID::SimHID(const SimRuntime& runtime, std::shared_ptr<SimDevice> device, Options options)
    : feedback_(options.feedback ? std::move(options.feedback) : std::make_shared<TouchFeedbackLog>()),
      queue_("local.obrisk.devices.sim-input", options.clock ? *options.clock : Clock::live()) {
    // An explicit preferIndigo, even false, beats the environment variable, and requireDirect
    // beats both.
    bool preferIndigo = options.preferIndigo.value_or(simPrefersIndigo());
    if (options.requireDirect || !preferIndigo) {
        // Without requireDirect a failed open is swallowed here and the legacy route below gets
        // its turn.
        try {
            dtuhid_ =
                std::make_unique<SimDTUHID>(SimDeviceCalls(device, runtime.platform()), 4s, queue_.clock());
            // Set only after construction succeeded, and never cleared: it still reads true after
            // stop has reset dtuhid_, which is why sendDirect tests the pointer instead.
            usesDTUHID_ = true;
            return;
        } catch (const std::exception&) {
            if (options.requireDirect) {
                throw BackendFailure::unavailable(
                    "This simulator's input service didn't answer. Try again once it finishes starting.");
            }
        }
    }
    if (runtime.hasLegacyInputRoute() && device) {
        client_ = device->legacyHIDClient();
        if (client_) {
            return;
        }
    }
    throw BackendFailure::unavailable("Input for this simulator didn't start.");
}

SimHID::~SimHID() = default;

void SimHID::sendDirect(const SimInput& input) {
    if (dtuhid_) {
        dtuhid_->connection().send(input);
    }
}

void SimHID::sendLegacy(const SimInput& input) {
    if (client_) {
        client_->send(input);
    }
}

void SimHID::sendLegacyTouch(Point point, bool lifted) {
    // The edge flag comes from edgeBit_, fixed at touch-down, so moves and the lift keep it. A
    // point outside the screen is pulled in: x 1.2 goes out as 1.0.
    sendLegacy(SimLegacyTouch{.identity = touchID_,
                              .point = {std::clamp(point.x, 0.0, 1.0), std::clamp(point.y, 0.0, 1.0)},
                              .lifted = lifted,
                              .edge = edgeBit_ != 0,
                              .target = touchTarget});
}

// Must run on queue_. The legacy branch sends one point, so the second finger and the edge
// argument reach only the direct route.
void SimHID::dispatchTouch(Phase phase, Point point, std::optional<Point> second, Edge edge) {
    if (usesDTUHID_) {
        sendDirect(SimTouch{phase, point, second, edge});
        return;
    }
    // Moves and the lift reuse the identity of their touch-down, so the number may change only
    // here.
    if (phase == Phase::down) {
        ++touchID_;
    }
    sendLegacyTouch(point, phase == Phase::up);
}

// Ends an agent touch where it was last seen, on behalf of a person's touch-down or stop. Both
// clear the way with this before they change the human state; with no agent touch down, nothing is
// sent and the epoch stays.
void SimHID::liftAgent() {
    if (!agentDown_) {
        return;
    }
    if (usesDTUHID_) {
        sendDirect(SimTouch{Phase::up, *agentDown_, agentSecond_, Edge::none});
    } else {
        sendLegacyTouch(*agentDown_, true);
    }
    std::uint64_t generation = feedback_->generation();
    // The agent gets a cancel in the feedback rather than an up, one for each finger that was
    // down.
    feedback_->record(TouchPhase::cancel, TouchSource::agent, 0, 0, 0, generation);
    if (agentSecond_) {
        feedback_->record(TouchPhase::cancel, TouchSource::agent, 1, 0, 0, generation);
    }
    agentDown_.reset();
    agentSecond_.reset();
    // Outdates the running sequence: an agent that began at epoch 3 finds 4 here, and its next
    // agentTouch returns false.
    ++agentEpoch_;
}

void SimHID::touch(Phase phase, double x, double y, std::optional<Point> second,
                   AfterDispatch afterDispatch) {
    queue_.post([this, phase, x, y, second, afterDispatch = std::move(afterDispatch)] {
        if (stopped_) {
            return;
        }
        if (phase == Phase::down) {
            // The agent's finger has to go up before the person's goes down, since both use the
            // same touch identity on the legacy route.
            liftAgent();
            // Decided once per touch: a single finger landing at y 0.99 counts as a bottom-edge
            // swipe until it lifts, even after moving to 0.5, while one landing at 0.98 never
            // becomes one.
            edgeBit_ = y > 0.985 && !second ? 1 : 0;
        }
        Point point{x, y};
        // Updated on each move too, so that stop can lift the finger where it last was. While it
        // is set, agent calls are refused.
        humanDown_ = phase == Phase::up ? std::nullopt : std::optional<Point>(point);
        humanSecond_ = usesDTUHID_ && phase != Phase::up ? second : std::nullopt;
        dispatchTouch(phase, point, second, edgeBit_ ? Edge::bottom : Edge::none);
        // Runs on the queue, right after the message was handed over; a touch dropped because of
        // stopped_ never gets here.
        if (afterDispatch) {
            afterDispatch();
        }
    });
}

boost::asio::awaitable<std::optional<std::int64_t>> SimHID::agentBegin() {
    std::function<std::optional<std::int64_t>()> begin = [this]() -> std::optional<std::int64_t> {
        if (stopped_ || humanDown_) {
            return std::nullopt;
        }
        return agentEpoch_;
    };
    co_return co_await offloadTo(queue_, std::move(begin));
}

boost::asio::awaitable<bool> SimHID::agentTouch(Phase phase, Point point, std::optional<Point> second,
                                                Edge edge, std::int64_t epoch, AfterDispatch afterDispatch) {
    std::function<bool()> step = [this, phase, point, second, edge, epoch,
                                  afterDispatch = std::move(afterDispatch)] {
        // Checked inside the job, because a person may have touched, or stop may have run, between
        // agentBegin and this step. The epoch catches a touch that has already ended and so left
        // humanDown_ empty.
        if (stopped_ || humanDown_ || epoch != agentEpoch_) {
            return false;
        }
        if (phase == Phase::down) {
            edgeBit_ = edge == Edge::bottom ? 1 : 0;
        }
        agentDown_ = phase == Phase::up ? std::nullopt : std::optional<Point>(point);
        agentSecond_ = phase == Phase::up ? std::nullopt : second;
        dispatchTouch(phase, point, second, edge);
        if (afterDispatch) {
            afterDispatch();
        }
        return true;
    };
    co_return co_await offloadTo(queue_, std::move(step));
}

// The release is parked in held_ under a fresh key, where either the timer or stop takes it out.
// Whoever comes first removes the entry, so the release runs once, and overlapping holds don't
// disturb each other.
void SimHID::hold(std::function<void()> down, std::function<void()> up) {
    queue_.post([this, down = std::move(down), up = std::move(up)]() mutable {
        if (stopped_) {
            return;
        }
        down();
        std::int64_t key = nextHold_++;
        held_.emplace(key, std::move(up));
        queue_.after(100ms, [this, key] {
            auto found = held_.find(key);
            // No entry means stop has already run this release.
            if (found == held_.end()) {
                return;
            }
            auto release = std::move(found->second);
            held_.erase(found);
            release();
        });
    });
}

// Sends straight away, without testing stopped_, so it belongs in queue jobs only. The releases
// that stop runs come through here as well.
void SimHID::edge(std::uint32_t page, std::uint32_t usage, bool isDown) {
    if (!usesDTUHID_) {
        sendLegacy(SimLegacyUsage{page, usage, isDown, touchTarget});
    } else if (page == SimKeyboard::keyboardPage) {
        sendDirect(SimKeyboardKey{usage, isDown});
    } else {
        sendDirect(SimButton{page, usage, isDown});
    }
}

void SimHID::usage(std::uint32_t page, std::uint32_t usage, bool isDown) {
    queue_.post([this, page, usage, isDown] {
        if (!stopped_) {
            edge(page, usage, isDown);
        }
    });
}

void SimHID::press(std::uint32_t page, std::uint32_t usage) {
    hold([this, page, usage] { edge(page, usage, true); }, [this, page, usage] { edge(page, usage, false); });
}

void SimHID::button(std::uint32_t code) {
    if (usesDTUHID_) {
        // The direct route has no button codes, so code 0 becomes usage 64 and any other code 48,
        // both on the consumer page.
        press(SimKeyboard::consumerPage, code == 0 ? 64 : 48);
        return;
    }
    auto halfOf = [this, code](bool pressed) {
        return [this, code, pressed] { sendLegacy(SimLegacyButton{code, pressed, buttonTarget}); };
    };
    hold(halfOf(true), halfOf(false));
}

// Splits a turn evenly over time: delta 30 in 3 pieces sends 10 at once, 10 after 16 ms and 10
// after 32 ms. Zero or negative pieces count as one. On the legacy route nothing is sent.
void SimHID::crown(double delta, int pieces) {
    int count = std::max(pieces, 1);
    double piece = delta / count;
    for (int i = 0; i < count; ++i) {
        auto turn = [this, piece] {
            // Each piece checks for itself, since stop may run between two of them.
            if (!stopped_ && usesDTUHID_) {
                sendDirect(SimCrownTurn{piece});
            }
        };
        if (i == 0) {
            queue_.post(turn);
        } else {
            queue_.after(16ms * i, turn);
        }
    }
}

boost::asio::awaitable<bool> SimHID::stop() {
    // Everything held goes up at once; the direct route's last barrier is then awaited off the queue,
    // whose later jobs find the input stopped.
    std::function<std::optional<SimDTUHID*>()> letGo = [this]() -> std::optional<SimDTUHID*> {
        if (stopped_) {
            return std::nullopt;
        }
        liftAgent();
        if (humanDown_) {
            if (usesDTUHID_) {
                sendDirect(SimTouch{Phase::up, *humanDown_, humanSecond_, Edge::none});
            } else {
                sendLegacyTouch(*humanDown_, true);
            }
            humanDown_.reset();
            humanSecond_.reset();
        }
        feedback_->clear();
        // Taken out of the member first, so timers that fire later find no entry; clear then makes
        // the moved-from map certainly empty.
        auto held = std::move(held_);
        held_.clear();
        for (auto& [key, release] : held) {
            release();
        }
        stopped_ = true;
        return dtuhid_.get();
    };
    std::optional<SimDTUHID*> route = co_await offloadTo(queue_, std::move(letGo));
    if (!route) {
        co_return true;
    }
    bool confirmed = true;
    if (*route) {
        // The pointer stays valid during this wait because only the close job below resets
        // dtuhid_.
        confirmed = co_await (*route)->awaitBarrier(2s);
    }
    std::function<void()> close = [this] {
        if (dtuhid_) {
            dtuhid_->connection().cancel();
        }
        dtuhid_.reset();
        client_.reset();
    };
    // Closing goes through the queue again, so the route is not destroyed under a job that is
    // using it.
    co_await offloadTo(queue_, std::move(close));
    co_return confirmed;
}

boost::asio::awaitable<bool> SimHID::delivered(Clock::Duration within) {
    // The barrier is sent from the queue, so it follows every message queued before it.
    std::function<std::optional<OneShot<bool>>()> send = [this]() -> std::optional<OneShot<bool>> {
        if (stopped_ || !dtuhid_) {
            return std::nullopt;
        }
        return dtuhid_->sendBarrier();
    };
    std::optional<OneShot<bool>> answer = co_await offloadTo(queue_, std::move(send));
    if (!answer) {
        co_return true;
    }
    std::optional<bool> answered = co_await answer->value(within, queue_.clock());
    // No answer within the limit counts as not delivered.
    co_return answered.value_or(false);
}

std::optional<double> SimCrown::delta(double scrollingDeltaY, bool precise) {
    // Examples: a precise 0.005 is dropped, the same value in lines becomes -0.05, and 30 lines
    // give 300 and end at -200. The finite test comes after the multiplication, so an overflow is
    // dropped too.
    double delta = precise ? scrollingDeltaY : scrollingDeltaY * 10;
    if (!std::isfinite(delta) || std::fabs(delta) < 0.01) {
        return std::nullopt;
    }
    return std::clamp(-delta, -200.0, 200.0);
}

} // namespace obrisk
