#pragma once

// Stand-ins around the simulator accessibility worker for tests and benchmarks: screens as the
// accessibility service would report them, a worker host that maps a few fixed UDIDs to simulators
// in known states, and the program `sim-ax-standin`, which is
// the worker (run with "--simulator-accessibility-worker" and one of the UDIDs below) or a
// misbehaving worker (run with "--script" and a name).

#include "Devices/Simulator/Accessibility/SimAccessibilityModelService.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityProcess.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityWorker.h"

#include <cstdint>
#include <memory>
#include <string>

namespace obrisk::standin {

// A booted simulator on an older runtime showing a small notes app; SpringBoard (pid 42) holds an
// alert with two buttons.
inline constexpr const char* notesUDID = "5A5A0001-0000-4000-8000-000000000001";
// A simulator that is shut down.
inline constexpr const char* shutDownUDID = "5A5A0002-0000-4000-8000-000000000002";
// A booted simulator on a newer runtime ("27.0"), prepared through the automation bootstrap (the
// device turns accessibility on itself).
inline constexpr const char* modernUDID = "5A5A0003-0000-4000-8000-000000000003";
// A booted simulator showing a list screen of 1,000 elements.
inline constexpr const char* thousandUDID = "5A5A0004-0000-4000-8000-000000000004";
inline constexpr std::int32_t springBoardPid = 42;
inline constexpr std::int32_t notesPid = 500;

SimAXModel notesModel();
// An application whose list holds rows of a cell with a label and a value: 1 + 1 + 3 × rows elements.
SimAXModel listModel(std::size_t rows);

// Serves the fixed UDIDs above; any other UDID is a simulator that no longer exists.
class StandInHost final : public SimAccessibilityWorkerHost {
public:
    explicit StandInHost(Clock& clock = Clock::live());
    SimAccessibilityDeviceView device(const std::string& udid) override;
    std::shared_ptr<SimAccessibilityChannel> channel(const SimAccessibilityDeviceView& device) override;
    void bootstrap(const SimAccessibilityDeviceView& device, Clock::Duration within) override;

private:
    Clock& clock_;
};

// How the app's worker entry (the program `sim-ax-worker`) is started on a device of a testbed device
// set: with the set and the developer folder in its environment, as the app's worker inherits them.
SimAccessibilityProcess::Command testbedWorker(const std::string& program, const std::string& deviceSet,
                                               const std::string& developerFolder, const std::string& udid);

// The misbehaving workers of `sim-ax-standin --script <name> [<marker>]`; returns the process's exit
// status. With a marker path, the file is created once the first query has been read.
int runScript(const std::string& name, const std::string& marker = {});

} // namespace obrisk::standin
