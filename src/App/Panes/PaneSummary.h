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

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace obrisk {
enum class BuildPhase;
} // namespace obrisk

namespace obrisk::PaneSummary {

using Source = std::function<std::optional<std::string>(ToolPanel)>;

std::optional<std::string> ofGroup(PaneGroup group, ToolPanel selected, const Source& summaryOf);
// "3 requests, 0 failed" while the counted session is the shown device's (both none counts as one).
std::optional<std::string> network(const NetworkPaneState& state,
                                   const std::optional<std::string>& selectedID);
// "12 lines"; no singular form.
std::string logs(std::int64_t count);
// The chosen web page's title, else its address; none without an inspectable page on the shown device.
struct WebPage {
    std::string title;
    std::string url;
};
std::optional<std::string> web(bool hasMobileWebPage, const std::optional<WebPage>& page);
// The running build's phase as the person reads it ("Resolving artifact"), else the last result,
// else "Failed" after an error, else "Idle".
std::string build(std::optional<BuildPhase> phase, const std::optional<std::string>& result, bool failed);
// What the caches take, as a file size is shown: "Zero KB", "512 bytes", "2 KB", "1.5 MB", "1.23 GB"
// (units of 1,000; kilobytes whole, megabytes to one place, larger units to two, no trailing zeros).
std::string caches(std::uint64_t bytes);

} // namespace obrisk::PaneSummary
