#pragma once

// What the picture quality control at the end of the device action bar shows and does. It shows
// how the shown Android device's picture reaches the host (USB or Wi-Fi, bitrate, quality mode) and
// hands the person's choice of mode to that device's agent backend. Only a device streaming through
// the on-device agent publishes a link state with a bitrate; every other device shows nothing.
//
//   if (auto link = PictureQuality::shownLink(shown, sessions)) {
//       label = PictureQuality::accessibilityLabel(*link);     // "Quality Auto, 8 Mbps"
//   }
//   PictureQuality::set(shown, sessions, "High");              // pins the stream at 20 Mbps
//
// Main thread only (it reads and drives the app model).

#include "App/Model/Sessions/SessionsModel.h"
#include "Devices/Contract/DeviceBackend.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace obrisk {
class ShownDeviceModel;
}

namespace obrisk::PictureQuality {

// The modes in the order the picker offers them; each is also its title.
inline constexpr std::array<std::string_view, 4> modes{"Auto", "High", "Medium", "Low"};
inline constexpr std::string_view helpText = "Picture quality. Auto follows the link speed.";
inline constexpr std::string_view pickerLabel = "Quality";
inline constexpr std::string_view dialSymbol = "dial.medium";

// The link state to show: the shown device's, while it is live and its stream reported a bitrate.
std::optional<LinkState> shownLink(const std::optional<std::string>& selectedID,
                                   const std::set<std::string>& liveIDs,
                                   const std::map<std::string, LinkState>& links);
std::optional<LinkState> shownLink(const ShownDeviceModel& shown, const SessionsModel& sessions);

// "wifi" for a Wi-Fi link, "cable.connector.horizontal" for any other named link, none while the
// link is unknown.
std::optional<std::string> connectionSymbol(const LinkState& state);
// "Quality " + mode + ", " + the bitrate label.
std::string accessibilityLabel(const LinkState& state);

// The shown device's backend that takes a picture quality, or none (no device, no live session,
// or a backend other than the agent's).
AndroidLinkReporting* backend(const std::optional<std::string>& selectedID,
                              const std::map<std::string, SessionsModel::LiveSession>& sessions);
// Hands the mode to that backend; does nothing without one. Choosing the mode in force still asks.
void set(const ShownDeviceModel& shown, const SessionsModel& sessions, std::string_view mode);

} // namespace obrisk::PictureQuality
