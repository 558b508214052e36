#pragma once

// Whether a hosted panel's pane is the engaged one, and a call whenever that may have changed: what
// a panel reads to decide whether to read or poll its device. Without a store it is always engaged
// (a panel shown outside the panes).
//
//   PaneEngagement engagement = paneEngagement(store, ToolPanel::logs);
//   Subscription watch = engagement.observe([&] { panel.follow(engagement.engaged()); });
//
// Main thread only. Light header.

#include "App/Model/Shown/Engagement.h"
#include "App/Panes/PaneCatalogue.h"

namespace obrisk {

class PaneStore;

// A hosted panel's engagement, read from the store; the store outlives it.
using PaneEngagement = Engagement;
PaneEngagement paneEngagement(PaneStore& store, ToolPanel panel);

} // namespace obrisk
