#include "DeviceControl/Screen/ControlDiff.h"

#include <unordered_map>
#include <utility>

#include "DeviceControl/Screen/ControlNodeIdentity.h"

namespace obrisk {

ControlDiff::ControlDiff(const ControlTree& from, const ControlTree& to)
    : fromRoot_(from.sharedRoot()), toRoot_(to.sharedRoot()) {
    std::unordered_map<ControlNodeIdentity, std::vector<const ControlNode*>> old;
    for (const ControlNode* node : from.nodes()) {
        old[node->identity()].push_back(node);
    }

    std::unordered_map<ControlNodeIdentity, size_t> used;
    for (const ControlNode* node : to.nodes()) {
        ControlNodeIdentity identity = node->identity();
        auto candidates = old.find(identity);
        size_t& count = used[identity];
        if (candidates == old.end() || candidates->second.size() <= count) {
            added_.push_back(node);
            continue;
        }
        const ControlNode& partner = *candidates->second[count];
        ++count;
        const ControlNodeSignature now = node->signature();
        const ControlNodeSignature then = partner.signature();
        if (now == then) {
            ++unchanged_;
        } else if (now.value != then.value || now.enabled != then.enabled || now.focused != then.focused) {
            changed_.push_back({node, &partner});
        } else {
            ++moved_;
        }
    }

    for (const ControlNode* node : from.nodes()) {
        auto count = used.find(node->identity());
        if (count != used.end() && count->second > 0) {
            --count->second;
        } else {
            removed_.push_back(node);
        }
    }
}

bool ControlDiff::isEmpty() const {
    return added_.empty() && removed_.empty() && changed_.empty() && moved_ == 0;
}

JSONValue ControlDiff::json() const {
    std::vector<JSONValue> added;
    added.reserve(added_.size());
    for (const ControlNode* node : added_) {
        added.push_back(node->json(false));
    }

    std::vector<JSONValue> removed;
    removed.reserve(removed_.size());
    for (const ControlNode* node : removed_) {
        JSONValue entry = node->json(false);
        entry.asObject()->erase("ref");
        entry.asObject()->erase("frame");
        removed.push_back(std::move(entry));
    }

    std::vector<JSONValue> changed;
    changed.reserve(changed_.size());
    for (const Change& change : changed_) {
        const ControlNode& now = *change.node;
        const ControlNode& then = *change.was;
        JSONObject was;
        if (now.value != then.value) {
            was["value"] = then.value ? JSONValue(*then.value) : JSONValue();
        }
        if (now.enabled != then.enabled) {
            was["enabled"] = JSONValue(then.enabled);
        }
        if (now.focused != then.focused) {
            was["focused"] = JSONValue(then.focused);
        }
        JSONValue entry = now.json(false);
        (*entry.asObject())["was"] = JSONValue(std::move(was));
        changed.push_back(std::move(entry));
    }

    JSONObject out;
    out["added"] = JSONValue(std::move(added));
    out["removed"] = JSONValue(std::move(removed));
    out["changed"] = JSONValue(std::move(changed));
    out["moved"] = JSONValue(moved_);
    out["unchanged"] = JSONValue(unchanged_);
    return out;
}

} // namespace obrisk
