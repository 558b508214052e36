#pragma once

// The control session of one leased device: the actor that serves every call an agent makes on that
// device, the state those calls share, and the verbs that the control core routes to it.
//
// An actor: the interface operations hop onto the session's strand, and everything below runs there,
// one operation at a time; other calls interleave at every wait (the device, the clock, the gate).
//
//   auto session = ControlSession::create(executor, "sim-1", ControlDeviceKind::simulator,
//                                         controller, clock, flowStore);
//   ControlReply reply = co_await session->call("device_tap", args, meter, context);
//
// The session is made of parts that each keep one concern, all on its strand and all sharing its
// state (strandState()):
//   calls()    the calls in flight, the drain that refuses new ones, work sent off the strand
//   trees()    the element tree: readings, the published one and its refs, selectors and targets
//   acting()   the wrapper of every verb that acts: the gate, the still picture, input, settling
//   text()     text read from the picture, never from before the last input; the text verbs
//   reading()  the tools that look without acting, and the device information
// The router (ControlSessionTools.cpp) tries the verb families in a fixed order; families that are
// the session's own are member functions, each in its own ControlSession<Family>.cpp, built from
// the parts. Heavy: pulls Boost.Asio's strand; include it only where sessions are built or families
// are written.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlDevice.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Protocol/ControlReply.h"
#include "DeviceControl/Session/ControlDeviceTime.h"
#include "DeviceControl/Session/ControlScroll.h"
#include "DeviceControl/Session/ControlSessionActing.h"
#include "DeviceControl/Session/ControlSessionCalls.h"
#include "DeviceControl/Session/ControlSessionDiagnostics.h"
#include "DeviceControl/Session/ControlSessionInterface.h"
#include "DeviceControl/Session/ControlSessionReading.h"
#include "DeviceControl/Session/ControlSessionState.h"
#include "DeviceControl/Session/ControlSessionText.h"
#include "DeviceControl/Session/ControlSessionTrees.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class ControlFlowStore;

class ControlSession final : public Actor,
                             public ControlSessionInterface,
                             public std::enable_shared_from_this<ControlSession> {
public:
    using Body = ControlSessionActing::Body;

    // `diagnostics` null: a host without web or condition tools.
    static std::shared_ptr<ControlSession>
    create(const Executor& executor, std::string deviceID, ControlDeviceKind kind,
           std::shared_ptr<DeviceController> controller, Clock& clock,
           std::shared_ptr<ControlFlowStore> flowStore,
           std::shared_ptr<ControlSessionDiagnostics> diagnostics = nullptr);
    // What the control core makes its sessions with: each on its own strand of `executor`, sharing
    // the process's flow store and diagnostics.
    static ControlSessionFactory factory(Executor executor, std::shared_ptr<ControlFlowStore> flowStore,
                                         std::shared_ptr<ControlSessionDiagnostics> diagnostics = nullptr);
    // Use create: the session must live in a shared_ptr (its drain timer holds one).
    ControlSession(const Executor& executor, std::string deviceID, ControlDeviceKind kind,
                   std::shared_ptr<DeviceController> controller, Clock& clock,
                   std::shared_ptr<ControlFlowStore> flowStore,
                   std::shared_ptr<ControlSessionDiagnostics> diagnostics);

    // ---- The control core's view (any executor; each hops onto the strand) ----
    boost::asio::awaitable<ControlReply> call(std::string method, ControlArgs args, ControlMeter& meter,
                                              CallContext context) override;
    boost::asio::awaitable<ControlReply> info(ControlDevice device, ControlMeter& meter,
                                              std::optional<ControlArgs> args, CallContext context) override;
    boost::asio::awaitable<bool> drain(Clock::Duration patience) override;
    boost::asio::awaitable<void> endDraining() override;
    boost::asio::awaitable<bool> stopIfRecording(ControlMeter& meter) override;
    boost::asio::awaitable<void> restoreConditions(ControlMeter& meter) override;
    boost::asio::awaitable<Reasons> learnedUnsupported() override;
    boost::asio::awaitable<Reasons> declaredUnsupported() override;
    bool offersDeviceConditions() const override;
    ControlDeviceKind kind() const override { return kind_; }
    std::shared_ptr<DeviceController> controller() const override { return controller_; }

    const std::string& deviceID() const noexcept { return deviceID_; }
    Clock& clock() const noexcept { return clock_; }
    const std::shared_ptr<ControlFlowStore>& flowStore() const noexcept { return flowStore_; }

    // ---- Everything below runs on the strand ----

    // The call entry for code already on the strand (the steps of a flow run): refuses while
    // draining, counts the call, routes it, learns unsupported tools, marks "recovered" and the
    // screen warning.
    boost::asio::awaitable<ControlReply> callOnStrand(std::string method, ControlArgs args,
                                                      ControlMeter& meter, CallContext context);

    // Runs one controller operation, adding the time it took to the meter's device time, also when
    // it fails.
    template <class T>
    boost::asio::awaitable<T> timed(ControlMeter& meter, boost::asio::awaitable<T> operation) {
        return timedOnDevice(clock_, meter, std::move(operation));
    }

    ControlSessionState& strandState() noexcept { return strandState_; }
    ControlSessionCalls& calls() noexcept { return calls_; }
    ControlSessionTrees& trees() noexcept { return trees_; }
    ControlSessionActing& acting() noexcept { return acting_; }
    ControlSessionText& text() noexcept { return text_; }
    ControlSessionReading& reading() noexcept { return reading_; }

    // ---- The session's own verb families, in the router's order; each in ControlSession<Family>.cpp ----
    boost::asio::awaitable<ControlReply> utilityCall(std::string tool, ControlArgs args, ControlMeter& meter,
                                                     CallContext context);
    boost::asio::awaitable<ControlReply> webCall(std::string tool, ControlArgs args, ControlMeter& meter,
                                                 CallContext context);
    boost::asio::awaitable<ControlReply> input(std::string tool, ControlArgs args, ControlMeter& meter,
                                               CallContext context);
    boost::asio::awaitable<ControlReply> flowSave(ControlArgs args, ControlMeter& meter, CallContext context);
    boost::asio::awaitable<ControlReply> flowRun(ControlArgs args, ControlMeter& meter, CallContext context);
    boost::asio::awaitable<ControlReply> agentVerb(std::string tool, ControlArgs args, ControlMeter& meter,
                                                   CallContext context);
    boost::asio::awaitable<ControlReply> audit(ControlMeter& meter, CallContext context);
    boost::asio::awaitable<ControlReply> conditions(std::string tool, ControlArgs args, ControlMeter& meter,
                                                    CallContext context);
    // The last family: also where a name no family claims is refused as "<name> is not a tool.".
    boost::asio::awaitable<ControlReply> change(std::string tool, ControlArgs args, ControlMeter& meter,
                                                CallContext context);

    // One swipe across the screen or the `within` element, or swipes until `until` is on screen
    // (notFound at the end of the content or after `maxSwipes`). Call it from an acting body.
    boost::asio::awaitable<JSONValue> scroll(ControlScroll request, ControlMeter& meter, CallContext context);

private:
    boost::asio::awaitable<ControlReply> route(std::string tool, ControlArgs args, ControlMeter& meter,
                                               CallContext context);
    boost::asio::awaitable<bool> stopRecordingOnStrand(ControlMeter& meter);
    boost::asio::awaitable<void> restoreOnStrand(ControlMeter& meter);

    const std::string deviceID_;
    const ControlDeviceKind kind_;
    const std::shared_ptr<DeviceController> controller_;
    Clock& clock_;
    const std::shared_ptr<ControlFlowStore> flowStore_;
    const std::shared_ptr<ControlSessionDiagnostics> diagnostics_;
    Reasons learnedUnsupported_;
    ControlSessionState strandState_;
    ControlSessionCalls calls_;
    ControlSessionTrees trees_;
    ControlSessionActing acting_;
    ControlSessionText text_;
    ControlSessionReading reading_;
};

} // namespace obrisk
