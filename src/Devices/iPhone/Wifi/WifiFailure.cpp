/*
 * Maps a pairing failure to the sentence the person reads. A fixed case gets its text from one
 * switch, through the public constructor, while free text goes in through the factory for the
 * `other` case. A failed bridge run is sorted by phrases in its output, and becomes one of the
 * fixed cases or, when no phrase is found, free text made from that output.
 */
#include "Devices/iPhone/Wifi/WifiFailure.h"

#include "DeviceControl/Screen/ScreenText.h"
#include "Runtime/Graphemes.h"
#include "Runtime/PlatformWords.h"
#include "Runtime/Text.h"

namespace obrisk {

namespace wifiFailureDetail {

std::string caseMessage(WifiFailure::Case which) {
    using C = WifiFailure::Case;
    switch (which) {
    case C::storage:
        return std::string(PlatformWords::SecretStore) + " would not keep the pairing. " +
               std::string(PlatformWords::unlockSecretStore) + " and try again.";
    case C::noCable:
        return "Connect the iPhone with its cable first.";
    case C::trustDeclined:
        return "The iPhone did not accept " + std::string(PlatformWords::thisComputer) +
               ". Unlock it, tap Trust, and try again.";
    case C::developerMode:
        return "Turn on Developer Mode: Settings > Privacy & Security > Developer Mode, then restart the "
               "iPhone.";
    case C::sameNetwork:
        return "The iPhone is not on this Wi-Fi network. Join the same network as " +
               std::string(PlatformWords::thisComputer) + ", wake the iPhone, and try again.";
    case C::localNetworkDenied:
        return "Local network access is blocked for this app. Allow local network discovery (mDNS) for it in "
               "the firewall of " +
               std::string(PlatformWords::thisComputer) + ".";
    case C::bridgeMissing:
        return "The iPhone bridge is missing from this build.";
    case C::other:
        break;
    }
    // Reached by `other`, whose text comes from its factory and not from this switch.
    return "";
}

constexpr std::size_t otherTextLimit = 200;

} // namespace wifiFailureDetail

WifiFailure::WifiFailure(Case which) : WifiFailure(which, wifiFailureDetail::caseMessage(which)) { }

WifiFailure WifiFailure::other(std::string text) {
    return {Case::other, std::move(text)};
}

WifiFailure WifiFailure::fromBridge(std::string_view output) {
    // The search is made on a lowered copy, so the phrases below must be written in lower case.
    const std::string lowered = screentext::lowercased(output);
    const auto says = [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; };
    if (says("cable first")) {
        return WifiFailure(Case::noCable);
    }
    if (says("developer mode")) {
        return WifiFailure(Case::developerMode);
    }
    // Tested last because output can hold several hints: "Enable Developer Mode, then trust" has
    // already returned as developerMode.
    if (says("trust") || says("rejected") || says("consent")) {
        return WifiFailure(Case::trustDeclined);
    }
    const std::string_view trimmed = text::trimUnicode(output, text::UnicodeSpace::whiteSpace);
    // The cut counts graphemes, so an accented letter or emoji at the limit is kept or dropped
    // whole.
    return other(std::string(trimmed.substr(0, graphemePrefix(trimmed, wifiFailureDetail::otherTextLimit))));
}

} // namespace obrisk
