#include "App/Panes/PaneStore.h"

#include "Runtime/Settings.h"

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace {

constexpr double headerBand = PaneLayout::headerHeight;

std::string layoutKey(std::string_view kind) {
    return "devicePaneLayout." + std::string(kind);
}

std::string tabKey(PaneGroup group) {
    return "devicePaneTab." + std::string(rawValue(group));
}

std::string widthKey(PaneSide side) {
    return "devicePaneWidth." + std::string(rawValue(side));
}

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

// A width out of range (or no number at all) never reaches a column.
double clampedWidth(double width) {
    if (!(width > PaneStore::narrowest)) {
        return PaneStore::narrowest;
    }
    return std::min(width, PaneStore::widest);
}

bool contains(const ShellRect& rect, ShellPoint point) {
    return point.x >= rect.minX() && point.x < rect.maxX() && point.y >= rect.minY() && point.y < rect.maxY();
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
    : settings_(settings), clock_(clock != nullptr ? *clock : Clock::live()) {
    layout_ = readLayout(kind_);
    saved_ = layout_;
    retained_ = layout_.entries();
    if (settings_ != nullptr) {
        for (PaneSide side : {PaneSide::left, PaneSide::right}) {
            if (std::optional<double> width = settings_->number(widthKey(side)); width && *width > 0) {
                widths_[side] = clampedWidth(*width);
            }
        }
        for (PaneGroup group : allPaneGroups) {
            std::optional<std::string> raw = settings_->string(tabKey(group));
            std::optional<ToolPanel> panel = raw ? toolPanelNamed(*raw) : std::nullopt;
            if (panel && groupOf(*panel) == group) {
                chosenTabs_[group] = *panel;
            }
        }
    }
    auto gate = [this](bool changed) {
        if (dragging_ && !eligible(*dragging_)) {
            clearDrag();
        }
        if (changed) {
            this->changed();
        }
    };
    showsDeveloperTools.react_ = [this](bool on, bool changed) {
        if (!on) {
            deactivate(ToolPanel::inspector);
            if (dragging_ && !offers(*dragging_)) {
                clearDrag();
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

void PaneStore::moved() {
    placement.set(placement.get() + 1);
}

void PaneStore::deactivate(ToolPanel panel) {
    if (onDeactivate) {
        onDeactivate(panel);
    }
}

// Kinds and gates ----------------------------------------------------------------------------

void PaneStore::selectKind(std::optional<DeviceKind> kind) {
    clearDrag();
    std::string key(kindKey(kind));
    if (!kind) {
        hasLiveDevice.set(false);
    }
    if (key == kind_) {
        return;
    }
    kind_ = key;
    layout_ = readLayout(kind_);
    saved_ = layout_;
    retain(layout_);
    deactivate(ToolPanel::inspector);
    if (!columnScroll_.empty()) {
        columnScroll_.clear();
        moved();
    }
    changed();
}

PaneLayout PaneStore::readLayout(const std::string& kindKey) const {
    std::optional<std::string> text = settings_ ? settings_->string(layoutKey(kindKey)) : std::nullopt;
    if (!text) {
        return {};
    }
    std::set<std::string, std::less<>> known;
    for (PaneGroup group : allPaneGroups) {
        known.emplace(rawValue(group));
    }
    for (ToolPanel panel : allToolPanels) {
        known.emplace(rawValue(panel));
    }
    std::vector<PaneLayoutEntry> entries = PaneLayout::decode(*text, known).entries();
    // Layouts kept before cards were grouped held one card per panel: each becomes its group's card.
    for (PaneLayoutEntry& e : entries) {
        if (std::optional<ToolPanel> panel = toolPanelNamed(e.id)) {
            e.id = rawValue(groupOf(*panel));
        }
    }
    return PaneLayout(std::move(entries));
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
        const PaneLayoutEntry* shown = layout_.find(kept.id);
        hosted.push_back(shown ? *shown : kept);
    }
    return hosted;
}

PaneSideExtra PaneStore::extra() const {
    PaneSideExtra extra;
    for (const PaneLayoutEntry& e : visibleEntries()) {
        if (auto width = widths_.find(e.side); width != widths_.end()) {
            (e.side == PaneSide::left ? extra.left : extra.right) = width->second - narrowest;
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
    if (copy == saved_ && copy == layout_) {
        return;
    }
    saved_ = copy;
    present(fitted(copy));
    if (settings_ != nullptr) {
        settings_->setValue(layoutKey(kind_), copy.encoded());
    }
    changed();
}

void PaneStore::present(PaneLayout next) {
    if (next == layout_) {
        return;
    }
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
    if (dragging_ && (!layout_.isOpen(rawValue(*dragging_)) || !eligible(*dragging_))) {
        clearDrag();
    }
}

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
    if (isOpen(group)) {
        close(group);
    } else {
        open(group);
    }
}

void PaneStore::close(PaneGroup group) {
    changeSaved(group, [](PaneLayout& l, const std::string& id) { l.close(id); });
    auto before = retained_.size();
    std::erase_if(retained_, [id = rawValue(group)](const PaneLayoutEntry& e) { return e.id == id; });
    if (retained_.size() != before) {
        changed();
    }
}

void PaneStore::collapse(PaneGroup group) {
    // Acts on what the person sees: a card that fitting collapsed opens with one command.
    const PaneLayoutEntry* shown = layout_.find(rawValue(group));
    bool collapsed = shown != nullptr && shown->collapsed;
    changeSaved(group, [collapsed](PaneLayout& l, const std::string& id) { l.setCollapsed(id, !collapsed); });
}

void PaneStore::minimize(PaneGroup group) {
    changeSaved(group, [](PaneLayout& l, const std::string& id) { l.minimize(id); });
}

void PaneStore::touch(PaneGroup group) {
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
    ToolPanel current = tab(group);
    auto chosen = chosenTabs_.find(group);
    if (chosen != chosenTabs_.end() && chosen->second == panel && current == panel) {
        return;
    }
    chosenTabs_[group] = panel;
    if (settings_ != nullptr) {
        settings_->setValue(tabKey(group), std::string(rawValue(panel)));
    }
    if (current != panel) {
        deactivate(current);
    }
    changed();
}

// Widths -------------------------------------------------------------------------------------

std::optional<double> PaneStore::columnWidth(PaneSide side) const {
    auto found = widths_.find(side);
    return found == widths_.end() ? std::nullopt : std::optional<double>(found->second);
}

void PaneStore::setWidth(double width, PaneSide side) {
    dragWidth(width, side);
    endWidthDrag(side);
}

void PaneStore::dragWidth(double width, PaneSide side) {
    double clamped = clampedWidth(width);
    if (columnWidth(side) != clamped) {
        widths_[side] = clamped;
        changed();
    }
    auto last = widthWrites_.find(side);
    Clock::TimePoint now = clock_.now();
    if (last == widthWrites_.end() || now - last->second >= widthWriteInterval) {
        storeWidth(side);
        widthWrites_[side] = now;
    }
}

void PaneStore::endWidthDrag(PaneSide side) {
    storeWidth(side);
    widthWrites_.erase(side);
}

void PaneStore::storeWidth(PaneSide side) {
    std::optional<double> width = columnWidth(side);
    if (settings_ == nullptr || !width || settings_->number(widthKey(side)) == width) {
        return;
    }
    settings_->setValue(widthKey(side), *width);
}

// Fitting, engagement, dragging --------------------------------------------------------------

void PaneStore::setColumnFrame(PaneSide side, ShellRect frame) {
    auto found = columnFrames_.find(side);
    if (found != columnFrames_.end() && found->second == frame) {
        return;
    }
    columnFrames_[side] = frame;
    moved();
}

double PaneStore::columnScroll(PaneSide side) const {
    auto found = columnScroll_.find(side);
    return found == columnScroll_.end() ? 0 : found->second;
}

void PaneStore::fit(PaneSide side, double height, std::map<std::string, double> heights) {
    if (!(height > 0) || !std::isfinite(height)) {
        return;
    }
    fitInputs_[side] = {height, std::move(heights)};
    PaneLayout before = layout_;
    present(fitted(layout_));
    if (layout_ != before) {
        changed();
    }
}

bool PaneStore::interact(ShellPoint point, std::optional<double> scrollDelta) {
    std::vector<PaneLayoutEntry> visible = visibleEntries();
    for (auto it = visible.rbegin(); it != visible.rend(); ++it) {
        auto card = paneFrames.find(it->id);
        auto column = columnFrames_.find(it->side);
        if (card == paneFrames.end() || column == columnFrames_.end() || !contains(card->second, point) ||
            !contains(column->second, point)) {
            continue;
        }
        if (std::optional<PaneGroup> group = paneGroupNamed(it->id)) {
            touch(*group);
        }
        if (!scrollDelta || dragging_) {
            return false;
        }
        if (!it->collapsed && !(point.y - card->second.minY() < headerBand)) {
            return false; // the card's own content scrolls
        }
        auto limit = columnLimits.find(it->side);
        if (limit == columnLimits.end() || !(limit->second > 0)) {
            return false;
        }
        double offset = std::min(std::max(columnScroll(it->side) - *scrollDelta, 0.0), limit->second);
        if (columnScroll(it->side) != offset || !columnScroll_.contains(it->side)) {
            columnScroll_[it->side] = offset;
            moved();
        }
        return true;
    }
    return false;
}

void PaneStore::dragChanged(PaneGroup group, ShellSize translation) {
    if (dragging_ != group) {
        touch(group);
    }
    if (dragging_ != group || dragTranslation_ != translation) {
        dragging_ = group;
        dragTranslation_ = translation;
        moved();
    }
}

std::optional<std::pair<PaneSide, int>> PaneStore::dropTarget(PaneGroup group, ShellPoint point) const {
    std::optional<PaneSide> side;
    for (const auto& [s, frame] : columnFrames_) {
        if (contains(frame, point)) {
            side = s;
            break;
        }
    }
    if (!side) {
        return std::nullopt;
    }
    int index = 0;
    for (const PaneLayoutEntry& e : layout_.entries()) {
        if (e.side != *side || e.id == rawValue(group)) {
            continue;
        }
        std::optional<PaneGroup> other = paneGroupNamed(e.id);
        auto frame = paneFrames.find(e.id);
        if (!e.minimized && other && eligible(*other) &&
            (frame == paneFrames.end() || point.y < frame->second.midY())) {
            return std::pair{*side, index};
        }
        ++index;
    }
    return std::pair{*side, index};
}

void PaneStore::endDrag(PaneGroup group, ShellPoint point) {
    if (isOpen(group) && eligible(group)) {
        if (std::optional<std::pair<PaneSide, int>> target = dropTarget(group, point)) {
            move(group, target->second, target->first);
        }
    }
    clearDrag();
}

void PaneStore::clearDrag() {
    if (!dragging_ && dragTranslation_ == ShellSize{}) {
        return;
    }
    dragging_.reset();
    dragTranslation_ = {};
    moved();
}

} // namespace obrisk
