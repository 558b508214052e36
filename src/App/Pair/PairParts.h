#pragma once

// What the iOS and Android pair works with: the pair tool that keeps its record and phase, the
// device rows and the fleet's work under way, the pane flags, the stage, the live sessions and
// their windows, their start, choice and teardown, the panel gates' performance count, and the
// main executor and clock its work runs by; and, for the pair's own control host, the control
// area's parts. The pair area takes this instead of the whole model.
//
//   PairControl pairs(PairParts::of(model));
//
// A bundle of references to parts that outlive it. Main thread only. Light header.

#include "App/Control/AgentParts.h"

namespace obrisk {

class Clock;
class DeviceWindowsModel;
class DevicesModel;
class FleetTool;
class InventoryModel;
class MainExecutor;
class ModelPanes;
class PairTool;
class PanelGates;
class SessionConnect;
class SessionSelection;
class SessionTeardown;
class SessionsModel;
class ShownDeviceModel;

struct PairParts {
    MainExecutor& main;
    Clock& clock;
    PairTool& pair;
    FleetTool& fleet;
    ModelPanes& panes;
    InventoryModel& inventory;
    PanelGates& gates;
    ShownDeviceModel& shown;
    SessionsModel& sessions;
    DeviceWindowsModel& windows;
    SessionTeardown& teardown;
    SessionConnect& connector;
    SessionSelection& selection;
    AgentParts agents;

    static PairParts of(DevicesModel& model);
};

} // namespace obrisk
