/*
 * Turns a device's flat snapshot list into a tree of model elements and serves it through an
 * accessibility channel. channel() builds a source whose callbacks ask the device for a snapshot
 * on each call and pass a successful answer to application(), which links the entries from the
 * last to the first. Values of an unexpected type fall back to defaults one by one; only a
 * missing, empty or wrongly typed element list leaves no application.
 */
#include "Devices/Simulator/Accessibility/SimSnapshotAccessibility.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk::SimSnapshotAccessibility {

namespace {

using namespace std::string_view_literals;

// The answer is the model's to take: its texts are moved out rather than copied.
std::optional<std::string> snapshotText(SimValue& value) {
    if (std::string* text = value.asText()) {
        return std::move(*text);
    }
    return std::nullopt;
}

// Takes exactly four numbers or nothing: a list of three, or one with an entry that gives no
// number, yields no frame, so a partly read one never gets out.
std::optional<SimAXRect> snapshotFrame(const SimValue& frame) {
    const SimValue::List* numbers = frame.asList();
    if (!numbers || numbers->size() != 4) {
        return std::nullopt;
    }
    double parts[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        auto number = (*numbers)[i].asNumber();
        if (!number) {
            return std::nullopt;
        }
        parts[i] = *number;
    }
    return SimAXRect{parts[0], parts[1], parts[2], parts[3]};
}

// The description of one entry and its child indices, in one pass over its members; a name given
// twice counts where it first stands.
SimAXModelElement::Description snapshotDescription(SimValue& entry, const SimValue*& children) {
    SimAXModelElement::Description description;
    children = nullptr;
    SimValue::Dictionary* members = entry.asDictionary();
    if (!members) {
        return description;
    }
    // The members read, in the order of the cases below.
    static constexpr std::array<std::string_view, 10> names{
        "label"sv,      "value"sv,  "identifier"sv, "className"sv, "frame"sv,
        "automation"sv, "traits"sv, "enabled"sv,    "focused"sv,   "children"sv};
    // One bit for each name in the table: reading "value" (index 1) sets 1u << 1, so seen becomes
    // 2 and a second "value" is skipped.
    unsigned seen = 0;
    for (auto& [name, value] : *members) {
        const std::string_view key = name;
        std::size_t which = 0;
        while (which < names.size() && names[which] != key) {
            ++which;
        }
        if (which == names.size() || (seen & (1u << which)) != 0) {
            continue;
        }
        // Marked before the value is read, so a first member of the wrong type still blocks a
        // later one of the same name.
        seen |= 1u << which;
        switch (which) {
        case 0:
            description.label = snapshotText(value);
            break;
        case 1:
            description.value = snapshotText(value);
            break;
        case 2:
            description.identifier = snapshotText(value);
            break;
        case 3:
            description.className = snapshotText(value);
            break;
        case 4:
            description.frame = snapshotFrame(value).value_or(SimAXRect{});
            break;
        case 5:
            description.automation = value.asInteger().value_or(0);
            break;
        case 6:
            // Trait masks travel as signed 64-bit numbers; the bits are what counts.
            description.traits = static_cast<std::uint64_t>(value.asInteger().value_or(0));
            break;
        case 7:
            // The fallbacks differ: a value that is not a boolean counts as enabled here, but as
            // not focused below.
            description.enabled = value.asBool().value_or(true);
            break;
        case 8:
            description.focused = value.asBool().value_or(false);
            break;
        default:
            // Only a pointer into the entry is handed back, so the caller must use it while the
            // snapshot is alive.
            children = &value;
            break;
        }
    }
    return description;
}

} // namespace

std::optional<SimAXModelApplication> application(SimValue snapshot) {
    SimValue* elements = snapshot.find("elements");
    SimValue::List* list = elements ? elements->asList() : nullptr;
    if (!list || list->empty()) {
        return std::nullopt;
    }
    const auto size = static_cast<std::int64_t>(list->size());
    // Children come after their parent: building from the end finds every child already built.
    std::vector<std::shared_ptr<SimAXModelElement>> built(list->size());
    // The test compares i and then lowers it, so an unsigned index can reach 0 in the body: three
    // entries are visited as 2, 1, 0.
    for (std::size_t i = list->size(); i-- > 0;) {
        const SimValue* children = nullptr;
        SimAXModelElement::Description description = snapshotDescription((*list)[i], children);
        // Entry 0 becomes the root. The bundle identifier stands beside the list, not in it, so it
        // is added to the root's description here.
        if (i == 0) {
            SimValue* bundle = snapshot.find("bundle");
            description.bundleIdentifier = bundle ? snapshotText(*bundle) : std::nullopt;
        }
        auto element =
            std::make_shared<SimAXModelElement>(SimAXModelElement::described(std::move(description)));
        if (const SimValue::List* indices = children ? children->asList() : nullptr) {
            element->children.reserve(indices->size());
            for (const SimValue& index : *indices) {
                std::optional<std::int64_t> child = index.asInteger();
                // Counts an index only if it lies past the parent's own and inside the list. With
                // 5 entries, entry 2 may name 3 or 4, while -1, 1, 2 and 5 are dropped. Whatever
                // passes is already in built, so no null child is linked.
                if (child && *child > static_cast<std::int64_t>(i) && *child < size) {
                    element->children.push_back(built[static_cast<std::size_t>(*child)]);
                }
            }
        }
        built[i] = std::move(element);
    }
    SimAXModelApplication out;
    if (const SimValue* pid = snapshot.find("pid")) {
        out.pid = static_cast<std::int32_t>(pid->asInteger().value_or(0));
    }
    // Entries that cannot be reached from entry 0 are not part of the result and go away with
    // built.
    out.root = built[0];
    return out;
}

std::shared_ptr<SimAccessibilityChannel> channel(const std::shared_ptr<SimDevice>& device, Clock& clock) {
    if (!device || !device->offers(SimDeviceMethod::accessibilitySnapshot)) {
        return nullptr;
    }
    SimAccessibilityModelService::Source source;
    // Each callback holds its own shared reference, so the device lives as long as the source
    // does.
    source.frontmost = [device]() -> std::optional<SimAXModelApplication> {
        SimCallResult answer = device->accessibilitySnapshot(std::nullopt);
        return answer.error ? std::nullopt : application(std::move(answer.result));
    };
    source.application = [device](std::int32_t pid) -> std::optional<SimAXModelApplication> {
        SimCallResult answer = device->accessibilitySnapshot(pid);
        return answer.error ? std::nullopt : application(std::move(answer.result));
    };
    source.enable = [device] {
        // Having snapshots does not imply this method, so it is checked on each call; a device
        // without it is left as it is.
        if (device->offers(SimDeviceMethod::enableAccessibility)) {
            device->enableAccessibility();
        }
    };
    source.blocking = true;
    source.keepsRequests = false;
    return std::make_shared<SimAccessibilityModelService>(clock, std::move(source));
}

} // namespace obrisk::SimSnapshotAccessibility
