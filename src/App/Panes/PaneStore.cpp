/*
 * Runs the pane state as two layouts: the saved one, which edits change and settings keep, and the
 * shown one, where cards may also be collapsed to fit the measured columns. An edit goes through
 * changeSaved(), which fits, presents and stores the result and raises the revision; a new
 * measurement goes through fit() and alters only the shown layout. Capability flags edit neither
 * layout: they filter cards and tabs when queries are answered. A third list remembers cards shown
 * earlier, so that they stay hosted until closed.
 */
#include "App/Panes/PaneStore.h"

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace {

// The strings end up in settings keys, for example devicePaneLayout.simulator, so renaming one
// loses the layout kept under it. No kind gives the same string kind_ starts with.
std::string_view kindKey(std::optional<DeviceKind> kind) {
    if (!kind) {
        return "unselected";
    }
    switch (*kind) {
    case DeviceKind::iPhone:
        return "iPhone";
    case DeviceKind::simulator:
        return "simulator";
    case DeviceKind::androidPhone:
        return "androidPhone";
    case DeviceKind::emulator:
        return "emulator";
    }
    return "unselected";
}

// The entry used last: the greatest counter, the earlier entry on a tie.
const PaneLayoutEntry* mostRecent(const std::vector<PaneLayoutEntry>& entries) {
    const PaneLayoutEntry* recent = nullptr;
    for (const PaneLayoutEntry& e : entries) {
        if (recent == nullptr || e.lastTouched > recent->lastTouched) {
            recent = &e;
        }
    }
    return recent;
}

} // namespace

PaneStore::PaneStore(Settings* settings, const Clock* clock)
    : kept_(settings), widths_(kept_, clock != nullptr ? *clock : Clock::live()) {
    layout_ = kept_.layout(kind_);
    saved_ = layout_;
    retained_ = layout_.entries();
    chosenTabs_ = kept_.tabs();
    // Shared by flags that can take away a card's last eligible tab. The drag check runs after an
    // unchanged assignment too, but the revision moves only on a change. The parameter hides the
    // method of the same name, hence this->.
    auto gate = [this](bool changed) {
        if (std::optional<PaneGroup> dragging = columns_.dragging(); dragging && !eligible(*dragging)) {
            columns_.clearDrag();
        }
        if (changed) {
            this->changed();
        }
    };
    showsDeveloperTools.react_ = [this](bool on, bool changed) {
        if (!on) {
            deactivate(ToolPanel::inspector);
            if (std::optional<PaneGroup> dragging = columns_.dragging(); dragging && !offers(*dragging)) {
                columns_.clearDrag();
            }
        }
        if (changed) {
            this->changed();
        }
    };
    hasLiveDevice.react_ = [this, gate](bool live, bool changed) {
        if (!live) {
            deactivate(ToolPanel::inspector);
        }
        gate(changed);
    };
    for (PaneFlag* flag : {&hasLiveVirtualDevice, &hasTunableDevice, &hasMobileWebPage}) {
        flag->react_ = [gate](bool, bool changed) { gate(changed); };
    }
}

void PaneStore::changed() {
    revision.set(revision.get() + 1);
}

void PaneStore::deactivate(ToolPanel panel) {
    if (onDeactivate) {
        onDeactivate(panel);
    }
}

PaneStore& PaneStore::of(ModelPanes& panes) {
    return dynamic_cast<PaneStore&>(panes);
}

// What the model asks --------------------------------------------------------------------------

bool PaneStore::openInspector() {
    if (!offers(ToolPanel::inspector)) {
        return false;
    }
    open(ToolPanel::inspector);
    touch(PaneGroup::debug);
    // Asks again after opening: when the inspector is not eligible, tab() falls back to another
    // eligible panel and isOpen() is false. If the group has no eligible tab at all, tab() can
    // still name the inspector, so the last line also asks for the live device.
    if (!isOpen(ToolPanel::inspector) || !offers(ToolPanel::inspector)) {
        return false;
    }
    return hasLiveDevice.get() || !PaneDescriptor::lookup(ToolPanel::inspector).needsLiveDevice;
}

void PaneStore::onInspectorDeactivated(std::function<void()> hook) {
    onDeactivate = [hook = std::move(hook)](ToolPanel panel) {
        if (panel == ToolPanel::inspector) {
            hook();
        }
    };
}

// Kinds and gates ----------------------------------------------------------------------------

void PaneStore::selectKind(std::optional<DeviceKind> kind) {
    // This and the live device reset come before the keys are compared, so both happen even when
    // the kind stays the same.
    columns_.clearDrag();
    std::string key(kindKey(kind));
    if (!kind) {
        hasLiveDevice.set(false);
    }
    if (key == kind_) {
        return;
    }
    kind_ = key;
    // Shown as it was kept, without fitting; collapsing waits for the next fit() or edit. retain()
    // then adds to the cards of earlier kinds and removes none.
    layout_ = kept_.layout(kind_);
    saved_ = layout_;
    retain(layout_);
    deactivate(ToolPanel::inspector);
    columns_.resetScroll();
    changed();
}

bool PaneStore::offers(ToolPanel panel) const {
    if (!showsDeveloperTools.get()) {
        return panel == ToolPanel::agents || panel == ToolPanel::apps;
    }
    return panel != ToolPanel::web || hasMobileWebPage.get();
}

bool PaneStore::offers(PaneGroup group) const {
    std::span<const ToolPanel> panels = tabs(group);
    return std::any_of(panels.begin(), panels.end(), [this](ToolPanel p) { return offers(p); });
}

bool PaneStore::eligible(ToolPanel panel) const {
    if (!offers(panel) || (PaneDescriptor::lookup(panel).needsLiveDevice && !hasLiveDevice.get())) {
        return false;
    }
    switch (panel) {
    case ToolPanel::metrics:
        return hasLiveVirtualDevice.get();
    case ToolPanel::tune:
        return hasTunableDevice.get();
    case ToolPanel::web:
        return hasMobileWebPage.get();
    default:
        return true;
    }
}

bool PaneStore::eligible(PaneGroup group) const {
    std::span<const ToolPanel> panels = tabs(group);
    return std::any_of(panels.begin(), panels.end(), [this](ToolPanel p) { return eligible(p); });
}

// Queries ------------------------------------------------------------------------------------

ToolPanel PaneStore::tab(PaneGroup group) const {
    std::span<const ToolPanel> panels = tabs(group);
    auto chosen = chosenTabs_.find(group);
    // The catalogue must give each group at least one panel, since front() needs one. A stored
    // choice is not overwritten while it is ineligible, so it comes back once its flag does.
    ToolPanel current = chosen != chosenTabs_.end() ? chosen->second : panels.front();
    if (eligible(current)) {
        return current;
    }
    auto first = std::find_if(panels.begin(), panels.end(), [this](ToolPanel p) { return eligible(p); });
    return first != panels.end() ? *first : current;
}

std::vector<ToolPanel> PaneStore::eligibleTabs(PaneGroup group) const {
    std::vector<ToolPanel> result;
    for (ToolPanel panel : tabs(group)) {
        if (eligible(panel)) {
            result.push_back(panel);
        }
    }
    return result;
}

bool PaneStore::isOpen(ToolPanel panel) const {
    PaneGroup group = groupOf(panel);
    return isOpen(group) && tab(group) == panel;
}

bool PaneStore::isOpen(PaneGroup group) const {
    return layout_.isOpen(rawValue(group));
}

bool PaneStore::isMinimized(PaneGroup group) const {
    const PaneLayoutEntry* e = layout_.find(rawValue(group));
    return e != nullptr && e->minimized;
}

bool PaneStore::isEngaged(PaneGroup group) const {
    return layout_.find(rawValue(group)) != nullptr && eligible(group);
}

bool PaneStore::isEngaged(ToolPanel panel) const {
    PaneGroup group = groupOf(panel);
    return isEngaged(group) && tab(group) == panel && eligible(panel);
}

std::vector<PaneLayoutEntry> PaneStore::visibleEntries() const {
    std::vector<PaneLayoutEntry> visible;
    for (const PaneLayoutEntry& e : layout_.entries()) {
        std::optional<PaneGroup> group = paneGroupNamed(e.id);
        if (!e.minimized && group && eligible(*group)) {
            visible.push_back(e);
        }
    }
    return visible;
}

std::vector<PaneLayoutEntry> PaneStore::entries(PaneSide side) const {
    std::vector<PaneLayoutEntry> column = visibleEntries();
    std::erase_if(column, [side](const PaneLayoutEntry& e) { return e.side != side; });
    return column;
}

std::optional<PaneGroup> PaneStore::activeGroup() const {
    std::vector<PaneLayoutEntry> visible = visibleEntries();
    const PaneLayoutEntry* recent = mostRecent(visible);
    return recent ? paneGroupNamed(recent->id) : std::nullopt;
}

std::vector<PaneLayoutEntry> PaneStore::hostedEntries() const {
    std::vector<PaneLayoutEntry> hosted;
    for (const PaneLayoutEntry& kept : retained_) {
        std::optional<PaneGroup> group = paneGroupNamed(kept.id);
        if (!group || !offers(*group)) {
            continue;
        }
        // A card known only from another kind's layout is absent here and keeps the state it was
        // last shown in.
        const PaneLayoutEntry* shown = layout_.find(kept.id);
        hosted.push_back(shown ? *shown : kept);
    }
    return hosted;
}

PaneSideExtra PaneStore::extra() const {
    PaneSideExtra extra;
    for (const PaneLayoutEntry& e : visibleEntries()) {
        // Assigned, not added, so several cards in a column count once; a column without visible
        // cards stays 0 even if it has a width.
        if (std::optional<double> width = widths_.width(e.side)) {
            (e.side == PaneSide::left ? extra.left : extra.right) = *width - PaneWidths::narrowest;
        }
    }
    return extra;
}

// Layout changes -----------------------------------------------------------------------------

void PaneStore::changeSaved(PaneGroup group,
                            const std::function<void(PaneLayout&, const std::string&)>& edit) {
    PaneLayout copy = saved_;
    std::string id(rawValue(group));
    edit(copy, id);
    // An edit that changes nothing still goes on when fitting has made the shown layout differ
    // from the saved one.
    if (copy == saved_ && copy == layout_) {
        return;
    }
    // Must come before fitted(), which reads the cards from saved_.
    saved_ = copy;
    present(fitted(copy));
    kept_.keepLayout(kind_, copy);
    changed();
}

void PaneStore::present(PaneLayout next) {
    if (next == layout_) {
        return;
    }
    // A card counts as gone when absent, newly collapsed or newly minimized, and then every tab of
    // its group is reported, not just the current one. layout_ is replaced after the loop, so the
    // hooks still see the old layout.
    for (const PaneLayoutEntry& old : layout_.entries()) {
        const PaneLayoutEntry* now = next.find(old.id);
        bool gone =
            now == nullptr || (now->collapsed && !old.collapsed) || (now->minimized && !old.minimized);
        std::optional<PaneGroup> group = paneGroupNamed(old.id);
        if (gone && group) {
            for (ToolPanel panel : tabs(*group)) {
                deactivate(panel);
            }
        }
    }
    layout_ = std::move(next);
    retain(layout_);
    if (std::optional<PaneGroup> dragging = columns_.dragging();
        dragging && (!layout_.isOpen(rawValue(*dragging)) || !eligible(*dragging))) {
        columns_.clearDrag();
    }
}

// Updates known cards in place and appends new ones, so the order stays stable. Nothing is removed
// here; close() does that.
void PaneStore::retain(const PaneLayout& shown) {
    for (const PaneLayoutEntry& e : shown.entries()) {
        auto kept = std::find_if(retained_.begin(), retained_.end(),
                                 [&e](const PaneLayoutEntry& k) { return k.id == e.id; });
        if (kept != retained_.end()) {
            *kept = e;
        } else {
            retained_.push_back(e);
        }
    }
}

// Starts from the saved cards rather than the shown ones, so a card collapsed by an earlier fit
// can open again: saved expanded and collapsed at a height of 400, it is expanded once 900 leaves
// room. Ineligible cards are left out and take no space. Only the collapsed flags of the measured
// side are copied back; counters, order and sides stay as passed in.
PaneLayout PaneStore::fitted(PaneLayout layout) const {
    for (const auto& [side, input] : fitInputs_) {
        std::vector<PaneLayoutEntry> shown;
        for (const PaneLayoutEntry& e : saved_.entries()) {
            if (std::optional<PaneGroup> group = paneGroupNamed(e.id); group && eligible(*group)) {
                shown.push_back(e);
            }
        }
        PaneLayout column(std::move(shown));
        column.fit(side, input.height, input.heights);
        std::vector<PaneLayoutEntry> entries = layout.entries();
        for (PaneLayoutEntry& e : entries) {
            if (const PaneLayoutEntry* f = column.find(e.id); f && e.side == side) {
                e.collapsed = f->collapsed;
            }
        }
        layout = PaneLayout(std::move(entries));
    }
    return layout;
}

void PaneStore::open(ToolPanel panel) {
    if (!offers(panel)) {
        return;
    }
    select(panel);
    open(groupOf(panel));
}

void PaneStore::open(PaneGroup group) {
    if (!offers(group)) {
        return;
    }
    changeSaved(group, [](PaneLayout& l, const std::string& id) { l.open(id); });
}

void PaneStore::toggle(PaneGroup group) {
    if (!offers(group)) {
        return;
    }
    // A collapsed card counts as open and is closed; a minimized one does not and comes back
    // expanded.
    if (isOpen(group)) {
        close(group);
    } else {
        open(group);
    }
}

void PaneStore::close(PaneGroup group) {
    changeSaved(group, [](PaneLayout& l, const std::string& id) { l.close(id); });
    // The card may be retained from another kind and absent from this layout. The edit above may
    // then change nothing, so the removal raises the revision itself.
    auto before = retained_.size();
    std::erase_if(retained_, [id = rawValue(group)](const PaneLayoutEntry& e) { return e.id == id; });
    if (retained_.size() != before) {
        changed();
    }
}

void PaneStore::collapse(PaneGroup group) {
    // Acts on what the person sees: a card that fitting collapsed opens with one command.
    const PaneLayoutEntry* shown = layout_.find(rawValue(group));
    // A card saved expanded but collapsed by fitting gives true here, so it is set expanded. That
    // also makes it the most recent, and fitting turns to less recently used cards first.
    collapse(group, shown != nullptr && shown->collapsed);
}

void PaneStore::collapse(PaneGroup group, bool seenCollapsed) {
    changeSaved(
        group, [seenCollapsed](PaneLayout& l, const std::string& id) { l.setCollapsed(id, !seenCollapsed); });
}

void PaneStore::minimize(PaneGroup group) {
    changeSaved(group, [](PaneLayout& l, const std::string& id) { l.minimize(id); });
}

void PaneStore::touch(PaneGroup group) {
    // Skips the card that is already most recent, so repeated clicks neither raise counters nor
    // write settings.
    const PaneLayoutEntry* recent = mostRecent(layout_.entries());
    if (recent != nullptr && recent->id == rawValue(group)) {
        return;
    }
    changeSaved(group, [](PaneLayout& l, const std::string& id) { l.touch(id); });
}

void PaneStore::move(PaneGroup group, int index, std::optional<PaneSide> side) {
    changeSaved(group, [index, side](PaneLayout& l, const std::string& id) { l.move(id, index, side); });
}

void PaneStore::select(ToolPanel panel) {
    PaneGroup group = groupOf(panel);
    // Read before the choice is stored, since tab() could then answer with the new panel.
    ToolPanel current = tab(group);
    auto chosen = chosenTabs_.find(group);
    if (chosen != chosenTabs_.end() && chosen->second == panel && current == panel) {
        return;
    }
    // Reached also for a default tab that was current but never chosen: it is stored, and no panel
    // is told to stop.
    chosenTabs_[group] = panel;
    kept_.keepTab(group, panel);
    if (current != panel) {
        deactivate(current);
    }
    changed();
}

// Widths -------------------------------------------------------------------------------------

void PaneStore::setWidth(double width, PaneSide side) {
    dragWidth(width, side);
    endWidthDrag(side);
}

void PaneStore::dragWidth(double width, PaneSide side) {
    if (widths_.drag(width, side)) {
        changed();
    }
}

// Fitting ------------------------------------------------------------------------------------

void PaneStore::fit(PaneSide side, double height, std::map<std::string, double> heights) {
    // The negated test also turns away NaN, which a test for height <= 0 would let through.
    if (!(height > 0) || !std::isfinite(height)) {
        return;
    }
    // Kept because later edits fit again with the last measurement of each column. Neither saved_
    // nor the settings change here.
    fitInputs_[side] = {height, std::move(heights)};
    PaneLayout before = layout_;
    present(fitted(layout_));
    if (layout_ != before) {
        changed();
    }
}

} // namespace obrisk
