#include "App/Stage/PaneStandIn.h"

#include "Runtime/Settings.h"

#include <algorithm>

namespace obrisk::shell {

namespace {

std::string paneWidthKey(PaneSide side) {
    return side == PaneSide::left ? "devicePaneWidth.left" : "devicePaneWidth.right";
}

} // namespace

const PaneDescriptor& PaneDescriptor::lookup(ToolPanel panel) {
    static const std::map<ToolPanel, PaneDescriptor> table{
        {ToolPanel::agents, {"Agents", std::nullopt, false}},
        {ToolPanel::inspector, {"Inspector", std::nullopt, true}},
        {ToolPanel::logs, {"Logs", std::nullopt, true}},
        {ToolPanel::reports, {"Crash Reports", "Crashes", true}},
        {ToolPanel::state, {"Device State", "State", true}},
        {ToolPanel::conditions, {"Conditions", std::nullopt, true}},
        {ToolPanel::metrics, {"Live Metrics", "Metrics", true}},
        {ToolPanel::tune, {"Tune Performance", "Tune", true}},
        {ToolPanel::apps, {"Apps", std::nullopt, true}},
        {ToolPanel::appData, {"App Data", std::nullopt, true}},
        {ToolPanel::saved, {"Saved", std::nullopt, true}},
        {ToolPanel::network, {"Network", std::nullopt, true}},
        {ToolPanel::web, {"Web Pages", "Web", true}},
        {ToolPanel::build, {"Build", std::nullopt, true}},
        {ToolPanel::caches, {"Caches", std::nullopt, false}},
        {ToolPanel::studio, {"Studio", std::nullopt, true}},
    };
    return table.at(panel);
}

std::string_view rawValue(PaneGroup group) {
    switch (group) {
    case PaneGroup::agents:
        return "agents";
    case PaneGroup::debug:
        return "debug";
    case PaneGroup::device:
        return "device";
    case PaneGroup::performance:
        return "performance";
    case PaneGroup::apps:
        return "apps";
    case PaneGroup::network:
        return "network";
    case PaneGroup::build:
        return "build";
    case PaneGroup::studio:
        return "studio";
    }
    return "agents";
}

const std::vector<ToolPanel>& tabs(PaneGroup group) {
    static const std::map<PaneGroup, std::vector<ToolPanel>> table{
        {PaneGroup::agents, {ToolPanel::agents}},
        {PaneGroup::debug, {ToolPanel::inspector, ToolPanel::logs, ToolPanel::reports}},
        {PaneGroup::device, {ToolPanel::state, ToolPanel::conditions}},
        {PaneGroup::performance, {ToolPanel::metrics, ToolPanel::tune}},
        {PaneGroup::apps, {ToolPanel::apps, ToolPanel::appData, ToolPanel::saved}},
        {PaneGroup::network, {ToolPanel::network, ToolPanel::web}},
        {PaneGroup::build, {ToolPanel::build, ToolPanel::caches}},
        {PaneGroup::studio, {ToolPanel::studio}},
    };
    return table.at(group);
}

PaneGroup groupOf(ToolPanel panel) {
    for (PaneGroup group : allPaneGroups) {
        const std::vector<ToolPanel>& panels = tabs(group);
        if (std::find(panels.begin(), panels.end(), panel) != panels.end()) {
            return group;
        }
    }
    return PaneGroup::agents;
}

bool followsPairDevice(PaneGroup group) {
    return group == PaneGroup::debug || group == PaneGroup::network;
}

PaneStore::PaneStore(Settings* settings) : settings_(settings) {
    if (settings_ == nullptr) {
        return;
    }
    for (PaneSide side : {PaneSide::left, PaneSide::right}) {
        if (std::optional<double> width = settings_->number(paneWidthKey(side))) {
            widths_[side] = std::clamp(*width, narrowest, widest);
        }
    }
}

void PaneStore::changed() {
    revision.set(revision.get() + 1);
}

PaneEntry* PaneStore::entry(PaneGroup group) {
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [group](const PaneEntry& e) { return e.group == group; });
    return found == entries_.end() ? nullptr : &*found;
}

const PaneEntry* PaneStore::entry(PaneGroup group) const {
    return const_cast<PaneStore*>(this)->entry(group);
}

bool PaneStore::offers(ToolPanel panel) const {
    if (!showsDeveloperTools.get()) {
        return panel == ToolPanel::agents || panel == ToolPanel::apps;
    }
    return panel != ToolPanel::web || hasMobileWebPage.get();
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
    const std::vector<ToolPanel>& panels = tabs(group);
    return std::any_of(panels.begin(), panels.end(), [this](ToolPanel p) { return eligible(p); });
}

void PaneStore::open(PaneGroup group) {
    const std::vector<ToolPanel>& panels = tabs(group);
    if (std::none_of(panels.begin(), panels.end(), [this](ToolPanel p) { return offers(p); })) {
        return;
    }
    PaneEntry* existing = entry(group);
    if (existing == nullptr) {
        entries_.push_back({group, PaneSide::right, false, false, 0});
        existing = &entries_.back();
    }
    existing->collapsed = false;
    existing->minimized = false;
    existing->lastTouched = ++clock_;
    changed();
}

void PaneStore::open(ToolPanel panel) {
    if (!offers(panel)) {
        return;
    }
    chosenTabs_[groupOf(panel)] = panel;
    open(groupOf(panel));
}

void PaneStore::close(PaneGroup group) {
    std::erase_if(entries_, [group](const PaneEntry& e) { return e.group == group; });
    changed();
}

void PaneStore::touch(PaneGroup group) {
    PaneEntry* existing = entry(group);
    if (existing == nullptr || existing->lastTouched == clock_) {
        return;
    }
    existing->lastTouched = ++clock_;
    changed();
}

void PaneStore::minimize(PaneGroup group, bool minimized) {
    if (PaneEntry* existing = entry(group)) {
        existing->minimized = minimized;
        changed();
    }
}

bool PaneStore::hasEntry(PaneGroup group) const {
    return entry(group) != nullptr;
}

bool PaneStore::isOpen(PaneGroup group) const {
    const PaneEntry* existing = entry(group);
    return existing != nullptr && !existing->minimized;
}

bool PaneStore::isMinimized(PaneGroup group) const {
    const PaneEntry* existing = entry(group);
    return existing != nullptr && existing->minimized;
}

bool PaneStore::isOpen(ToolPanel panel) const {
    PaneGroup group = groupOf(panel);
    return isOpen(group) && tab(group) == panel;
}

ToolPanel PaneStore::tab(PaneGroup group) const {
    const std::vector<ToolPanel>& panels = tabs(group);
    auto chosen = chosenTabs_.find(group);
    ToolPanel current = chosen != chosenTabs_.end() ? chosen->second : panels.front();
    if (eligible(current)) {
        return current;
    }
    auto first = std::find_if(panels.begin(), panels.end(), [this](ToolPanel p) { return eligible(p); });
    return first != panels.end() ? *first : current;
}

std::vector<PaneEntry> PaneStore::visibleEntries() const {
    std::vector<PaneEntry> visible;
    for (const PaneEntry& e : entries_) {
        const std::vector<ToolPanel>& panels = tabs(e.group);
        if (!e.minimized &&
            std::any_of(panels.begin(), panels.end(), [this](ToolPanel p) { return offers(p); })) {
            visible.push_back(e);
        }
    }
    return visible;
}

std::optional<PaneGroup> PaneStore::activeGroup() const {
    std::optional<PaneEntry> latest;
    for (const PaneEntry& e : visibleEntries()) {
        if (!latest || e.lastTouched > latest->lastTouched) {
            latest = e;
        }
    }
    return latest ? std::optional<PaneGroup>(latest->group) : std::nullopt;
}

std::optional<double> PaneStore::columnWidth(PaneSide side) const {
    auto found = widths_.find(side);
    return found == widths_.end() ? std::nullopt : std::optional<double>(found->second);
}

void PaneStore::setWidth(double width, PaneSide side) {
    double clamped = std::clamp(width, narrowest, widest);
    widths_[side] = clamped;
    if (settings_ != nullptr) {
        settings_->setValue(paneWidthKey(side), clamped);
    }
    changed();
}

StageLayout::SideExtra PaneStore::extra() const {
    StageLayout::SideExtra extra;
    for (const PaneEntry& e : entries_) {
        std::optional<double> width = columnWidth(e.side);
        double beyond = width ? *width - narrowest : 0;
        (e.side == PaneSide::left ? extra.left : extra.right) = beyond;
    }
    return extra;
}

} // namespace obrisk::shell
