#include "DeviceControl/Session/ControlSession.h"

#include "DeviceControl/Screen/ControlAlert.h"
#include "DeviceControl/Session/DeviceController.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

namespace obrisk {

using namespace std::chrono_literals;

namespace {

// Input older than this has surely reached the screen: no wait for a still picture.
constexpr Clock::Duration stillAfterInput = 2s;
// The picture counts as still once its frame has not changed for this long.
constexpr Clock::Duration stillFor = 150ms;
// The longest wait for a still picture.
constexpr Clock::Duration stillGiveUp = 1500ms;
constexpr Clock::Duration stillPoll = 20ms;

} // namespace

ControlSession::ControlSession(const Executor& executor, std::string deviceID, ControlDeviceKind kind,
                               std::shared_ptr<DeviceController> controller, Clock& clock,
                               std::shared_ptr<ControlFlowStore> flowStore,
                               std::shared_ptr<ControlSessionDiagnostics> diagnostics)
    : Actor(executor), deviceID_(std::move(deviceID)), kind_(kind), controller_(std::move(controller)),
      clock_(clock), flowStore_(std::move(flowStore)),
      diagnostics_(diagnostics ? std::move(diagnostics) : std::make_shared<ControlSessionDiagnostics>()),
      accessibility_(clock) { }

std::shared_ptr<ControlSession>
ControlSession::create(const Executor& executor, std::string deviceID, ControlDeviceKind kind,
                       std::shared_ptr<DeviceController> controller, Clock& clock,
                       std::shared_ptr<ControlFlowStore> flowStore,
                       std::shared_ptr<ControlSessionDiagnostics> diagnostics) {
    return std::make_shared<ControlSession>(executor, std::move(deviceID), kind, std::move(controller), clock,
                                            std::move(flowStore), std::move(diagnostics));
}

ControlSessionFactory ControlSession::factory(Executor executor, std::shared_ptr<ControlFlowStore> flowStore,
                                              std::shared_ptr<ControlSessionDiagnostics> diagnostics) {
    return [executor = std::move(executor), flowStore = std::move(flowStore),
            diagnostics = std::move(diagnostics)](std::string deviceID, ControlDeviceKind kind,
                                                  std::shared_ptr<DeviceController> controller,
                                                  Clock& clock) -> std::shared_ptr<ControlSessionInterface> {
        return create(executor, std::move(deviceID), kind, std::move(controller), clock, flowStore,
                      diagnostics);
    };
}

ControlError ControlSession::notYet(ControlDeviceKind kind, std::string_view tool) {
    return ControlError::unsupported(fmt::format("{} has no {} yet.", rawValue(kind), tool));
}

// ---- The control core's view ----

boost::asio::awaitable<ControlReply> ControlSession::call(std::string method, ControlArgs args,
                                                          ControlMeter& meter, CallContext context) {
    return run(callOnStrand(std::move(method), std::move(args), meter, std::move(context)));
}

boost::asio::awaitable<ControlReply> ControlSession::info(ControlDevice device, ControlMeter& meter,
                                                          std::optional<ControlArgs> args,
                                                          CallContext context) {
    return run(deviceInformation(std::move(device), meter, std::move(args), std::move(context)));
}

boost::asio::awaitable<bool> ControlSession::drain(Clock::Duration patience) {
    return run(drainOnStrand(patience));
}

boost::asio::awaitable<void> ControlSession::endDraining() {
    auto resume = [](ControlSession& self) -> boost::asio::awaitable<void> {
        self.draining_ = false;
        co_return;
    };
    return run(resume(*this));
}

boost::asio::awaitable<bool> ControlSession::stopIfRecording(ControlMeter& meter) {
    return run(stopRecordingOnStrand(meter));
}

boost::asio::awaitable<void> ControlSession::restoreConditions(ControlMeter& meter) {
    return run(restoreOnStrand(meter));
}

boost::asio::awaitable<ControlSession::Reasons> ControlSession::learnedUnsupported() {
    auto learned = [](ControlSession& self) -> boost::asio::awaitable<Reasons> {
        co_return self.learnedUnsupported_;
    };
    return run(learned(*this));
}

boost::asio::awaitable<ControlSession::Reasons> ControlSession::declaredUnsupported() {
    // Fixed facts of the controller: nothing of the session's state is read.
    Reasons reasons = ControlUtilities::missing(*controller_);
    for (auto& [tool, reason] : diagnostics_->missingWebTools(*controller_)) {
        reasons.insert_or_assign(tool, std::move(reason));
    }
    for (auto& [tool, reason] : controller_->declaredUnsupported()) {
        reasons.insert_or_assign(tool, std::move(reason));
    }
    co_return reasons;
}

bool ControlSession::offersDeviceConditions() const {
    return diagnostics_->offersConditions(*controller_);
}

// ---- The call entry ----

boost::asio::awaitable<ControlReply> ControlSession::callOnStrand(std::string method, ControlArgs args,
                                                                  ControlMeter& meter, CallContext context) {
    if (draining_) {
        throw ControlError::unavailable(std::string(closingMessage));
    }
    ++active_;
    const std::int64_t recoveriesBefore = meter.recoveries();
    std::exception_ptr failure;
    ControlReply reply;
    try {
        reply = co_await route(method, std::move(args), meter, std::move(context));
    } catch (const ControlError& error) {
        if (error.kind() == ControlError::Kind::unsupported) {
            learnedUnsupported_.insert_or_assign(method, error.reason());
        }
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (meter.recoveries() > recoveriesBefore) {
            reply = std::move(reply).addingRecovered();
        }
        if (method == "device_find" || method == "device_wait") {
            reply = std::move(reply).addingWarning(strandState_.screenWarning);
        }
    }
    if (--active_ == 0) {
        finishDrain();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return reply;
}

// ---- Trees and refs ----

boost::asio::awaitable<ControlTree> ControlSession::capture(ControlMeter& meter, bool alerts,
                                                            CallContext context) {
    if (draining_) {
        throw ControlError::unavailable(std::string(closingMessage));
    }
    auto start = clock_.now();
    ControlAccessibilityRecovery::ReadOnce<ControlNode> readTree = [alerts](DeviceController& device) {
        return alerts ? device.alertSnapshot() : device.snapshot();
    };
    ControlAccessibilityRecovery::Hook noHook;
    std::optional<ControlAccessibilityRecovery::Read<ControlNode>> read;
    std::exception_ptr failure;
    try {
        read = co_await accessibility_.read(controller_, readTree, noHook, context);
    } catch (...) {
        failure = std::current_exception();
    }
    meter.addDevice(clock_.now() - start);
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (read->recovered) {
        meter.addRecoveries(1);
    }
    co_return ControlTree(read->value, ++generation_);
}

void ControlSession::publish(ControlTree tree) {
    bool newer =
        strandState_.latest ? tree.generation() > strandState_.latest->generation() : tree.generation() >= 1;
    if (!newer) {
        return;
    }
    strandState_.screenWarning = ControlAlert::warning(tree);
    strandState_.latest = std::move(tree);
}

boost::asio::awaitable<ControlNode> ControlSession::resolve(ControlSelector selector,
                                                            std::optional<ControlTree> fresh, bool strict,
                                                            ControlMeter& meter, CallContext context) {
    if (selector.ref) {
        const std::string& ref = *selector.ref;
        if (!strandState_.latest) {
            throw ControlError::notFound("Ref " + ref + " is unknown. Take a snapshot first.");
        }
        if (!ref.starts_with(fmt::format("s{}e", strandState_.latest->generation()))) {
            throw ControlError::notFound("Ref " + ref + " is from an older snapshot. Take a new snapshot.");
        }
        auto matches = strandState_.latest->matches(selector);
        if (matches.empty()) {
            throw ControlError::notFound("Nothing in the latest snapshot matches " + selector.summary() +
                                         ".");
        }
        co_return std::move(matches.front());
    }
    if (!fresh) {
        fresh = co_await capture(meter, false, context);
    }
    auto matches = fresh->matches(selector);
    if (matches.empty()) {
        throw ControlError::notFound("Nothing on screen matches " + selector.summary() + ".");
    }
    if (strict && (matches.size() != 1 || !matches.front().enabled)) {
        throw ControlError::notFound(fmt::format("Expected one enabled match for {} when acting, found {}.",
                                                 selector.summary(), matches.size()));
    }
    co_return std::move(matches.front());
}

// ---- Input ----

boost::asio::awaitable<void> ControlSession::awaitStillPicture(CallContext context) {
    const auto start = clock_.now();
    if (!strandState_.barrier.lastInput || start - *strandState_.barrier.lastInput >= stillAfterInput) {
        co_return;
    }
    std::optional<std::string> lastFrame;
    auto changedAt = start;
    for (;;) {
        auto frame = co_await controller_->frameIdentity();
        if (!frame) {
            co_return;
        }
        auto now = clock_.now();
        if (!lastFrame || *lastFrame != *frame) {
            changedAt = now;
        }
        lastFrame = std::move(frame);
        if (now - changedAt >= stillFor || now - start >= stillGiveUp) {
            co_return;
        }
        co_await clock_.sleep(stillPoll, context.stopToken());
    }
}

void ControlSession::noteInput(const std::exception_ptr& failure,
                               std::optional<std::string> preInputFrameID) {
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const ControlError& error) {
            if (error.kind() == ControlError::Kind::notFound) {
                return;
            }
        } catch (...) { }
    }
    auto now = clock_.now();
    strandState_.barrier.pendingSince = now;
    strandState_.barrier.lastInput = now;
    if (preInputFrameID) {
        strandState_.barrier.seenFrameID = std::move(preInputFrameID);
    }
}

// ---- Closing ----

boost::asio::awaitable<bool> ControlSession::drainOnStrand(Clock::Duration patience) {
    draining_ = true;
    if (active_ <= 0) {
        co_return true;
    }
    std::stop_source timerStop;
    spawn(drainTimer(shared_from_this(), patience, timerStop.get_token()), "drain patience of " + deviceID_);
    OneShot<> waiter;
    drained_.push_back(waiter);
    co_await waiter.value();
    timerStop.request_stop();
    co_return active_ == 0;
}

boost::asio::awaitable<void> ControlSession::drainTimer(std::shared_ptr<ControlSession> self,
                                                        Clock::Duration patience, std::stop_token stop) {
    bool elapsed = true;
    try {
        co_await self->clock_.sleep(patience, stop);
    } catch (const Cancelled&) {
        elapsed = false;
    }
    if (elapsed) {
        self->finishDrain();
    }
}

void ControlSession::finishDrain() {
    auto waiters = std::exchange(drained_, {});
    for (const auto& waiter : waiters) {
        waiter.settle();
    }
}

boost::asio::awaitable<bool> ControlSession::stopRecordingOnStrand(ControlMeter& meter) {
    if (!strandState_.isRecording) {
        co_return true;
    }
    bool stopped = false;
    try {
        co_await timed(meter, controller_->stopRecording());
        stopped = true;
    } catch (...) {
        // A recording that would not stop keeps the lease; the core reports it.
    }
    if (stopped) {
        strandState_.isRecording = false;
    }
    co_return stopped;
}

boost::asio::awaitable<void> ControlSession::restoreOnStrand(ControlMeter& meter) {
    // Every kind is tried even when one fails; the ones put back leave `changed`, so a later attempt
    // restores only what is left. The first failure is reported. A route stops before anything else
    // is put back, so no point of it lands on a device that is already being reset.
    std::exception_ptr firstFailure;
    for (ControlCondition condition :
         {ControlCondition::route, ControlCondition::environment, ControlCondition::network,
          ControlCondition::statusBar, ControlCondition::camera}) {
        if (!strandState_.changed.contains(condition)) {
            continue;
        }
        try {
            co_await diagnostics_->restore(*this, condition, meter);
            strandState_.changed.erase(condition);
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (!strandState_.priorPreferences.empty()) {
        try {
            co_await diagnostics_->restorePreferences(*this, meter);
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

} // namespace obrisk
