/*
 * Carries a selection of guest options through request, preview and approval. A successful begin
 * marks a request as running, and finish or fail has to follow, because until then begin refuses
 * the next one. finish turns the answer into a preview or a note, or drops it if the device is no
 * longer ready and idle. apply hands the preview out once and leaves none behind.
 */
#include "App/Panels/Tune/GuestTrim/TuneGuestTrimState.h"

#include "Devices/Android/Guest/EmulatorGuestTrim.h"

namespace obrisk {

namespace {

// The option behind a service switch, of a selection that may be const.
template <class Options>
auto& option(Options& options, TuneGuestTrimState::Service service) {
    using Service = TuneGuestTrimState::Service;
    switch (service) {
    case Service::location:
        return options.disableLocation;
    case Service::sync:
        return options.disableSync;
    case Service::bluetooth:
        return options.disableBluetooth;
    case Service::searchAndAssistant:
        return options.disableSearchAndAssistant;
    }
    // Reached only by a value outside the enumeration, where a reference still has to be returned.
    return options.disableLocation;
}

// A preview of this device is worth showing only while the inventory lists it ready and no fleet
// operation has started on it since the request went out.
bool stillWanted(const std::optional<DeviceTarget>& current, bool busy) {
    return current && current->availability.isReady() && !busy;
}

} // namespace

TuneGuestTrimState::Previewer TuneGuestTrimState::sharedPreviewer() {
    return [](std::string avd, std::string serial, GuestTrimState::Options options) {
        return EmulatorGuestTrim::shared().preview(std::move(avd), std::move(serial), std::move(options));
    };
}

bool TuneGuestTrimState::isOn(Service service) const {
    // An unset option does not equal true, so unset and false both read as off.
    return option(options, service) == true;
}

void TuneGuestTrimState::setService(Service service, bool on) {
    std::optional<bool>& chosen = option(options, service);
    chosen = on ? std::optional<bool>(true) : std::nullopt;
}

void TuneGuestTrimState::setKeep(const std::string& package, bool on) {
    if (on) {
        options.keepPackages.insert(package);
    } else {
        options.keepPackages.erase(package);
    }
}

std::optional<TuneGuestTrimState::Request>
TuneGuestTrimState::begin(const std::optional<DeviceTarget>& current, bool busy) {
    if (!stillWanted(current, busy) || preparing) {
        return std::nullopt;
    }
    preparing = true;
    error.reset();
    message.reset();
    // The request carries its own copy of the options, so it does not depend on this state while
    // it is answered.
    return Request{avdName(*current), current->deviceID, options};
}

void TuneGuestTrimState::finish(GuestTrimState::Preview answer, const std::optional<DeviceTarget>& current,
                                bool busy) {
    // Cleared before the device check, so that a dropped answer still lets the next request start.
    preparing = false;
    if (!stillWanted(current, busy)) {
        return;
    }
    if (answer.plan.edits().empty()) {
        message = std::string(alreadyMatches);
    } else {
        preview = std::move(answer);
    }
}

void TuneGuestTrimState::fail(std::string text) {
    error = std::move(text);
    preparing = false;
}

void TuneGuestTrimState::settingsKeyChanged() {
    preview.reset();
    message.reset();
    error.reset();
}

std::optional<GuestTrimState::Preview> TuneGuestTrimState::apply(bool busy) {
    // The exchange empties the preview before the busy check, so a busy device ends the review too
    // and a new preview has to be asked for. A plain move would leave the optional engaged.
    std::optional<GuestTrimState::Preview> shown = std::exchange(preview, std::nullopt);
    if (busy) {
        return std::nullopt;
    }
    return shown;
}

std::string TuneGuestTrimState::confirmation(const GuestTrimState::Preview& preview,
                                             std::string_view deviceName) {
    return std::to_string(preview.plan.edits().size()) + " guest settings will change on " +
           std::string(deviceName) + ".";
}

TuneGuestTrimState::Row TuneGuestTrimState::row(const GuestTrimState::Change& change) {
    using Kind = GuestTrimState::Kind;
    switch (change.entry.kind) {
    case Kind::location:
        return {"Location", "On \u2192 Off"};
    case Kind::sync:
        return {"Account Sync", "On \u2192 Off"};
    case Kind::bluetooth:
        return {"Bluetooth", "On \u2192 Off"};
    default:
        break;
    }
    // A setting that had no value and is tuned to 0 reads "Unset", the arrow, then "0".
    return {change.entry.key, change.entry.value.value_or("Unset") + " \u2192 " + change.tuned};
}

std::vector<TuneGuestTrimState::Row> TuneGuestTrimState::rows(const GuestTrimState::Plan& plan) {
    std::vector<Row> shown;
    for (const GuestTrimState::Change& change : plan.edits()) {
        shown.push_back(row(change));
    }
    return shown;
}

std::string TuneGuestTrimState::avdName(const DeviceTarget& target) {
    // The first four characters are dropped without being compared. An id of four or fewer gives
    // an empty name; without the size check, substr would throw on an id shorter than four.
    return target.id.size() > 4 ? target.id.substr(4) : std::string();
}

} // namespace obrisk
