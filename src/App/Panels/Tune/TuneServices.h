#pragma once

// What the Tune pane's sections reach besides the app model: the simulators' launchd services, the
// emulators' profiles and guests, and the memory of the processes behind a device. The app hands the
// same services its performance tools use; tests hand scripted ones. A section whose service is
// absent shows that it cannot read.
//
//   TuneServices services = TuneServices::standard(AgentParts::of(model), model.clock());   // the app's own
//   TuneServices scripted{.simulators = svcgate, .emulators = emulators, .memory = memory};
//
// Light header.

#include "App/Control/AgentParts.h"

#include <memory>

namespace obrisk {

class Clock;
class EmulatorPerformance;
class PerformanceMemory;
class SimulatorServices;
class StorageArchiveFolderChooser;

struct TuneServices {
    std::shared_ptr<SimulatorServices> simulators;
    std::shared_ptr<EmulatorPerformance> emulators;
    std::shared_ptr<PerformanceMemory> memory;
    // Where a simulator's recovery set is archived to or read back from (absent: the toolkit's dialog).
    std::shared_ptr<StorageArchiveFolderChooser> archiveFolders;

    // The services the agents' performance tools use, over the app model's parts (which must outlive
    // them).
    static TuneServices standard(AgentParts parts, Clock& clock);
};

} // namespace obrisk
