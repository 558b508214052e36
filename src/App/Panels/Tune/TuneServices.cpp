#include "App/Panels/Tune/TuneServices.h"

#include "App/Control/AppPerformanceServices.h"
#include "App/Control/DevicesModelAgents.h"
#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Performance/ProcPerformanceMemory.h"
#include "App/Services/SvcgateServices.h"

namespace obrisk {

TuneServices TuneServices::standard(DevicesModel& model) {
    // The services read the model through the agents' view of it, which lives as long as they do.
    struct Held {
        explicit Held(DevicesModel& model)
            : agents(model), simulators(agents, SvcgateServices::Locations::standard(), model.clock()),
              emulators(agents), memory(model.clock()) { }
        DevicesModelAgents agents;
        SvcgateServices simulators;
        StandardEmulatorPerformance emulators;
        ProcPerformanceMemory memory;
    };
    auto held = std::make_shared<Held>(model);
    return {.simulators = std::shared_ptr<SimulatorServices>(held, &held->simulators),
            .emulators = std::shared_ptr<EmulatorPerformance>(held, &held->emulators),
            .memory = std::shared_ptr<PerformanceMemory>(held, &held->memory)};
}

} // namespace obrisk
