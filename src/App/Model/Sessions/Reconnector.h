#pragma once

// The end of a stream, and bringing back a device whose stream ended while it was shown (on the
// stage or in its own window): up to four tries with pauses, parked while the device is missing or
// unusable, and tried afresh when it returns or the machine wakes. Each device's record is a
// SessionReconnect.
//
//   model.reconnector().streamEnded("sim:1", "The simulator shut down.");
//   std::optional<SessionReconnect> record = model.reconnector().reconnectStatus("sim:1");
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Model/ModelField.h"
#include "App/Model/SessionReconnect.h"
#include "App/Model/SessionServices.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/Clock.h"
#include "Runtime/MainTask.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class BackgroundWork;
class Clock;
class ConnectionLog;
class DeviceWindowsModel;
class FleetActivity;
class InventoryModel;
class MainExecutor;
class SessionConnect;
class SessionTeardown;
class SessionsModel;

class ShownStage;

class Reconnector {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        BackgroundWork& background;
        Clock& clock;
        InventoryModel& inventory;
        SessionsModel& sessions;
        MainExecutor& main;
        FleetActivity& fleet;
        SessionTeardown& teardown;
        DeviceWindowsModel& windows;
        ConnectionLog& connectionLog;
        SessionConnect& connector;
    };

    // `wake` tells of the machine's wakes (none: the system's suspend and resume).
    Reconnector(Uses uses, ShownStage& stage, WakeSource wake);
    ~Reconnector();
    Reconnector(const Reconnector&) = delete;
    Reconnector& operator=(const Reconnector&) = delete;

    // A stream ended without being asked to: the session goes, its teardown starts and a shown
    // device is reconnected.
    void streamEnded(const std::string& id, const std::string& reason);

    ModelField<std::map<std::string, SessionReconnect>, Reconnector> records;
    // The device's record while it is not parked.
    std::optional<SessionReconnect> reconnectStatus(const std::optional<std::string>& id) const;
    void beginReconnect(const std::string& id, const std::string& reason);
    void stopReconnecting(const std::string& id);
    void stopReconnectingByPerson(const std::string& id);
    // Takes each record's next step: a try, a pause, parking, or giving up.
    void driveReconnects();
    // Forgets every record (Disconnect All and quitting).
    void clear() { records.set({}); }
    // Cancels the timers of the schedule (quitting, or the model going).
    void cancelTimers();
    bool isBusy() const;

    void watchForWake();
    void stopWatchingWake() { wakeWatch_.reset(); }
    void didWake();

private:
    SessionReconnect::Presence presence(const std::string& id) const;
    void setReconnect(const std::string& id, const std::optional<SessionReconnect>& record);
    void startAttempt(const std::string& id, int attempt);
    boost::asio::awaitable<void> attemptBody(DeviceTarget target, std::stop_token stop);
    void attemptEnded(const std::string& id);
    // The shown device's stage or window says why it is not back.
    void showLost(const std::string& id, const std::string& message);
    void finishReconnect(const std::string& id, const std::string& message);
    void scheduleReconnectDrive(Clock::Duration after);
    boost::asio::awaitable<void> reconnectDriveAfter(Clock::Duration after, std::stop_token stop);

    Uses uses_;
    ShownStage& stage_;
    std::map<std::string, MainTask> reconnectAttempts_;
    // Timers of the reconnect schedule; cancelled when the model goes.
    std::vector<MainTask> reconnectTimers_;
    WakeSource wakeSource_;
    Subscription wakeWatch_;
    bool watchingWake_ = false;
};

} // namespace obrisk
