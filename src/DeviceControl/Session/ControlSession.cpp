#include "DeviceControl/Session/ControlSession.h"

#include "DeviceControl/Session/DeviceController.h"

#include <utility>

namespace obrisk {

ControlSession::ControlSession(const Executor& executor, std::string deviceID, ControlDeviceKind kind,
                               std::shared_ptr<DeviceController> controller, Clock& clock,
                               std::shared_ptr<ControlFlowStore> flowStore,
                               std::shared_ptr<ControlSessionDiagnostics> diagnostics)
    : Actor(executor), deviceID_(std::move(deviceID)), kind_(kind), controller_(std::move(controller)),
      clock_(clock), flowStore_(std::move(flowStore)),
      diagnostics_(diagnostics ? std::move(diagnostics) : std::make_shared<ControlSessionDiagnostics>()),
      calls_(*this, clock_, "drain patience of " + deviceID_),
      trees_(controller_, clock_, calls_, strandState_), acting_(controller_, clock_, trees_, strandState_),
      text_(controller_, clock_, calls_, acting_, strandState_),
      reading_(controller_, clock_, calls_, trees_, text_, strandState_) { }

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

// ---- The control core's view ----

boost::asio::awaitable<ControlReply> ControlSession::call(std::string method, ControlArgs args,
                                                          ControlMeter& meter, CallContext context) {
    return run(callOnStrand(std::move(method), std::move(args), meter, std::move(context)));
}

boost::asio::awaitable<ControlReply> ControlSession::info(ControlDevice device, ControlMeter& meter,
                                                          std::optional<ControlArgs> args,
                                                          CallContext context) {
    return run(reading_.deviceInformation(std::move(device), meter, std::move(args), std::move(context)));
}

boost::asio::awaitable<bool> ControlSession::drain(Clock::Duration patience) {
    return run(calls_.drain(patience, shared_from_this()));
}

boost::asio::awaitable<void> ControlSession::endDraining() {
    auto resume = [](ControlSession& self) -> boost::asio::awaitable<void> {
        self.calls_.endDraining();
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
    calls_.begin();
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
    calls_.end();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return reply;
}

// ---- Closing ----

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
