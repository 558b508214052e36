#include "App/Panels/DeviceState/PictureQuality.h"
#include "App/Model/Shown/ShownDeviceModel.h"

namespace obrisk::PictureQuality {

std::optional<LinkState> shownLink(const std::optional<std::string>& selectedID,
                                   const std::set<std::string>& liveIDs,
                                   const std::map<std::string, LinkState>& links) {
    if (!selectedID || !liveIDs.contains(*selectedID)) {
        return std::nullopt;
    }
    auto found = links.find(*selectedID);
    if (found == links.end() || !found->second.bitrate) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<LinkState> shownLink(const ShownDeviceModel& shown, const SessionsModel& sessions) {
    return shownLink(shown.selectedID.get(), sessions.liveIDs.get(), sessions.links.get());
}

std::optional<std::string> connectionSymbol(const LinkState& state) {
    if (!state.link) {
        return std::nullopt;
    }
    return *state.link == "Wi-Fi" ? "wifi" : "cable.connector.horizontal";
}

std::string accessibilityLabel(const LinkState& state) {
    return "Quality " + state.mode + ", " + state.bitrateLabel().value_or("");
}

AndroidLinkReporting* backend(const std::optional<std::string>& selectedID,
                              const std::map<std::string, SessionsModel::LiveSession>& sessions) {
    if (!selectedID) {
        return nullptr;
    }
    auto found = sessions.find(*selectedID);
    if (found == sessions.end()) {
        return nullptr;
    }
    return dynamic_cast<AndroidLinkReporting*>(found->second.backend.get());
}

void set(const ShownDeviceModel& shown, const SessionsModel& sessions, std::string_view mode) {
    if (AndroidLinkReporting* taker = backend(shown.selectedID.get(), sessions.live())) {
        taker->setQuality(mode);
    }
}

} // namespace obrisk::PictureQuality
