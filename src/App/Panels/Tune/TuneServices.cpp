#include "App/Panels/Tune/TuneServices.h"

#include "App/Control/AppPerformanceServices.h"
#include "App/Control/DevicesModelAgents.h"
#include "App/Performance/ProcPerformanceMemory.h"
#include "App/Services/SvcgateServices.h"

namespace obrisk {

TuneServices TuneServices::standard(AgentParts parts, Clock& clock) {
    // The services read the model through the agents' view of it, which lives as long as they do.
    struct Held {
        Held(AgentParts parts, Clock& clock)
            : agents(parts), simulators(agents, SvcgateServices::Locations::standard(), clock),
              emulators(agents), memory(clock) { }
        DevicesModelAgents agents;
        SvcgateServices simulators;
        StandardEmulatorPerformance emulators;
        ProcPerformanceMemory memory;
    };
    auto held = std::make_shared<Held>(parts, clock);
    return {.simulators = std::shared_ptr<SimulatorServices>(held, &held->simulators),
            .emulators = std::shared_ptr<EmulatorPerformance>(held, &held->emulators),
            .memory = std::shared_ptr<PerformanceMemory>(held, &held->memory)};
}

} // namespace obrisk
