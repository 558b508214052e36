#pragma once

// What the stage window's follower reads of the model each time it follows: whether the shown
// device is live and the welcome card shows, the person's long edge, the picture the shown
// device's surface presents now (so a turned device or a stream of a new shape refits the window)
// and the widening of the open side panes.
//
//   WindowFollower::Source source{.facts = [&] { return StageFollow::facts(model, stage.isVisible()); }};
//
// Main thread only (it reads the model). Light header.

#include "App/Stage/WindowFollower.h"

namespace obrisk {

struct ShellModel;

namespace StageFollow {

WindowFollower::Facts facts(const ShellModel& model, bool stageVisible);

} // namespace StageFollow

} // namespace obrisk
