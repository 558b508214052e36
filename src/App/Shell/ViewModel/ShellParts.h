#pragma once

// What the shell's view of the app model works with: the model's parts its areas read and drive
// (the rows, the stage, the sessions and their windows, start, choice, teardown, reconnects and
// take-backs, the gate and the commands on the shown device, capture, installs, problem reports),
// the tools it shows (fleet, pair, inspector), the pane flags, the live status, the reservation
// store, and the main executor and clock its work runs by; and what the Studio it drives reads.
// The shell's view model takes this instead of the whole model.
//
//   DevicesShellModel shellModel(ShellParts::of(devices), screens);
//
// A bundle of references to parts that outlive it. Main thread only. Light header.

#include "App/Studio/StudioParts.h"

namespace obrisk {

class CaptureModel;
class Clock;
class DeviceCommands;
class DeviceGate;
class DeviceOwnership;
class DeviceWindowsModel;
class DevicesModel;
class FeedbackModel;
class FleetTool;
class InputTakeBack;
class InspectorHooks;
class InstallModel;
class InventoryModel;
class LiveStatus;
class MainExecutor;
class ModelPanes;
class PairTool;
class Reconnector;
class SessionConnect;
class SessionSelection;
class SessionTeardown;
class SessionsModel;
class ShownDeviceModel;

struct ShellParts {
    MainExecutor& main;
    Clock& clock;
    ModelPanes& panes;
    LiveStatus& liveStatus;
    // Where live devices are claimed.
    DeviceOwnership& ownership;
    FleetTool& fleet;
    PairTool& pair;
    InspectorHooks& inspector;
    InventoryModel& inventory;
    ShownDeviceModel& shown;
    SessionsModel& sessions;
    DeviceWindowsModel& windows;
    SessionTeardown& teardown;
    SessionConnect& connector;
    Reconnector& reconnector;
    SessionSelection& selection;
    InputTakeBack& takeBack;
    DeviceGate& gate;
    DeviceCommands& commands;
    CaptureModel& capture;
    InstallModel& install;
    FeedbackModel& feedback;
    StudioParts studio;

    static ShellParts of(DevicesModel& model);
};

} // namespace obrisk
