/*
 * Drives the pair's life on the main executor: it plans and runs starts and stops, swaps which
 * member is on the stage, and samples usage while the pair is shown. The pair tool's phase is the
 * shared state that ties these together: a start moves it from Idle through the runner to Running,
 * a stop moves it to Stopping, and the usage sampling follows it. The buttons' entry points wrap
 * the awaitable ones in tasks and drop their errors, while agents await the same awaitables and
 * receive the errors.
 */
#include "App/Pair/PairControl.h"

#include "App/Control/AppControlHost.h"
#include "App/Control/DevicesModelAgents.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/SessionConnect.h"
#include "App/Model/Sessions/SessionSelection.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Pair/LivePairOperations.h"
#include "App/Panes/PaneStore.h"
#include "App/Services/SvcgateServices.h"
#include "App/Stage/StageCopy.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Executors.h"
#include "Runtime/MainExecutor.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace obrisk {

namespace {

// A device missing from the inventory counts as not ready, the same as one that is listed but not
// up.
bool isReady(const InventoryModel& inventory, const std::string& id) {
    auto rows = inventory.targets.get();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const DeviceTarget& row) { return row.id == id && row.availability.isReady(); });
}

} // namespace

// With the operations and the profile lookup passed in, no agents model or control host is built
// here.
PairControl::PairControl(PairParts parts, Operations operations, ProfileOf profileOf,
                         PairMetrics::MakeSampler sampler)
    : parts_(parts), operations_(std::move(operations)), profileOf_(std::move(profileOf)),
      metrics_(parts.main, parts.clock, std::move(sampler)) {
    followLine();
}

PairControl::PairControl(PairParts parts, PairMetrics::MakeSampler sampler)
    : parts_(parts), metrics_(parts.main, parts.clock,
                              sampler ? std::move(sampler) : PairMetrics::processSampler(parts.clock)) {
    followLine();
    agents_ = std::make_unique<DevicesModelAgents>(parts.agents);
    host_ = std::make_shared<AppControlHost>(*agents_, parts.main.executor(), parts.clock, nullptr,
                                             quitting_.get_token());
    // App termination trips the token handed to the control host, and the destructor trips it too.
    watches_.push_back(parts_.teardown.isTerminating.observe([this](const bool& terminating) {
        if (terminating) {
            quitting_.request_stop();
        }
    }));
    AppControlHost* host = host_.get();
    std::shared_ptr<SimulatorServices> services =
        std::make_shared<SvcgateServices>(*agents_, SvcgateServices::Locations::standard(), parts.clock);
    // A new operations object is made for each start and stop, so the fleet service is read from
    // the pool state at that moment and not fixed at construction.
    operations_ = [this, host, services]() -> std::shared_ptr<PairOperations> {
        LivePairOperations::Services live;
        live.host = host_;
        live.fleet = host->poolState().service;
        live.services = services;
        live.memory = &host->poolState().memory;
        live.placeWindow = [this](const std::string& id) { placePairWindow(id); };
        return std::make_shared<LivePairOperations>(parts_, std::move(live));
    };
    profileOf_ = [host](std::string avd) -> boost::asio::awaitable<std::string> {
        ControlEmulatorProfile profile = co_await host->poolState().service->emulatorProfile(std::move(avd));
        co_return std::string(ControlChoiceTraits<ControlEmulatorProfile>::rawValues[std::size_t(profile)]);
    };
}

PairControl::~PairControl() {
    // The flag goes down before the tasks are cancelled, because a placement task may resume after
    // this object is gone and reads it to find out. The watches go before the sampling is
    // cancelled, so no observer can start it again.
    quitting_.request_stop();
    *alive_ = false;
    watches_.clear();
    lineSampling_.cancel();
    for (const MainTask& task : tasks_) {
        task.cancel();
    }
}

bool PairControl::isBusy() const {
    // Window placement tasks sit in the same list, so this also answers true while a window is
    // still settling.
    return std::any_of(tasks_.begin(), tasks_.end(), [](const MainTask& task) { return !task.isFinished(); });
}

void PairControl::startTask(MainTask::Body body, std::string what) {
    // Finished tasks are dropped here, when the next one starts, which keeps the list from growing
    // with each use.
    std::erase_if(tasks_, [](const MainTask& task) { return task.isFinished(); });
    tasks_.push_back(MainTask::start(parts_.main.executor(), body, std::move(what)));
}

// --- Start ---------------------------------------------------------------------------------------

void PairControl::startPair() {
    // Stricter than runPairStart: a pair that is already Running makes this do nothing, whereas
    // the awaitable one answers with the running outcome or starts again.
    if (!std::holds_alternative<PairTool::Idle>(parts_.pair.phase.get()) ||
        parts_.teardown.isTerminating.get()) {
        return;
    }
    startTask(
        [this](std::stop_token) -> boost::asio::awaitable<void> {
            try {
                co_await runPairStart();
            } catch (...) { } // shown through the pair tool's error and the notice
        },
        "pair start");
}

boost::asio::awaitable<PairOutcome> PairControl::runPairStart(PlanCheck checkPlan) {
    using namespace boost::asio::experimental::awaitable_operators;
    PairTool& pair = parts_.pair;
    // Up to the phase change nothing suspends, so the phase is the lock against a second start.
    if (parts_.teardown.isEndingAll()) {
        throw ControlError::unavailable(std::string(quittingText));
    }
    PairTool::Phase phase = pair.phase.get();
    std::optional<PairOutcome> running = pair.outcome.get();
    // A running pair with both members ready is answered as it stands, with no new plan. If either
    // has dropped out of the ready state, the call falls through and starts again from Running.
    if (std::holds_alternative<PairTool::Running>(phase) && running &&
        isReady(parts_.inventory, running->iOS.target.id) &&
        isReady(parts_.inventory, running->android.target.id)) {
        co_return *running;
    }
    if (!std::holds_alternative<PairTool::Idle>(phase) && !std::holds_alternative<PairTool::Running>(phase)) {
        throw ControlError::busy(std::string(busyText));
    }
    pair.error.set(std::nullopt);
    pair.phase.set(PairStep::choosing);
    if (!parts_.panes.developerMode()) {
        parts_.inventory.setDeveloperMode(true);
    }

    try {
        // Both refreshes run at once and both must succeed; if one throws, the other is cancelled
        // and the start fails in the handler below.
        co_await (parts_.inventory.refreshVirtualInventory(DeviceKind::simulator) &&
                  parts_.inventory.refreshVirtualInventory(DeviceKind::emulator));
        PairPlanner::Plan plan = co_await pairPlan();
        // A throw from the check lands in the handler below like any other failure, so the phase
        // returns to Idle and nothing has been created.
        if (checkPlan) {
            checkPlan(plan);
        }
        std::shared_ptr<PairOperations> ops = operations_();
        PairOutcome outcome = co_await PairRunner::start(std::move(plan), pair.record.get(), *ops);
        pair.finishStart(outcome);
        // One notice is shown at most: the runner's warning wins, then the reason of the first
        // stock member, iOS before Android. With neither, the notice is cleared.
        std::optional<std::string> notice = outcome.warning;
        for (const PairMember* member : {&outcome.iOS, &outcome.android}) {
            if (!notice && member->lean.kind == PairLean::Kind::stock) {
                notice = member->lean.reason;
            }
        }
        parts_.shown.setNotice(std::move(notice));
        co_return outcome;
    } catch (...) {
        // Failures after the phase left Idle end up here. Putting the phase back matters most,
        // since a phase left at a step would make later starts answer busy. The error is thrown on
        // for an awaiting agent.
        std::string message = parts_.connector.describe(std::current_exception());
        pair.outcome.set(std::nullopt);
        pair.error.set(message);
        if (!std::holds_alternative<PairTool::Idle>(pair.phase.get())) {
            pair.phase.set(PairTool::Idle{});
        }
        parts_.shown.setNotice(StageCopy::oneLine(message));
        throw;
    }
}

boost::asio::awaitable<PairPlanner::Plan> PairControl::pairPlan(std::stop_token stop) {
    // Waits up to 100 passes of 100 ms, about ten seconds, for the inventory to load or show a
    // first row, then plans with whatever is there.
    for (int pass = 0;
         pass < 100 && !parts_.inventory.hasLoaded.get() && parts_.inventory.targets.get().empty(); ++pass) {
        co_await parts_.clock.sleep(std::chrono::milliseconds(100), stop);
    }
    std::map<std::string, std::string> profiles;
    for (const DeviceTarget& row : parts_.inventory.targets.get()) {
        if (row.kind != DeviceKind::emulator) {
            continue;
        }
        std::string avd = PairPlanner::avdName(row.id);
        // A failed profile lookup leaves the emulator as "standard", so one unreadable device
        // doesn't stop the planning.
        std::string profile = "standard";
        try {
            profile = co_await profileOf_(avd);
        } catch (...) { }
        profiles[avd] = profile;
    }
    // Two sources make a device busy: the fleet's own work and sessions the teardown still
    // retains. An id in both is kept once.
    std::set<std::string> busy;
    for (const auto& [id, what] : parts_.fleet.busy.get()) {
        busy.insert(id);
    }
    for (const auto& [id, session] : parts_.teardown.retained()) {
        busy.insert(id);
    }
    // The rows are read again because the lookups above suspend, so the plan sees the inventory as
    // it is now.
    co_return PairPlanner::plan(parts_.inventory.targets.get(), parts_.pair.record.get(), profiles, busy);
}

// --- Stop ----------------------------------------------------------------------------------------

void PairControl::stopPair() {
    if (!parts_.pair.canStop()) {
        return;
    }
    startTask(
        [this](std::stop_token) -> boost::asio::awaitable<void> {
            try {
                co_await runPairStop();
            } catch (...) { }
        },
        "pair stop");
}

boost::asio::awaitable<void> PairControl::runPairStop() {
    PairTool& pair = parts_.pair;
    std::optional<PairRecord> record = pair.record.get();
    // Returns quietly when there is nothing to stop. No suspension lies between this test and the
    // phase change below, so a second stop can't slip in between.
    if (!pair.canStop() || !record) {
        co_return;
    }
    pair.error.set(std::nullopt);
    pair.phase.set(PairTool::Stopping{});
    std::shared_ptr<PairOperations> ops = operations_();
    // The runner hands a failure back as a value, so finishStop still gets the record it returned
    // and can leave Stopping. Only then is the failure thrown on.
    PairRunner::Stopped stopped = co_await PairRunner::stop(*record, *ops);
    std::optional<std::string> message;
    if (stopped.failure) {
        message = parts_.connector.describe(stopped.failure);
    }
    pair.finishStop(stopped.record, message);
    if (stopped.failure) {
        parts_.shown.setNotice(StageCopy::oneLine(*message));
        std::rethrow_exception(stopped.failure);
    }
}

// --- Following a member --------------------------------------------------------------------------

bool PairControl::canSwitchPairDevice() const {
    // Takes a running pair and a selected device for which the record knows another member; with
    // something else on the stage there is nothing to switch to.
    const PairTool& pair = parts_.pair;
    std::optional<PairRecord> record = pair.record.get();
    return std::holds_alternative<PairTool::Running>(pair.phase.get()) && record &&
           record->other(parts_.shown.selectedID.get());
}

void PairControl::switchPairDevice() {
    std::optional<PairRecord> record = parts_.pair.record.get();
    if (!record) {
        return;
    }
    if (std::optional<std::string> other = record->other(parts_.shown.selectedID.get())) {
        followPairDevice(*other);
    }
}

// Brings one member to the stage and moves the member it replaces into a window of its own. Ids
// outside the pair, the device already selected and devices missing from the inventory are
// ignored.
void PairControl::followPairDevice(const std::string& id) {
    const PairTool& pair = parts_.pair;
    std::optional<PairRecord> record = pair.record.get();
    if (!std::holds_alternative<PairTool::Running>(pair.phase.get()) || !record ||
        (id != record->iOSID && id != record->androidID)) {
        return;
    }
    std::optional<std::string> previous = parts_.shown.selectedID.get();
    std::vector<DeviceTarget> rows = parts_.inventory.targets.get();
    auto followed =
        std::find_if(rows.begin(), rows.end(), [&](const DeviceTarget& row) { return row.id == id; });
    if (previous == id || followed == rows.end()) {
        return;
    }
    // Read before the window is brought back, while it still has a frame; the replaced member's
    // window is then moved to that place, so the two trade positions.
    std::optional<WindowFrame> frame =
        parts_.windows.presenter() ? parts_.windows.presenter()->frame(id) : std::nullopt;
    // A live device in its own window is brought back from there; otherwise it is selected like
    // any listed row.
    if (parts_.windows.poppedOut.get().ids.contains(id) && parts_.sessions.live().contains(id)) {
        parts_.windows.bringBack(id);
    } else {
        parts_.selection.select(*followed);
    }
    // The previous device gets a window only if it belongs to the pair, still has a live session
    // and isn't popped out already. A device from outside the pair is left alone.
    if (!previous || (*previous != record->iOSID && *previous != record->androidID) ||
        !parts_.sessions.live().contains(*previous) ||
        parts_.windows.poppedOut.get().ids.contains(*previous)) {
        return;
    }
    parts_.windows.openDeviceWindow(*previous);
    if (!frame) {
        placePairWindow(*previous);
    } else if (parts_.windows.presenter()) {
        // The desktop's y grows downwards, so a frame's origin is its top-left corner.
        parts_.windows.presenter()->move(*previous, WindowPoint{frame->x, frame->y});
    }
}

// Places the window twice, at once and again after windowSettle, when its size and position may
// have changed.
void PairControl::placePairWindow(const std::string& id) {
    if (parts_.windows.presenter()) {
        parts_.windows.presenter()->placeBeside(id, false);
    }
    startTask([this, id](std::stop_token stop) { return placeAgain(id, stop); }, "pair window");
}

boost::asio::awaitable<void> PairControl::placeAgain(std::string id, std::stop_token stop) {
    if (stop.stop_requested()) {
        co_return; // cancelled before it began, perhaps with this gone
    }
    // The copy keeps the flag readable after this object is destroyed. It must be taken before the
    // first suspension, while the object is known to exist.
    std::shared_ptr<bool> alive = alive_;
    try {
        co_await parts_.clock.sleep(windowSettle, stop);
    } catch (...) { }
    // The flag is tested first, because the presenter is reached through this object. However the
    // sleep ended, these tests decide whether to place.
    if (*alive && !stop.stop_requested() && parts_.windows.presenter()) {
        parts_.windows.presenter()->placeBeside(id, true);
    }
}

} // namespace obrisk

namespace obrisk {

// --- Usage ---------------------------------------------------------------------------------------

std::vector<PairMetrics::Source> PairControl::pairSources() const {
    std::vector<PairMetrics::Source> sources;
    std::vector<DeviceTarget> rows = parts_.inventory.targets.get();
    // Members that have left the inventory or aren't ready are skipped, so the result can hold two
    // sources, one or none.
    for (const PairMember& member : parts_.pair.members()) {
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const DeviceTarget& target) { return target.id == member.target.id; });
        if (row != rows.end() && row->availability.isReady()) {
            sources.push_back({member.platform, row->kind, row->deviceID});
        }
    }
    return sources;
}

// Identifies the set being sampled: device ids A and B give "iOS#A|android#B", and losing the
// emulator leaves "iOS#A".
std::string PairControl::sourcesKey() const {
    std::string key;
    for (const PairMetrics::Source& source : pairSources()) {
        key += (key.empty() ? "" : "|") +
               std::string(source.platform == PairPlatform::iOS ? "iOS" : "android") + "#" + source.deviceID;
    }
    return key;
}

std::string PairControl::lineText() const {
    return pairLineText(parts_.pair, metrics_.usage.get());
}

// Keeps at most one sampling run going while the pair is running, the stage is visible and the app
// isn't terminating. The observers hold this object's address, so the destructor drops them.
void PairControl::followLine() {
    auto check = [this](const auto&) {
        // No key means nothing should be sampled, which differs from the empty key of a running
        // pair without a ready member.
        std::optional<std::string> key;
        if (std::holds_alternative<PairTool::Running>(parts_.pair.phase.get()) &&
            parts_.shown.isStageVisible.get() && !parts_.teardown.isTerminating.get()) {
            key = sourcesKey();
        }
        // Inventory changes that leave the sources alone stop here, so an unrelated device
        // appearing doesn't restart the sampling.
        if (key == lineKey_) {
            return;
        }
        lineKey_ = key;
        lineSampling_.cancel();
        lineSampling_ = {};
        if (key) {
            // The run is given its sources once, at its start, which is why a changed key needs a
            // new run: when "iOS#A" grows to "iOS#A|android#B", the old one is cancelled and one
            // with both begins.
            lineSampling_ = MainTask::start(
                parts_.main.executor(),
                [this](std::stop_token stop) { return metrics_.run(pairSources(), sampleInterval, stop); },
                "pair line usage");
        }
    };
    PairTool& pair = parts_.pair;
    watches_.push_back(pair.phase.observe(check));
    watches_.push_back(pair.outcome.observe(check));
    watches_.push_back(parts_.inventory.targets.observe(check));
    watches_.push_back(parts_.shown.isStageVisible.observe(check));
    watches_.push_back(parts_.teardown.isTerminating.observe(check));
}

} // namespace obrisk
