#pragma once

// The one-line status of a card: the selected panel's own summary when it has one, else the first
// summary among the group's tabs in tab order, else none. The summaries themselves come from the
// panels' tools; the network card's counts are kept by the store.
//
//   auto line = PaneSummary::ofGroup(PaneGroup::debug, store.tab(PaneGroup::debug), summaries);
//
// Light header.

#include "App/Panes/NetworkPaneState.h"
#include "App/Panes/PaneCatalogue.h"

#include <functional>
#include <optional>
#include <string>

namespace obrisk::PaneSummary {

using Source = std::function<std::optional<std::string>(ToolPanel)>;

std::optional<std::string> ofGroup(PaneGroup group, ToolPanel selected, const Source& summaryOf);
// "3 requests, 0 failed" while the counted session is the shown device's (both none counts as one).
std::optional<std::string> network(const NetworkPaneState& state,
                                   const std::optional<std::string>& selectedID);
// "12 lines"; no singular form.
std::string logs(std::int64_t count);

} // namespace obrisk::PaneSummary
