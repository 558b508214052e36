#include "App/Studio/StudioParts.h"

#include "App/Model/Coordinator/DevicesModel.h"

namespace obrisk {

StudioParts StudioParts::of(DevicesModel& model) {
    return {.main = model.main(),
            .tools = model.tools(),
            .panes = model.panes(),
            .inventory = model.inventory(),
            .shown = model.shown(),
            .sessions = model.sessions()};
}

} // namespace obrisk
