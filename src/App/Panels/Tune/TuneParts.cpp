/*
 * Binds each reference in the bundle to what the model's accessors return, so the model must
 * outlive every copy of it.
 */
#include "App/Panels/Tune/TuneParts.h"

#include "App/Model/Coordinator/DevicesModel.h"

namespace obrisk {

TuneParts TuneParts::of(DevicesModel& model) {
    return {.main = model.main(),
            .clock = model.clock(),
            .fleet = model.fleet(),
            .inventory = model.inventory(),
            .gates = model.gates(),
            .shown = model.shown(),
            .tools = model.tools()};
}

} // namespace obrisk
