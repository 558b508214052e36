/*
 * Keeps the cards of both columns in one ordered list with unique ids; a card's place in its
 * column is its position among the entries of the same side. The lastTouched counters record
 * recency: open, move and setCollapsed end in touch(), which gives the card the highest one, and
 * fit() collapses the cards with the lowest first. encoded() and decode() carry the list as JSON,
 * where the array order is the card order. Decoding skips bad entries one by one instead of
 * rejecting the whole layout.
 */
#include "App/Panes/PaneLayout.h"

#include "Runtime/JSONValue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace obrisk {

namespace {

std::int64_t greatestCounter(const std::vector<PaneLayoutEntry>& entries) {
    // Starts from the minimum because decoded counters may be negative; starting at 0 would hide
    // that.
    std::int64_t greatest = std::numeric_limits<std::int64_t>::min();
    for (const PaneLayoutEntry& e : entries) {
        greatest = std::max(greatest, e.lastTouched);
    }
    return entries.empty() ? 0 : greatest;
}

// A height that counts: given, finite and at least a header; else a header.
double countedHeight(const std::map<std::string, double>& heights, const std::string& id) {
    auto found = heights.find(id);
    if (found == heights.end() || !std::isfinite(found->second) || found->second < PaneLayout::headerHeight) {
        return PaneLayout::headerHeight;
    }
    return found->second;
}

std::optional<PaneLayoutEntry> decodeEntry(const JSONValue& value) {
    const JSONObject* object = value.asObject();
    if (object == nullptr) {
        return std::nullopt;
    }
    // A field of the wrong kind counts as absent, so a collapsed flag given as text drops its
    // entry. The reads further down rely on this check.
    auto field = [object](std::string_view key, JSONValue::Kind kind) -> const JSONValue* {
        auto found = object->find(key);
        return found != object->end() && found->second.kind() == kind ? &found->second : nullptr;
    };
    const JSONValue* id = field("id", JSONValue::Kind::string);
    const JSONValue* side = field("side", JSONValue::Kind::string);
    const JSONValue* collapsed = field("collapsed", JSONValue::Kind::boolean);
    const JSONValue* minimized = field("minimized", JSONValue::Kind::boolean);
    const JSONValue* counter = field("lastTouched", JSONValue::Kind::integer);
    if (!id || !side || !collapsed || !minimized || !counter) {
        return std::nullopt;
    }
    PaneLayoutEntry entry{*id->asString(), PaneSide::right, *collapsed->asBool(), *minimized->asBool(),
                          *counter->asInt()};
    if (*side->asString() == "left") {
        entry.side = PaneSide::left;
    } else if (*side->asString() != "right") {
        return std::nullopt;
    }
    return entry;
}

} // namespace

std::string_view rawValue(PaneSide side) {
    return side == PaneSide::left ? "left" : "right";
}

PaneLayout::PaneLayout(std::vector<Entry> entries) {
    entries_.reserve(entries.size());
    for (Entry& e : entries) {
        // Looks only among the entries already taken, so the first of several with the same id
        // wins.
        if (find(e.id) == nullptr) {
            entries_.push_back(std::move(e));
        }
    }
}

const PaneLayout::Entry* PaneLayout::find(std::string_view id) const {
    auto found = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    return found == entries_.end() ? nullptr : &*found;
}

PaneLayout::Entry* PaneLayout::entry(std::string_view id) {
    return const_cast<Entry*>(std::as_const(*this).find(id));
}

bool PaneLayout::isOpen(std::string_view id) const {
    const Entry* e = find(id);
    return e != nullptr && !e->minimized;
}

void PaneLayout::open(std::string_view id) {
    // A known card keeps its side and place in the list; only a new one goes to the end, on the
    // right.
    if (Entry* e = entry(id)) {
        e->collapsed = false;
        e->minimized = false;
    } else {
        entries_.push_back({std::string(id), PaneSide::right, false, false, 0});
    }
    touch(id);
}

void PaneLayout::close(std::string_view id) {
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void PaneLayout::touch(std::string_view id) {
    Entry* touched = entry(id);
    if (touched == nullptr) {
        return;
    }
    // Adding 1 to the greatest counter would overflow here. Renumbering changes the entries in
    // place, so the touched pointer stays valid.
    if (greatestCounter(entries_) == std::numeric_limits<std::int64_t>::max()) {
        // The counters only order the cards, so renumbering 0, 1, 2... in that order loses nothing.
        std::vector<std::size_t> order(entries_.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
            return entries_[a].lastTouched < entries_[b].lastTouched;
        });
        for (std::size_t k = 0; k < order.size(); ++k) {
            entries_[order[k]].lastTouched = static_cast<std::int64_t>(k);
        }
    }
    // Counters 3, 7 and 5 make the touched card 8. If all are negative it gets 1.
    touched->lastTouched = std::max<std::int64_t>(0, greatestCounter(entries_)) + 1;
}

void PaneLayout::minimize(std::string_view id) {
    if (Entry* e = entry(id)) {
        // The counter is left alone and the entry stays listed, so reopening finds the card's side
        // and place.
        e->minimized = true;
    }
}

void PaneLayout::setCollapsed(std::string_view id, bool collapsed) {
    if (Entry* e = entry(id)) {
        e->collapsed = collapsed;
        touch(id);
    }
}

// The index counts the target side's entries, minimized ones included, after the card itself is
// taken out. From A left, B right, C right, D left, moving A to the right at index 1 gives B, A,
// C, D. An index past the end, such as 5, puts it after C, the column's last; a negative one
// counts as 0.
void PaneLayout::move(std::string_view id, int index, std::optional<Side> side) {
    auto found = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (found == entries_.end()) {
        return;
    }
    Entry moved = std::move(*found);
    entries_.erase(found);
    moved.side = side.value_or(moved.side);
    std::vector<std::size_t> column;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        if (entries_[k].side == moved.side) {
            column.push_back(k);
        }
    }
    std::size_t i = static_cast<std::size_t>(std::max(0, index));
    std::size_t at = i < column.size() ? column[i] : column.empty() ? entries_.size() : column.back() + 1;
    // The caller's id may view the entry's own string, which has been moved by now, so touch()
    // gets a copy.
    std::string key = moved.id;
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
    touch(key);
}

// Collapses the least recently touched cards until the column fits, sparing the most recent even
// if it alone is too tall. Take headers of 36, gaps of 8 and cards of 200, 300 and 250 touched in
// that order: the sum is 766. With 610 available the first collapses, leaving 602, and the loop
// stops; with 500 the second does too, leaving 338.
void PaneLayout::fit(Side side, double availableHeight,
                     const std::map<std::string, double>& expandedHeights) {
    std::vector<Entry*> column;
    for (Entry& e : entries_) {
        if (e.side == side && !e.minimized) {
            column.push_back(&e);
        }
    }
    if (column.empty()) {
        return;
    }
    Entry* recent = column.front();
    double sum = gap * static_cast<double>(column.size() - 1);
    for (Entry* e : column) {
        // The strict comparison lets the earlier card in the column win a tie.
        if (e->lastTouched > recent->lastTouched) {
            recent = e;
        }
        sum += e->collapsed ? headerHeight : countedHeight(expandedHeights, e->id);
    }
    // A negative or non-finite height counts as no room, so every candidate collapses.
    double available = std::isfinite(availableHeight) && availableHeight >= 0 ? availableHeight : 0;
    std::vector<Entry*> candidates;
    std::copy_if(column.begin(), column.end(), std::back_inserter(candidates),
                 [recent](const Entry* e) { return !e->collapsed && e != recent; });
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Entry* a, const Entry* b) { return a->lastTouched < b->lastTouched; });
    for (Entry* e : candidates) {
        if (!(available < sum)) {
            break;
        }
        e->collapsed = true;
        sum -= countedHeight(expandedHeights, e->id) - headerHeight;
    }
}

std::string PaneLayout::encoded() const {
    JSONArray list;
    for (const Entry& e : entries_) {
        list.push_back(JSONValue::object({{"id", e.id},
                                          {"side", rawValue(e.side)},
                                          {"collapsed", e.collapsed},
                                          {"minimized", e.minimized},
                                          {"lastTouched", e.lastTouched}}));
    }
    return JSONValue::object({{"entries", JSONValue(std::move(list))}}).encoded();
}

PaneLayout PaneLayout::decode(std::string_view text, const std::set<std::string, std::less<>>& knownIDs) {
    JSONValue root;
    try {
        root = JSONValue::parse(text);
    } catch (const JSONParseError&) {
        // Unparsable text, like a root without an entries array, gives an empty layout rather than
        // an error.
        return {};
    }
    const JSONValue* list = root.asObject() ? root["entries"] : nullptr;
    if (list == nullptr || list->asArray() == nullptr) {
        return {};
    }
    std::vector<Entry> entries;
    for (const JSONValue& element : *list->asArray()) {
        if (std::optional<Entry> e = decodeEntry(element); e && knownIDs.contains(e->id)) {
            entries.push_back(std::move(*e));
        }
    }
    // The constructor removes repeated ids, which the loop above lets through.
    return PaneLayout(std::move(entries));
}

} // namespace obrisk
