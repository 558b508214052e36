// The end of a stream, and bringing back a shown device whose stream ended: up to four tries with
// pauses, parked while it is missing or unusable, and tried afresh when it returns or the machine
// wakes.

#include "App/Model/Sessions/Reconnector.h"

#include "App/Model/BackgroundWork.h"
#include "App/Model/FleetActivity.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/SessionConnect.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/ShownStage.h"
#include "App/Model/SystemWake.h"
#include "Devices/Common/ConnectionLog.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/PlatformWords.h"

#include <fmt/format.h>

namespace obrisk {

namespace reconnectDetail {

Clock::Duration untilDue(Clock::TimePoint due, Clock::TimePoint now) {
    return due > now ? due - now : Clock::Duration::zero();
}

} // namespace reconnectDetail

Reconnector::Reconnector(Uses uses, ShownStage& stage, WakeSource wake)
    : uses_(uses), stage_(stage), wakeSource_(std::move(wake)) {
    if (!wakeSource_) {
        MainExecutor* executor = &uses_.main;
        wakeSource_ = [executor](std::function<void()> onWake) {
            return watchSystemWake([executor, onWake] { executor->post(onWake); });
        };
    }
}

Reconnector::~Reconnector() = default;

void Reconnector::streamEnded(const std::string& id, const std::string& reason) {
    uses_.connectionLog.record("ended", id, reason);
    SessionsModel& sessions = uses_.sessions;
    std::optional<SessionsModel::LiveSession> session = sessions.takeSession(id);
    if (!session) {
        return;
    }
    uses_.teardown.tearDown(std::move(*session), id);
    uses_.windows.showLost(id, reason);
    ShownStage& shown = stage_;
    if (shown.selected() == id) {
        shown.setPhase(ConnectionPhase::lost(reason));
        sessions.awaitReturn(id);
    }
    beginReconnect(id, reason);
}

void Reconnector::setReconnect(const std::string& id, const std::optional<SessionReconnect>& record) {
    records.update([&](std::map<std::string, SessionReconnect>& all) {
        if (record) {
            all[id] = *record;
        } else {
            all.erase(id);
        }
    });
}

std::optional<SessionReconnect> Reconnector::reconnectStatus(const std::optional<std::string>& id) const {
    if (!id) {
        return std::nullopt;
    }
    auto all = records.get();
    auto found = all.find(*id);
    if (found == all.end() || found->second.isParked) {
        return std::nullopt;
    }
    return found->second;
}

void Reconnector::beginReconnect(const std::string& id, const std::string& reason) {
    if (uses_.teardown.isEndingAll()) {
        return;
    }
    if (stage_.selected() != id && !uses_.windows.isPoppedOut(id)) {
        return;
    }
    if (records.get().contains(id)) {
        return;
    }
    uses_.connectionLog.record("reconnecting", id, reason);
    setReconnect(id, SessionReconnect::begin(uses_.inventory.deviceName(id), reason, uses_.clock.now()));
    if (uses_.inventory.isRefreshing()) {
        scheduleReconnectDrive(Clock::Duration::zero());
    }
}

void Reconnector::stopReconnecting(const std::string& id) {
    setReconnect(id, std::nullopt);
}

void Reconnector::stopReconnectingByPerson(const std::string& id) {
    auto all = records.get();
    auto found = all.find(id);
    if (found == all.end()) {
        return;
    }
    SessionReconnect record = found->second;
    setReconnect(id, std::nullopt);
    uses_.sessions.cancelConnecting(id);
    uses_.windows.showLost(id, record.reason);
    ShownStage& shown = stage_;
    if (shown.selected() == id && !shown.currentPhase().is(ConnectionPhase::Kind::live)) {
        uses_.sessions.clearAwaitingReturn();
        shown.setPhase(ConnectionPhase::lost(record.reason));
    }
}

SessionReconnect::Presence Reconnector::presence(const std::string& id) const {
    auto row = uses_.inventory.target(id);
    if (!row) {
        return SessionReconnect::Presence::absent();
    }
    if (row->unsupportedControlReason()) {
        return SessionReconnect::Presence::unusable(std::nullopt);
    }
    switch (row->availability.kind) {
    case DeviceAvailability::Kind::ready:
        return SessionReconnect::Presence::present();
    case DeviceAvailability::Kind::stopped:
        return SessionReconnect::Presence::unusable(std::nullopt);
    case DeviceAvailability::Kind::blocked:
        return SessionReconnect::Presence::unusable(row->availability.reason);
    }
    return SessionReconnect::Presence::absent();
}

void Reconnector::driveReconnects() {
    if (uses_.teardown.isEndingAll()) {
        return;
    }
    auto now = uses_.clock.now();
    std::vector<std::string> ids;
    for (const auto& entry : records.get()) {
        ids.push_back(entry.first);
    }
    for (const std::string& id : ids) {
        auto all = records.get();
        auto found = all.find(id);
        if (found == all.end()) {
            continue;
        }
        if (uses_.sessions.live().contains(id) ||
            (stage_.selected() != id && !uses_.windows.isPoppedOut(id))) {
            setReconnect(id, std::nullopt);
            continue;
        }
        if (uses_.fleet.activity(id)) {
            continue;
        }
        SessionReconnect record = found->second;
        SessionReconnect::Step step = record.next(now, presence(id));
        if (step.kind == SessionReconnect::Step::Kind::giveUp) {
            finishReconnect(id, step.message.value_or(""));
            continue;
        }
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
            if (!record.isAttempting && !record.isParked && !record.absentSince) {
                auto delay = reconnectDetail::untilDue(record.due, now);
                if (delay > Clock::Duration::zero() && uses_.inventory.isRefreshing()) {
                    scheduleReconnectDrive(delay);
                }
            }
            break;
        }
    }
}

void Reconnector::cancelTimers() {
    for (MainTask& timer : std::exchange(reconnectTimers_, {})) {
        timer.cancel();
    }
}

bool Reconnector::isBusy() const {
    return std::any_of(reconnectAttempts_.begin(), reconnectAttempts_.end(),
                       [](const auto& entry) { return !entry.second.isFinished(); });
}

void Reconnector::scheduleReconnectDrive(Clock::Duration after) {
    std::erase_if(reconnectTimers_, [](const MainTask& timer) { return timer.isFinished(); });
    reconnectTimers_.push_back(MainTask::start(
        uses_.main.executor(),
        [this, after](std::stop_token stop) { return reconnectDriveAfter(after, stop); }, "reconnect timer"));
}

boost::asio::awaitable<void> Reconnector::reconnectDriveAfter(Clock::Duration after, std::stop_token stop) {
    if (after > Clock::Duration::zero()) {
        try {
            co_await uses_.clock.sleep(after, stop);
        } catch (const Cancelled&) {
            co_return;
        }
    }
    if (!stop.stop_requested()) {
        driveReconnects();
    }
}

void Reconnector::startAttempt(const std::string& id, int attempt) {
    auto row = uses_.inventory.target(id);
    if (!row) {
        return;
    }
    uses_.connectionLog.record(fmt::format("reconnect {}", attempt), id, "Connecting again");
    uses_.sessions.forgetConnectFailure(id);
    ShownStage& shown = stage_;
    if (shown.selected() == id && !uses_.windows.isPoppedOut(id)) {
        shown.dropShownSurface();
        shown.setPhase(ConnectionPhase::connecting());
    }
    DeviceTarget target = *row;
    reconnectAttempts_[id] = MainTask::start(
        uses_.main.executor(), [this, target](std::stop_token stop) { return attemptBody(target, stop); },
        "reconnect " + id);
}

boost::asio::awaitable<void> Reconnector::attemptBody(DeviceTarget target, std::stop_token stop) {
    const std::string id = target.id;
    SessionTeardown& teardown = uses_.teardown;
    SessionsModel& sessions = uses_.sessions;
    if (MainTask running = teardown.teardownTask(id)) {
        co_await running.finished();
    }
    if (teardown.isRetained(id)) {
        sessions.noteConnectFailure(id,
                                    ConnectFailure{std::string(SessionsModel::lastSessionMessage), false});
    } else {
        auto all = records.get();
        auto found = all.find(id);
        if (found != all.end() && found->second.isAttempting && !sessions.live().contains(id)) {
            MainTask connection = uses_.connector.startConnect(target);
            co_await connection.finished();
        }
    }
    if (auto entry = reconnectAttempts_.find(id);
        entry != reconnectAttempts_.end() && entry->second.owns(stop)) {
        reconnectAttempts_.erase(entry);
    }
    attemptEnded(id);
}

void Reconnector::attemptEnded(const std::string& id) {
    auto all = records.get();
    auto found = all.find(id);
    if (found == all.end() || !found->second.isAttempting) {
        return;
    }
    SessionReconnect record = found->second;
    SessionsModel& sessions = uses_.sessions;
    if (sessions.live().contains(id)) {
        uses_.connectionLog.record("reconnected", id,
                                   fmt::format("Live again after try {}", record.attempts));
        setReconnect(id, std::nullopt);
        return;
    }
    ConnectFailure failure{"The device didn't start streaming.", true};
    if (auto recorded = sessions.connectFailures().find(id); recorded != sessions.connectFailures().end()) {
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
    auto now = uses_.clock.now();
    record.due = now + SessionReconnect::delays[static_cast<std::size_t>(record.attempts)];
    setReconnect(id, record);
    ShownStage& shown = stage_;
    if (shown.selected() == id && !shown.currentPhase().is(ConnectionPhase::Kind::live)) {
        shown.setPhase(ConnectionPhase::lost(record.reason));
    }
    if (!record.isParked && !record.absentSince && uses_.inventory.isRefreshing()) {
        scheduleReconnectDrive(reconnectDetail::untilDue(record.due, now));
    }
}

void Reconnector::showLost(const std::string& id, const std::string& message) {
    uses_.windows.showLost(id, message);
    ShownStage& shown = stage_;
    if (shown.selected() == id && !shown.currentPhase().is(ConnectionPhase::Kind::live)) {
        shown.setPhase(ConnectionPhase::lost(message));
    }
}

void Reconnector::finishReconnect(const std::string& id, const std::string& message) {
    uses_.connectionLog.record("reconnect ended", id, oneLine(message));
    setReconnect(id, std::nullopt);
    uses_.windows.showLost(id, message);
    ShownStage& shown = stage_;
    if (shown.selected() == id && !shown.currentPhase().is(ConnectionPhase::Kind::live)) {
        uses_.sessions.clearAwaitingReturn();
        shown.forgetSurface();
        shown.setPhase(ConnectionPhase::failed(message));
    }
}

void Reconnector::watchForWake() {
    if (watchingWake_ || !wakeSource_) {
        return;
    }
    watchingWake_ = true;
    wakeWatch_ = wakeSource_([this] { didWake(); });
}

void Reconnector::didWake() {
    if (uses_.teardown.isEndingAll()) {
        return;
    }
    // The device of this line is the computer itself, by the name the app gives it everywhere.
    uses_.connectionLog.record("wake", std::string(PlatformWords::ThisComputer),
                               "Checking devices after sleep");
    uses_.inventory.forgetMissing();
    auto now = uses_.clock.now();
    records.update([&](std::map<std::string, SessionReconnect>& all) {
        for (auto& [id, record] : all) {
            record.absentSince.reset();
            if (record.parkedAbsent) {
                record.isParked = false;
                record.parkedAbsent = false;
            }
            if (!record.isAttempting && !record.isParked) {
                record.attempts = 0;
                record.due = now;
            }
        }
    });
    InventoryModel* inventory = &uses_.inventory;
    if (!inventory->isRefreshing()) {
        driveReconnects();
        return;
    }
    uses_.background.start([inventory](std::stop_token) { return inventory->refresh(); },
                           "refresh after wake");
}

} // namespace obrisk
