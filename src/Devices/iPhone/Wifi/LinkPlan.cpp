/*
 * Decides how an iPhone is reached and prepares the address text for the Wi-Fi path. The choice
 * tests cable, pairing and reachability in that order, and the first that settles the matter wins.
 * The address helpers share one link-local test, which decides both whether a zone is added and
 * which IPv6 address is passed over.
 */
#include "LinkPlan.h"
#include "Runtime/PlatformWords.h"

#include <algorithm>
#include <cctype>

namespace obrisk {

std::optional<AgentWire::Bytes> WifiRoute::header() const {
    return IPhoneBridgeWire::routeHeader({host, port, hostName, record});
}

namespace {

bool linkLocal(std::string_view address) {
    if (address.size() < 5) {
        return false;
    }
    std::string start(address.substr(0, 5));
    std::transform(start.begin(), start.end(), start.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return start == "fe80:";
}

} // namespace

std::string WifiAddress::host(std::string_view address, const std::optional<std::string>& interface) {
    constexpr std::string_view trimmed = "[] ";
    const auto first = address.find_first_not_of(trimmed);
    if (first == std::string_view::npos) {
        return {};
    }
    // For "[fe80::1]" first is 1 and the last kept index 7, so 7 characters remain: "fe80::1".
    std::string text(address.substr(first, address.find_last_not_of(trimmed) - first + 1));
    if (auto percent = text.find('%'); percent != std::string::npos) {
        // An address that already names a zone keeps it. A bare trailing percent sign is dropped
        // instead, so "fe80::1%" with interface "en0" still becomes "fe80::1%en0".
        if (percent + 1 < text.size()) {
            return text;
        }
        text.erase(percent);
    }
    if (linkLocal(text) && interface && !interface->empty()) {
        text += "%" + *interface;
    }
    return text;
}

std::optional<std::string> WifiAddress::preferred(const std::vector<std::string>& addresses) {
    if (addresses.empty()) {
        return std::nullopt;
    }
    for (const auto& address : addresses) {
        // No colon is taken to mean IPv4.
        if (address.find(':') == std::string::npos) {
            return address;
        }
    }
    for (const auto& address : addresses) {
        if (!linkLocal(address)) {
            return address;
        }
    }
    return addresses.front();
}

LinkPlan LinkPlan::choose(bool cable, bool paired, bool wirelessReachable) {
    // The cable wins even for an unpaired phone, and even when Wi-Fi would work too.
    if (cable) {
        return {Case::usb, {}};
    }
    if (!paired) {
        return {Case::unavailable, "Plug in the iPhone, or pair it once to go wireless."};
    }
    if (wirelessReachable) {
        return {Case::wifi, {}};
    }
    return {Case::unavailable, "Wake the iPhone and join the same Wi-Fi network as " +
                                   std::string(PlatformWords::thisComputer) + "."};
}

LinkPlan LinkPlan::afterCableRemoved(bool paired, bool wirelessReachable) {
    return choose(false, paired, wirelessReachable);
}

std::optional<std::string> LinkPlan::label() const {
    switch (case_) {
    case Case::usb:
        return "USB";
    case Case::wifi:
        return "Wi-Fi";
    case Case::unavailable:
        break;
    }
    return std::nullopt;
}

} // namespace obrisk
