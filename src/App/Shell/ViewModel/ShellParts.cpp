#include "App/Shell/ViewModel/ShellParts.h"

#include "App/Model/Coordinator/DevicesModel.h"

namespace obrisk {

ShellParts ShellParts::of(DevicesModel& model) {
    return {.main = model.main(),
            .clock = model.clock(),
            .panes = model.panes(),
            .liveStatus = model.liveStatus(),
            .ownership = model.sessionOwnership(),
            .fleet = model.fleet(),
            .pair = model.pair(),
            .inspector = model.inspector(),
            .inventory = model.inventory(),
            .shown = model.shown(),
            .sessions = model.sessions(),
            .windows = model.windows(),
            .teardown = model.teardown(),
            .connector = model.connector(),
            .reconnector = model.reconnector(),
            .selection = model.selection(),
            .takeBack = model.takeBack(),
            .gate = model.gate(),
            .commands = model.commands(),
            .capture = model.capture(),
            .install = model.install(),
            .feedback = model.feedback(),
            .studio = StudioParts::of(model)};
}

} // namespace obrisk
