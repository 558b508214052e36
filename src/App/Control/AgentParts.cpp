#include "App/Control/AgentParts.h"

#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Coordinator/FleetTool.h"

namespace obrisk {

AgentParts AgentParts::of(DevicesModel& model) {
    return {.main = model.main(),
            .tools = model.tools(),
            .ownership = model.sessionOwnership(),
            .fleet = model.fleet(),
            .emulators = model.emulators(),
            .inventory = model.inventory(),
            .shown = model.shown(),
            .sessions = model.sessions(),
            .windows = model.windows(),
            .teardown = model.teardown(),
            .connector = model.connector(),
            .reconnector = model.reconnector()};
}

} // namespace obrisk
