#pragma once

// The control session of one leased device: the state that an agent's calls on that device share
// (the latest element tree and its refs, the gate that lets one acting call at a time onto the
// device, when input last happened, what the session changed and must put back) and every verb that
// the control core routes to it.
//
// An actor: the interface operations hop onto the session's strand, and everything below runs there,
// one operation at a time; other calls interleave at every wait (the device, the clock, the gate).
//
//   auto session = ControlSession::create(executor, "sim-1", ControlDeviceKind::simulator,
//                                         controller, clock, flowStore);
//   ControlReply reply = co_await session->call("device_tap", args, meter, context);
//
// Verb families are member functions defined in their own files (ControlSessionInput.cpp, ...). The
// router (ControlSessionTools.cpp) tries them in a fixed order; an acting verb wraps its device work
// in `acting`. Family code runs on the strand and may use the kernel members and the strand's shared
// state (strandState()). Heavy: pulls Boost.Asio's strand; include it only where sessions are built or
// families are written.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlDevice.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlGate.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Protocol/ControlReply.h"
#include "DeviceControl/Screen/ControlOCR.h"
#include "DeviceControl/Screen/ControlTree.h"
#include "DeviceControl/Session/ControlAccessibilityRecovery.h"
#include "DeviceControl/Session/ControlScroll.h"
#include "DeviceControl/Session/ControlSessionDiagnostics.h"
#include "DeviceControl/Session/ControlSessionInterface.h"
#include "DeviceControl/Session/ControlWaitState.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Offload.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace obrisk {

class ControlFlowStore;

// When input last reached the device and which picture showed before it.
struct ControlInputBarrier {
    // The latest input not yet seen on screen; cleared by a text capture that saw a newer picture.
    std::optional<Clock::TimePoint> pendingSince{};
    // The frame shown just before the latest input (when the device identifies its frames).
    std::optional<std::string> seenFrameID{};
    std::optional<Clock::TimePoint> lastInput{};
};

// Where a text target was last seen, and since when, for settling on text read from the picture.
struct ControlTargetSettle {
    struct Sighting {
        std::string frameID;
        UnitRect box;
        Clock::TimePoint since;
    };
    std::optional<Sighting> last{};
};

// How an acting call waits for the screen to settle after it acted.
struct ControlSettleOptions {
    Clock::Duration poll{}; // pause between two tree reads
    Clock::Duration quiet{}; // how long the tree must stay unchanged
    Clock::Duration timeout{}; // longest settling may take, from its start
};

class ControlSession final : public Actor,
                             public ControlSessionInterface,
                             public std::enable_shared_from_this<ControlSession> {
public:
    // The device work of an acting call: gets the baseline tree (present when settling was asked for
    // and one could be had) and returns the reply's JSON (a non-object becomes {}).
    using Body = std::function<boost::asio::awaitable<JSONValue>(std::optional<ControlTree> baseline)>;

    static constexpr std::string_view closingMessage = "This device is being closed.";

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

    // The refusal of a tool this session cannot serve yet: unsupported "<kind> has no <tool> yet."
    static ControlError notYet(ControlDeviceKind kind, std::string_view tool);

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

    // ---- Kernel: everything below runs on the strand ----

    // The call entry for code already on the strand (the steps of a flow run): refuses while
    // draining, counts the call, routes it, learns unsupported tools, marks "recovered" and the
    // screen warning.
    boost::asio::awaitable<ControlReply> callOnStrand(std::string method, ControlArgs args,
                                                      ControlMeter& meter, CallContext context);

    // Reads the element tree (the alert tree when `alerts`) as the next generation, restarting the
    // reader once when that may help; meters the device time and a recovery. Does not publish.
    boost::asio::awaitable<ControlTree> capture(ControlMeter& meter, bool alerts, CallContext context);
    // Makes a captured tree `latest` unless a newer generation is already there.
    void publish(ControlTree tree);
    // The one element a verb is to use: a ref against `latest` only; any other selector against
    // `fresh`, or a new capture. `strict`: exactly one enabled match.
    boost::asio::awaitable<ControlNode> resolve(ControlSelector selector, std::optional<ControlTree> fresh,
                                                bool strict, ControlMeter& meter, CallContext context);
    // After input less than 2 s ago, waits (at most 1.5 s) until the picture has not changed for 150 ms.
    boost::asio::awaitable<void> awaitStillPicture(CallContext context);
    // Records a failed acting body as input, unless it failed with notFound (nothing was sent).
    void noteInput(const std::exception_ptr& failure, std::optional<std::string> preInputFrameID);

    // The acting wrapper: reads the settle arguments, takes the gate (queued time) unless the args
    // say the caller holds it, waits for a still picture, runs the body, records the input, settles
    // when asked and refreshes the reply's "node".
    boost::asio::awaitable<ControlReply> acting(ControlArgs args, ControlMeter& meter, Body body,
                                                CallContext context);

    // Re-reads the tree until it stays unchanged for `quiet` or `timeout` passes; publishes the last
    // reading. Fails only when cancelled; any other failure becomes settleFailure's object.
    boost::asio::awaitable<JSONValue> settle(std::optional<ControlTree> baseline,
                                             std::optional<JSONValue> baselineFailure,
                                             ControlSettleOptions options, ControlMeter& meter,
                                             CallContext context);
    // {"settled": false, "error": {"kind", "message"}} for any failure.
    static JSONValue settleFailure(const std::exception_ptr& failure);

    // Runs one controller operation, adding the time it took to the meter's device time, also when
    // it fails.
    template <class T>
    boost::asio::awaitable<T> timed(ControlMeter& meter, boost::asio::awaitable<T> operation) {
        auto start = clock_.now();
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(operation);
                meter.addDevice(clock_.now() - start);
                co_return;
            } else {
                T value = co_await std::move(operation);
                meter.addDevice(clock_.now() - start);
                co_return value;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        meter.addDevice(clock_.now() - start);
        std::rethrow_exception(failure);
    }

    std::int64_t generation() const noexcept { return generation_; }
    bool isDraining() const noexcept { return draining_; }
    std::int64_t activeCalls() const noexcept { return active_; }

    // Runs blocking work (the flow store, a screenshot file) on the blocking pool while the
    // strand stays free, and brings its result or failure back onto the strand. Until then it is
    // counted in offStrandWork(), so that a test driving the strand waits for it before it moves
    // virtual time.
    template <class T>
    boost::asio::awaitable<T> offStrand(std::function<T()> work);
    std::int64_t offStrandWork() const noexcept { return offStrandWork_; }

    // ---- State the calls share, owned by the session's strand ----
    // Read and changed only by code running on the strand: the families, or a test that drives the
    // strand's executor itself and looks between its handlers.
    struct StrandState {
        std::optional<ControlTree> latest{}; // the newest published tree
        std::optional<std::string> screenWarning{}; // the alert warning of `latest`
        ControlInputBarrier barrier{};
        std::set<ControlCondition> changed{}; // put back when the session closes
        std::map<std::string, JSONValue, std::less<>> appliedSettings{}; // "appearance", "environment"
        std::map<std::string, std::optional<ControlPreference>, std::less<>> priorPreferences{};
        bool isRecording = false; // a recording this session started is running
    };
    StrandState& strandState() noexcept { return strandState_; }
    const StrandState& strandState() const noexcept { return strandState_; }

    // ---- Verb families, in the router's order; each lives in its own ControlSession<Family>.cpp. ----
    boost::asio::awaitable<ControlReply> utilityCall(std::string tool, ControlArgs args, ControlMeter& meter,
                                                     CallContext context);
    boost::asio::awaitable<ControlReply> webCall(std::string tool, ControlArgs args, ControlMeter& meter,
                                                 CallContext context);
    boost::asio::awaitable<ControlReply> read(std::string tool, ControlArgs args, ControlMeter& meter,
                                              CallContext context);
    boost::asio::awaitable<ControlReply> input(std::string tool, ControlArgs args, ControlMeter& meter,
                                               CallContext context);
    boost::asio::awaitable<ControlReply> ocrCall(std::string tool, ControlArgs args, ControlMeter& meter,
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
    // The body of `info` (device information).
    boost::asio::awaitable<ControlReply> deviceInformation(ControlDevice device, ControlMeter& meter,
                                                           std::optional<ControlArgs> args,
                                                           CallContext context);

    // ---- Family sections: each family adds the members it needs below, under its own heading ----

    // -- Waiting and scrolling --
    // Reads the tree every `poll` until an element matches `selector` (present: that reading is
    // published) or none does (absent); at least one reading, even with no time to wait. Fails
    // timedOut "<summary> was not <state> within <ms> ms." once `timeout` has passed.
    boost::asio::awaitable<JSONValue> wait(ControlSelector selector, ControlWaitState state,
                                           Clock::Duration timeout, Clock::Duration poll, ControlMeter& meter,
                                           CallContext context);
    // One swipe across the screen or the `within` element, or swipes until `until` is on screen
    // (notFound at the end of the content or after `maxSwipes`). Call it from an acting body.
    boost::asio::awaitable<JSONValue> scroll(ControlScroll request, ControlMeter& meter, CallContext context);

    // -- Input verbs --
    // Reads the tree with system alerts; fails notGranted when it asks for a passcode or biometrics.
    // Anything that types on an agent's behalf calls it first.
    boost::asio::awaitable<void> refuseAuthenticationInput(ControlMeter& meter, CallContext context);
    // The point a target names; a selector is resolved against `tree` (or a new reading when there is
    // none) and must be on screen.
    boost::asio::awaitable<UnitPoint> targetPoint(ControlTarget target, std::optional<ControlTree> tree,
                                                  bool strict, ControlMeter& meter, CallContext context);
    // One tree for several targets: the one given, else a single new reading when a selector without a
    // ref needs one (a ref resolves against the published tree; points need none).
    boost::asio::awaitable<std::optional<ControlTree>> freshTree(std::vector<ControlTarget> targets,
                                                                 std::optional<ControlTree> given,
                                                                 ControlMeter& meter, CallContext context);

    // -- Text recognition (ControlSessionOCR.cpp) --
    // Reads the screen's text, but not the picture from before the last input: while input is
    // pending and the device still shows the pre-input frame, re-reads every 20 ms until `bound` has
    // passed since the input, then answers with postdatesInput false. Refuses while draining.
    boost::asio::awaitable<ControlOCRResult> captureText(ControlOCROptions options, ControlMeter& meter,
                                                         Clock::Duration bound, CallContext context);
    // The match at `index` of the query in reading order, once it holds still after pending input
    // (missing for up to 1 s, moving for up to 2 s); with no input pending, at once or notFound.
    boost::asio::awaitable<std::pair<ControlOCRResult, ControlTextBlock>>
    settledTarget(std::string query, ControlTextMatch mode, std::int64_t index, ControlOCROptions options,
                  ControlMeter& meter, CallContext context);
    // "device_wait" for text (arguments with "text" or "query" and no "selector"): polls the picture
    // until the text is present (or absent), or times out.
    boost::asio::awaitable<ControlReply> waitText(ControlArgs args, ControlMeter& meter, CallContext context);

    // -- Screenshot and reading tools (ControlSessionScreenshot.cpp, ControlSessionReading.cpp) --
    // "device_screenshot": the picture as the binary part; with "path", a full-resolution copy
    // saved there first.
    boost::asio::awaitable<ControlReply> screenshotCall(ControlArgs args, ControlMeter& meter,
                                                        CallContext context);
    // "device_snapshot": the element tree, published; read from the picture when the tree shows only
    // the status bar or its reader refuses or times out.
    boost::asio::awaitable<ControlReply> snapshotCall(ControlArgs args, ControlMeter& meter,
                                                      CallContext context);
    boost::asio::awaitable<ControlReply> findCall(ControlArgs args, ControlMeter& meter, CallContext context);
    // "device_wait": the text wait for text alone, otherwise the selector wait.
    boost::asio::awaitable<ControlReply> waitCall(ControlArgs args, ControlMeter& meter, CallContext context);
    boost::asio::awaitable<ControlReply> logsCall(ControlArgs args, ControlMeter& meter, CallContext context);

private:
    boost::asio::awaitable<ControlReply> route(std::string tool, ControlArgs args, ControlMeter& meter,
                                               CallContext context);
    // The reply's "node" brought up to the element it now is in `latest` (null when not exactly one).
    JSONObject refreshResultNode(JSONObject reply) const;
    // Guarded steps of `acting`, run while the gate is held.
    boost::asio::awaitable<JSONObject> actingHeld(bool settling, ControlSettleOptions options,
                                                  ControlMeter& meter, Body body, CallContext context);

    boost::asio::awaitable<bool> drainOnStrand(Clock::Duration patience);
    static boost::asio::awaitable<void> drainTimer(std::shared_ptr<ControlSession> self,
                                                   Clock::Duration patience, std::stop_token stop);
    void finishDrain();
    boost::asio::awaitable<bool> stopRecordingOnStrand(ControlMeter& meter);
    boost::asio::awaitable<void> restoreOnStrand(ControlMeter& meter);

    const std::string deviceID_;
    const ControlDeviceKind kind_;
    const std::shared_ptr<DeviceController> controller_;
    Clock& clock_;
    const std::shared_ptr<ControlFlowStore> flowStore_;
    const std::shared_ptr<ControlSessionDiagnostics> diagnostics_;
    ControlAccessibilityRecovery accessibility_;
    std::int64_t generation_ = 0;
    ControlGate gate_;
    std::int64_t active_ = 0;
    bool draining_ = false;
    std::vector<OneShot<>> drained_;
    Reasons learnedUnsupported_;
    StrandState strandState_;
    std::int64_t offStrandWork_ = 0;
};

template <class T>
boost::asio::awaitable<T> ControlSession::offStrand(std::function<T()> work) {
    ++offStrandWork_;
    struct Counted {
        std::int64_t& count;
        ~Counted() { --count; }
    } counted{offStrandWork_};
    co_return co_await offload(std::move(work), "session.work");
}

} // namespace obrisk
