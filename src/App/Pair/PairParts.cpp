/*
 * Binds the model's parts into one bundle of references, so the model must outlive every holder of
 * the bundle.
 */
#include "App/Pair/PairParts.h"

#include "App/Model/Coordinator/DevicesModel.h"

namespace obrisk {

PairParts PairParts::of(DevicesModel& model) {
    // Designated initializers must follow the declaration order of the fields, so a new part takes
    // the same place in both.
    return {.main = model.main(),
            .clock = model.clock(),
            .pair = model.pair(),
            .fleet = model.fleet(),
            .panes = model.panes(),
            .inventory = model.inventory(),
            .gates = model.gates(),
            .shown = model.shown(),
            .sessions = model.sessions(),
            .windows = model.windows(),
            .teardown = model.teardown(),
            .connector = model.connector(),
            .selection = model.selection(),
            .agents = AgentParts::of(model)};
}

} // namespace obrisk
