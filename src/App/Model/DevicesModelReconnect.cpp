// Bringing back a shown device whose stream ended: up to four tries with pauses, parked while it
// is missing or unusable, and tried afresh when it returns or the machine wakes.

#include "App/Model/DevicesModel.h"
#include "Devices/Common/ErrorText.h"

#include "App/Model/FleetTool.h"
#include "Devices/Common/ConnectionLog.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"

#include <fmt/format.h>

namespace obrisk {

namespace reconnectDetail {

// Clamps at zero so an overdue try runs at once: due at 5 s with now at 8 s gives 0, not -3 s.
Clock::Duration untilDue(Clock::TimePoint due, Clock::TimePoint now) {
    return due > now ? due - now : Clock::Duration::zero();
}

} // namespace reconnectDetail

// Accepts either the row's id or its deviceID, and falls back to the given id when no row matches,
// so the result can still be shown.
std::string DevicesModel::deviceName(const std::string& id) const {
    for (auto& row : targets.get()) {
        if (row.id == id || row.deviceID == id) {
            return row.name;
        }
    }
    return id;
}

// The one-record write: a value inserts or replaces, nullopt erases, and erasing an id without a
// record does nothing.
void DevicesModel::setReconnect(const std::string& id, const std::optional<SessionReconnect>& record) {
    reconnects.update([&](std::map<std::string, SessionReconnect>& records) {
        if (record) {
            records[id] = *record;
        } else {
            records.erase(id);
        }
    });
}

// A parked record is reported as no reconnect at all, since nothing is being tried while it waits
// for the device.
std::optional<SessionReconnect> DevicesModel::reconnectStatus(const std::optional<std::string>& id) const {
    if (!id) {
        return std::nullopt;
    }
    auto records = reconnects.get();
    auto found = records.find(*id);
    if (found == records.end() || found->second.isParked) {
        return std::nullopt;
    }
    return found->second;
}

void DevicesModel::beginReconnect(const std::string& id, const std::string& reason) {
    if (isTerminating.get() || isDisconnectingAll.get()) {
        return;
    }
    // Only a device that is selected or has its own window is brought back; a warm session in the
    // background just ends.
    if (selectedID.get() != id && !poppedOut.get().ids.contains(id)) {
        return;
    }
    // An existing record keeps its count of tries and its due time; starting over here would let a
    // repeatedly failing device be tried without limit.
    if (reconnects.get().contains(id)) {
        return;
    }
    connectionLog_->record("reconnecting", id, reason);
    setReconnect(id, SessionReconnect::begin(deviceName(id), reason, clock_.now()));
    // Timers are set only while refreshTask_ exists. Otherwise the record waits until
    // driveReconnects is called some other way.
    if (refreshTask_) {
        scheduleReconnectDrive(Clock::Duration::zero());
    }
}

void DevicesModel::stopReconnecting(const std::string& id) {
    setReconnect(id, std::nullopt);
}

// Unlike stopReconnecting, this also cancels a running connect and puts the original reason for
// the loss back on show. The record goes first, so an attempt that finishes afterwards finds none
// in attemptEnded and reports nothing.
void DevicesModel::stopReconnectingByPerson(const std::string& id) {
    auto records = reconnects.get();
    auto found = records.find(id);
    if (found == records.end()) {
        return;
    }
    SessionReconnect record = found->second;
    setReconnect(id, std::nullopt);
    if (auto running = connecting_.find(id); running != connecting_.end()) {
        running->second.cancel();
    }
    if (poppedOut.get().ids.contains(id)) {
        PoppedOut windows = poppedOut.get();
        windows.lost[id] = record.reason;
        setPoppedOut(std::move(windows));
    }
    if (selectedID.get() == id && !phase.get().is(ConnectionPhase::Kind::live)) {
        awaitingReturn_.reset();
        setPhase(ConnectionPhase::lost(record.reason));
    }
}

SessionReconnect::Presence DevicesModel::presence(const std::string& id) const {
    auto row = target(id);
    if (!row) {
        return SessionReconnect::Presence::absent();
    }
    // Checked before availability: a device that can't be controlled is unusable even when its row
    // says ready.
    if (row->unsupportedControlReason()) {
        return SessionReconnect::Presence::unusable(std::nullopt);
    }
    switch (row->availability.kind) {
    case DeviceAvailability::Kind::ready:
        return SessionReconnect::Presence::present();
    case DeviceAvailability::Kind::stopped:
        return SessionReconnect::Presence::unusable(std::nullopt);
    case DeviceAvailability::Kind::blocked:
        // Only a blocked device carries its reason along; the other unusable cases have no message
        // of their own.
        return SessionReconnect::Presence::unusable(row->availability.reason);
    }
    return SessionReconnect::Presence::absent();
}

// Moves every reconnect record one step on, from the current time and the device's presence.
// Timers, a wake and other callers may run it at any moment, so it decides from the stored records
// and not from who called it.
void DevicesModel::driveReconnects() {
    if (isTerminating.get() || isDisconnectingAll.get()) {
        return;
    }
    auto now = clock_.now();
    // The ids are collected first because the steps below add to, change and erase from the
    // records while the loop runs.
    std::vector<std::string> ids;
    for (const auto& entry : reconnects.get()) {
        ids.push_back(entry.first);
    }
    for (const std::string& id : ids) {
        // Read again for each id, as handling an earlier one may have changed the records.
        auto records = reconnects.get();
        auto found = records.find(id);
        if (found == records.end()) {
            continue;
        }
        // The record has lost its purpose: either the device is live again, or nobody is looking
        // at it any more.
        if (sessions_.contains(id) || (selectedID.get() != id && !poppedOut.get().ids.contains(id))) {
            setReconnect(id, std::nullopt);
            continue;
        }
        // While the fleet is working on this device its record is left untouched, so no try is
        // spent; a later drive picks it up.
        if (fleet_->activity(id)) {
            continue;
        }
        SessionReconnect record = found->second;
        SessionReconnect::Step step = record.next(now, presence(id));
        // Handled before the record is written back, because finishReconnect removes it and a
        // later write would bring it back.
        if (step.kind == SessionReconnect::Step::Kind::giveUp) {
            finishReconnect(id, step.message.value_or(""));
            continue;
        }
        // next() worked on a copy. Its result must be stored before startAttempt, since
        // attemptBody connects only if the stored record says isAttempting.
        setReconnect(id, record);
        switch (step.kind) {
        case SessionReconnect::Step::Kind::attempt:
            startAttempt(id, step.attempt);
            break;
        case SessionReconnect::Step::Kind::park:
            if (step.message) {
                showLost(id, *step.message);
            }
            break;
        default:
            // The record is simply waiting for its next try, so a timer is set for the time left.
            // One that is being tried, parked or absent is not waiting for a time and gets none.
            if (!record.isAttempting && !record.isParked && !record.absentSince) {
                auto delay = reconnectDetail::untilDue(record.due, now);
                if (delay > Clock::Duration::zero() && refreshTask_) {
                    scheduleReconnectDrive(delay);
                }
            }
            break;
        }
    }
}

// Finished timers are dropped on each call so the list doesn't grow. Several may be pending at
// once; each runs driveReconnects over all records, not just for the device that asked for it.
void DevicesModel::scheduleReconnectDrive(Clock::Duration after) {
    std::erase_if(reconnectTimers_, [](const MainTask& timer) { return timer.isFinished(); });
    reconnectTimers_.push_back(MainTask::start(
        main_.executor(), [this, after](std::stop_token stop) { return reconnectDriveAfter(after, stop); },
        "reconnect timer"));
}

boost::asio::awaitable<void> DevicesModel::reconnectDriveAfter(Clock::Duration after, std::stop_token stop) {
    if (after > Clock::Duration::zero()) {
        try {
            co_await clock_.sleep(after, stop);
        } catch (const Cancelled&) {
            co_return;
        }
    }
    // A zero delay never enters the sleep, so a stop request has to be looked for here as well.
    if (!stop.stop_requested()) {
        driveReconnects();
    }
}

void DevicesModel::startAttempt(const std::string& id, int attempt) {
    auto row = target(id);
    if (!row) {
        return;
    }
    connectionLog_->record(fmt::format("reconnect {}", attempt), id, "Connecting again");
    // Clears the failure of an earlier try, which attemptEnded would otherwise take for the result
    // of this one.
    connectFailures_.erase(id);
    // The stage changes only if it is where the device is shown; one with its own window leaves
    // the stage alone.
    if (selectedID.get() == id && !poppedOut.get().ids.contains(id)) {
        dropShownSurface();
        setPhase(ConnectionPhase::connecting());
    }
    DeviceTarget target = *row;
    reconnectAttempts_[id] = MainTask::start(
        main_.executor(), [this, target](std::stop_token stop) { return attemptBody(target, stop); },
        "reconnect " + id);
}

// Runs one try from start to end: waits for the old session's teardown, connects, then lets
// attemptEnded judge the result by whether a session exists.
boost::asio::awaitable<void> DevicesModel::attemptBody(DeviceTarget target, std::stop_token stop) {
    const std::string id = target.id;
    if (auto running = teardowns_.find(id); running != teardowns_.end()) {
        // The handle is copied because the map entry may be gone by the time the wait is over.
        MainTask teardown = running->second;
        co_await teardown.finished();
    }
    // The last session's close is still unconfirmed. The failure is recorded as not retryable, so
    // attemptEnded ends the reconnect instead of planning another try.
    if (retainedTeardowns_.contains(id)) {
        connectFailures_[id] = ConnectFailure{std::string(lastSessionMessage), false};
    } else {
        // The wait above gave other code a chance to run: the person may have stopped the
        // reconnect, or the device may already be live. Both are checked again before connecting.
        auto records = reconnects.get();
        auto found = records.find(id);
        if (found != records.end() && found->second.isAttempting && !sessions_.contains(id)) {
            MainTask connection = startConnect(target);
            co_await connection.finished();
        }
    }
    // A newer try may have taken the entry for this id meanwhile; owns(stop) makes sure a task
    // erases only its own.
    if (auto entry = reconnectAttempts_.find(id);
        entry != reconnectAttempts_.end() && entry->second.owns(stop)) {
        reconnectAttempts_.erase(entry);
    }
    attemptEnded(id);
}

// Turns the end of a try into one of three results: live again, given up, or another try later.
// Nothing happens if the record was removed or is no longer marked as attempting.
void DevicesModel::attemptEnded(const std::string& id) {
    auto records = reconnects.get();
    auto found = records.find(id);
    if (found == records.end() || !found->second.isAttempting) {
        return;
    }
    SessionReconnect record = found->second;
    if (sessions_.contains(id)) {
        connectionLog_->record("reconnected", id, fmt::format("Live again after try {}", record.attempts));
        setReconnect(id, std::nullopt);
        return;
    }
    // Stands in when the connect ended without a session and without recording why; it counts as
    // retryable.
    ConnectFailure failure{"The device didn't start streaming.", true};
    if (auto recorded = connectFailures_.find(id); recorded != connectFailures_.end()) {
        failure = recorded->second;
    }
    record.isAttempting = false;
    record.lastFailure = failure.message;
    if (!failure.retryable) {
        finishReconnect(id, failure.message);
        return;
    }
    if (record.attempts >= SessionReconnect::maximumAttempts) {
        finishReconnect(id,
                        fmt::format("Couldn't reconnect\n{} didn't reconnect after {} tries. {}", record.name,
                                    SessionReconnect::maximumAttempts, oneLine(failure.message)));
        return;
    }
    auto now = clock_.now();
    // The number of tries made picks the pause, so after try 1 it is delays[1]. The check above
    // has already returned at maximumAttempts, which keeps the index below that number.
    record.due = now + SessionReconnect::delays[static_cast<std::size_t>(record.attempts)];
    setReconnect(id, record);
    // startAttempt had set the stage to connecting; between tries it goes back to the original
    // reason for the loss.
    if (selectedID.get() == id && !phase.get().is(ConnectionPhase::Kind::live)) {
        setPhase(ConnectionPhase::lost(record.reason));
    }
    if (!record.isParked && !record.absentSince && refreshTask_) {
        scheduleReconnectDrive(reconnectDetail::untilDue(record.due, now));
    }
}

// Shows the message wherever the device is visible, its window and the stage, while the reconnect
// record stays. A stage that is already live is not overwritten.
void DevicesModel::showLost(const std::string& id, const std::string& message) {
    if (poppedOut.get().ids.contains(id)) {
        PoppedOut windows = poppedOut.get();
        windows.lost[id] = message;
        setPoppedOut(std::move(windows));
    }
    if (selectedID.get() == id && !phase.get().is(ConnectionPhase::Kind::live)) {
        setPhase(ConnectionPhase::lost(message));
    }
}

// Ends the reconnect for good. In contrast to showLost, the record is removed, the device is no
// longer awaited, and the stage goes to failed rather than lost.
void DevicesModel::finishReconnect(const std::string& id, const std::string& message) {
    connectionLog_->record("reconnect ended", id, oneLine(message));
    setReconnect(id, std::nullopt);
    if (poppedOut.get().ids.contains(id)) {
        PoppedOut windows = poppedOut.get();
        windows.lost[id] = message;
        setPoppedOut(std::move(windows));
    }
    if (selectedID.get() == id && !phase.get().is(ConnectionPhase::Kind::live)) {
        awaitingReturn_.reset();
        currentSurface_.reset();
        setPhase(ConnectionPhase::failed(message));
    }
}

// Joins a connect already running for this id, so two never compete for the same device; the
// caller can await the returned task in either case.
MainTask DevicesModel::startConnect(const DeviceTarget& target) {
    if (auto running = connecting_.find(target.id); running != connecting_.end()) {
        return running->second;
    }
    MainTask task = MainTask::start(
        main_.executor(), [this, target](std::stop_token stop) { return connectTask(target, stop); },
        "connect " + target.id);
    connecting_[target.id] = task;
    return task;
}

boost::asio::awaitable<void> DevicesModel::connectTask(DeviceTarget target, std::stop_token stop) {
    co_await connect(target, stop);
    // Erases the entry only if it is still this task's own, since another may have been stored
    // under the same id.
    if (auto entry = connecting_.find(target.id); entry != connecting_.end() && entry->second.owns(stop)) {
        connecting_.erase(entry);
    }
}

void DevicesModel::rehostDeviceWindow(const std::string& id, const std::shared_ptr<DeviceSurface>& surface) {
    PoppedOut windows = poppedOut.get();
    if (!windows.ids.contains(id)) {
        return;
    }
    // The lost mark is removed before the new surface is handed over, so the window no longer
    // counts as lost when its picture is replaced.
    windows.lost.erase(id);
    setPoppedOut(std::move(windows));
    if (deviceWindows) {
        deviceWindows->replace(id, surface);
    }
}

// Registers once: watchingWake_ makes repeated calls do nothing, and without a wakeSource_ there
// is nothing to watch.
void DevicesModel::watchForWake() {
    if (watchingWake_ || !wakeSource_) {
        return;
    }
    watchingWake_ = true;
    wakeWatch_ = wakeSource_([this] { didWake(); });
}

void DevicesModel::didWake() {
    if (isTerminating.get() || isDisconnectingAll.get()) {
        return;
    }
    connectionLog_->record("wake", "machine", "Checking devices after sleep");
    // Absence noted before the sleep says nothing about now, so devices get a fresh chance to be
    // seen.
    missingOnce_.clear();
    auto now = clock_.now();
    reconnects.update([&](std::map<std::string, SessionReconnect>& records) {
        for (auto& [id, record] : records) {
            record.absentSince.reset();
            // Only records parked for absence are released. One parked because its device is
            // unusable stays parked until its presence changes.
            if (record.parkedAbsent) {
                record.isParked = false;
                record.parkedAbsent = false;
            }
            // Waiting records get their full number of tries again, due at once. A try already
            // running keeps its count and is left to end by itself.
            if (!record.isAttempting && !record.isParked) {
                record.attempts = 0;
                record.due = now;
            }
        }
    });
    // Without refreshTask_ the records are driven directly; otherwise a refresh is started to look
    // at the devices again.
    if (!refreshTask_) {
        driveReconnects();
        return;
    }
    startBackground([this](std::stop_token) { return refresh(); }, "refresh after wake");
}

} // namespace obrisk
