/*
 * Wraps the store in two callbacks; the watcher fires on each observed revision, so a listener
 * must ask isEngaged again to learn whether anything changed for its panel.
 */
#include "App/Panes/PaneEngagement.h"

#include "App/Panes/PaneStore.h"

namespace obrisk {

PaneEngagement paneEngagement(PaneStore& store, ToolPanel panel) {
    PaneStore* panes = &store;
    return {
        .isEngaged = [panes, panel] { return panes->isEngaged(panel); },
        .watch =
            [panes](std::function<void()> changed) {
                return panes->revision.observe([changed = std::move(changed)](std::uint64_t) { changed(); });
            },
    };
}

} // namespace obrisk
