#pragma once

// A live simulator whose input another program holds: which simulators are taken over, taking the
// input back (clear the simulator's takeover flag, restart its input service, which closes its
// apps, and connect it again) and asking once more whether the other program has let go.
//
//   model.takeBack().takeBackSimulatorInput(std::nullopt);   // the selected simulator's
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Model/ModelField.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/MainTask.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace obrisk {

class DeviceWindowsModel;
class InventoryModel;
class MainExecutor;
class SessionConnect;
class SessionSelection;
class SessionTeardown;
class SessionsModel;
class Tools;

class ShownStage;

class InputTakeBack {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        InventoryModel& inventory;
        SessionsModel& sessions;
        MainExecutor& main;
        SessionTeardown& teardown;
        const Tools& tools;
        DeviceWindowsModel& windows;
        SessionConnect& connector;
        SessionSelection& selection;
    };

    InputTakeBack(Uses uses, ShownStage& stage) : uses_(uses), stage_(stage) { }

    ModelField<std::set<std::string>, InputTakeBack>
        inputTakeovers; // simulators whose input another program holds
    // The selected device's input is taken over.
    bool simulatorInputTakenOver() const;
    // Another program took over (or gave back) a live simulator's input.
    void noteInputTakeover(bool takenOver, const std::string& id);
    // The device's session ended: its takeover goes with it.
    void forgetTakeover(const std::string& id);
    // "Take Back": clears the simulator's takeover flag, restarts its input service (which closes
    // its apps) and connects it again; for the selected device when no id is given. One take-back
    // per device at a time; returns at once.
    void takeBackSimulatorInput(std::optional<std::string> id);
    // "Check Again": a fresh read of the takeover flag; the answer arrives through noteInputTakeover.
    void recheckSimulatorInput(std::optional<std::string> id);
    // The device's take-back under way (a teardown waits for it); empty without one.
    MainTask resetTask(const std::string& id) const;
    bool isBusy() const;

private:
    boost::asio::awaitable<void> takeBackBody(DeviceTarget target, bool wasPoppedOut);
    // The two simulator commands of a take-back; the first failure, or none.
    boost::asio::awaitable<std::exception_ptr> restartInputService(DeviceTarget target);

    Uses uses_;
    ShownStage& stage_;
    std::map<std::string, MainTask> inputResets_;
};

} // namespace obrisk
