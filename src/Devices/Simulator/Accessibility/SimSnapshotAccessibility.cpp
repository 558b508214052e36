#include "Devices/Simulator/Accessibility/SimSnapshotAccessibility.h"

#include <cstdint>
#include <vector>

namespace obrisk::SimSnapshotAccessibility {

namespace {

std::optional<std::string> snapshotText(const SimValue& entry, std::string_view key) {
    if (const SimValue* value = entry.find(key)) {
        if (const std::string* text = value->asText()) {
            return *text;
        }
    }
    return std::nullopt;
}

SimAXModelElement::Description snapshotDescription(const SimValue& entry) {
    SimAXModelElement::Description description;
    if (const SimValue* automation = entry.find("automation")) {
        description.automation = automation->asInteger().value_or(0);
    }
    if (const SimValue* traits = entry.find("traits")) {
        // Trait masks travel as signed 64-bit numbers; the bits are what counts.
        description.traits = static_cast<std::uint64_t>(traits->asInteger().value_or(0));
    }
    description.label = snapshotText(entry, "label");
    description.value = snapshotText(entry, "value");
    description.identifier = snapshotText(entry, "identifier");
    description.className = snapshotText(entry, "className");
    if (const SimValue* frame = entry.find("frame")) {
        const SimValue::List* numbers = frame->asList();
        if (numbers && numbers->size() == 4) {
            double parts[4] = {0, 0, 0, 0};
            bool complete = true;
            for (std::size_t i = 0; i < 4; ++i) {
                auto number = (*numbers)[i].asNumber();
                complete = complete && number.has_value();
                parts[i] = number.value_or(0);
            }
            if (complete) {
                description.frame = SimAXRect{parts[0], parts[1], parts[2], parts[3]};
            }
        }
    }
    if (const SimValue* enabled = entry.find("enabled")) {
        description.enabled = enabled->asBool().value_or(true);
    }
    if (const SimValue* focused = entry.find("focused")) {
        description.focused = focused->asBool().value_or(false);
    }
    return description;
}

} // namespace

std::optional<SimAXModelApplication> application(const SimValue& snapshot) {
    const SimValue* elements = snapshot.find("elements");
    const SimValue::List* list = elements ? elements->asList() : nullptr;
    if (!list || list->empty()) {
        return std::nullopt;
    }
    // Children come after their parent: building from the end finds every child already built.
    std::vector<std::shared_ptr<SimAXModelElement>> built(list->size());
    for (std::size_t i = list->size(); i-- > 0;) {
        SimAXModelElement::Description description = snapshotDescription((*list)[i]);
        if (i == 0) {
            description.bundleIdentifier = snapshotText(snapshot, "bundle");
        }
        auto element =
            std::make_shared<SimAXModelElement>(SimAXModelElement::described(std::move(description)));
        if (const SimValue* children = (*list)[i].find("children")) {
            if (const SimValue::List* indices = children->asList()) {
                for (const SimValue& index : *indices) {
                    std::optional<std::int64_t> child = index.asInteger();
                    if (child && *child > static_cast<std::int64_t>(i) &&
                        *child < static_cast<std::int64_t>(list->size())) {
                        element->children.push_back(built[static_cast<std::size_t>(*child)]);
                    }
                }
            }
        }
        built[i] = std::move(element);
    }
    SimAXModelApplication out;
    if (const SimValue* pid = snapshot.find("pid")) {
        out.pid = static_cast<std::int32_t>(pid->asInteger().value_or(0));
    }
    out.root = built[0];
    return out;
}

std::shared_ptr<SimAccessibilityChannel> channel(const std::shared_ptr<SimDevice>& device, Clock& clock) {
    if (!device || !device->offers(SimDeviceMethod::accessibilitySnapshot)) {
        return nullptr;
    }
    SimAccessibilityModelService::Source source;
    source.frontmost = [device]() -> std::optional<SimAXModelApplication> {
        SimCallResult answer = device->accessibilitySnapshot(std::nullopt);
        return answer.error ? std::nullopt : application(answer.result);
    };
    source.application = [device](std::int32_t pid) -> std::optional<SimAXModelApplication> {
        SimCallResult answer = device->accessibilitySnapshot(pid);
        return answer.error ? std::nullopt : application(answer.result);
    };
    source.enable = [device] {
        if (device->offers(SimDeviceMethod::enableAccessibility)) {
            device->enableAccessibility();
        }
    };
    source.blocking = true;
    source.keepsRequests = false;
    return std::make_shared<SimAccessibilityModelService>(clock, std::move(source));
}

} // namespace obrisk::SimSnapshotAccessibility
