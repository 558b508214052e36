#pragma once

// The person's choice of a device and of letting it go: selecting a device shows its live session,
// or starts its one connect task, or says on the stage why it cannot be shown; the person's
// Disconnect ends the shown device's session.
//
//   model.selection().select(row);            // shows the device, connecting it first if needed
//   model.selection().disconnectSelected();   // returns at once; the teardown follows
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "Devices/Contract/DeviceTarget.h"

#include <boost/asio/awaitable.hpp>

#include <stop_token>
#include <string>

namespace obrisk {

class BackgroundWork;
class ConnectionLog;
class DeviceWindowsModel;
class FleetActivity;
class InventoryModel;
class MainExecutor;
class Reconnector;
class SessionConnect;
class SessionTeardown;
class SessionsModel;
class Settings;
class ShownStage;

class SessionSelection {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        BackgroundWork& background;
        InventoryModel& inventory;
        MainExecutor& main;
        FleetActivity& fleet;
        Settings& settings;
        ConnectionLog& connectionLog;
        SessionsModel& sessions;
        DeviceWindowsModel& windows;
        SessionTeardown& teardown;
        SessionConnect& connector;
        Reconnector& reconnector;
    };

    SessionSelection(Uses uses, ShownStage& stage) : uses_(uses), stage_(stage) { }

    // The person (or the app) picks a device: shows its session, or starts one connect task.
    void select(const DeviceTarget& target);
    // The person's Disconnect of the shown device; returns at once.
    void disconnectSelected();

private:
    boost::asio::awaitable<void> selectTask(DeviceTarget target, std::stop_token stop);
    void disconnectTask(std::string id);

    Uses uses_;
    ShownStage& stage_;
};

} // namespace obrisk
