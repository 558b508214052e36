/*
 * Turns device targets and the fleet's busy labels into picker labels, a status line, the choice
 * of sections and a reload key. The functions keep no state; the optional label that busy() looks
 * up is the form in which the status, section and key functions take it.
 */
#include "App/Panels/Tune/TunePanel.h"

#include <cctype>

namespace obrisk {

std::vector<std::pair<std::string, std::string>>
TunePanel::options(const std::vector<DeviceTarget>& targets) {
    // Names are counted first, so that the earlier of two equal names gets its detail too. Phone,
    // Phone and Tablet with details 18.0, none and 17.5 give "Phone (18.0)", "Phone" and "Tablet".
    std::map<std::string, int> readings;
    for (const auto& target : targets) {
        ++readings[target.shownName()];
    }
    std::vector<std::pair<std::string, std::string>> choices;
    choices.reserve(targets.size());
    for (const auto& target : targets) {
        std::string label = target.shownName();
        if (readings[label] > 1 && !target.detail.empty()) {
            label += " (" + target.detail + ")";
        }
        choices.emplace_back(target.id, std::move(label));
    }
    return choices;
}

std::optional<std::string> TunePanel::busy(const std::map<std::string, std::string>& busy,
                                           const DeviceTarget& target) {
    if (auto found = busy.find(target.id); found != busy.end()) {
        return found->second;
    }
    return std::nullopt;
}

// A ready device with deviceID X, label "booting" and revision 3 gives "X:true:booting:3"; stopped
// and idle, it gives "X:false::3".
std::string TunePanel::settingsKey(const DeviceTarget& target, const std::optional<std::string>& busy,
                                   std::int64_t performanceRevision) {
    return target.deviceID + ":" +
           (target.availability.kind == DeviceAvailability::Kind::ready ? "true" : "false") + ":" +
           busy.value_or("") + ":" + std::to_string(performanceRevision);
}

std::string TunePanel::capitalised(std::string_view label) {
    std::string text(label);
    bool wordStart = true;
    for (char& letter : text) {
        // The cast keeps bytes above 127 from reaching isspace() and toupper() as negative values,
        // for which they are undefined.
        if (std::isspace(static_cast<unsigned char>(letter))) {
            wordStart = true;
        } else if (wordStart) {
            letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
            wordStart = false;
        }
    }
    return text;
}

TunePanel::Status TunePanel::status(const DeviceTarget& target, const std::optional<std::string>& busy,
                                    bool emulatorOperationPending) {
    // A running operation comes before the availability, so neither boot nor shut-down is offered
    // during it.
    if (busy) {
        return {capitalised(*busy), Status::Control::spinner};
    }
    switch (target.availability.kind) {
    case DeviceAvailability::Kind::ready:
        return {"Running", Status::Control::shutDown};
    case DeviceAvailability::Kind::stopped:
        return {"Shut down", Status::Control::boot, !emulatorOperationPending};
    case DeviceAvailability::Kind::blocked:
        break;
    }
    return {target.detail, Status::Control::none};
}

TunePanel::Sections TunePanel::sections(const DeviceTarget& target, const std::optional<std::string>& busy) {
    bool simulator = target.kind == DeviceKind::simulator;
    bool guest = target.kind == DeviceKind::emulator &&
                 target.availability.kind == DeviceAvailability::Kind::ready && !busy;
    // Both fields are bool, so a swapped order would still compile; it must follow the
    // declaration, guest first.
    return {guest, simulator};
}

} // namespace obrisk
