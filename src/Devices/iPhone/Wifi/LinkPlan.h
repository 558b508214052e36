#pragma once

// The small policies of reaching a real iPhone: the Wi-Fi path handed to the bridge, the host text
// made from resolved addresses, and the choice between the cable and Wi-Fi with what to tell the
// person when neither works.

#include "Devices/iPhone/Bridge/IPhoneBridgeWire.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// A Wi-Fi path to a paired iPhone. `header()` opens the bridge's standard input; it is none when the
// host or host name would not read back as one word, so the bridge is never handed a line that
// could be misread.
struct WifiRoute {
    std::string host;
    std::uint16_t port = 0;
    std::string hostName;
    AgentWire::Bytes record;
    bool operator==(const WifiRoute&) const = default;

    std::optional<AgentWire::Bytes> header() const;
};

namespace WifiAddress {
// The bridge's host text for a resolved address: brackets and spaces trimmed, a link-local address
// given its interface as a zone.
std::string host(std::string_view address, const std::optional<std::string>& interface);
// IPv4 first, then a routable IPv6 address, then the first of the list.
std::optional<std::string> preferred(const std::vector<std::string>& addresses);
} // namespace WifiAddress

class LinkPlan {
public:
    enum class Case { unavailable, usb, wifi };

    static LinkPlan choose(bool cable, bool paired, bool wirelessReachable);
    static LinkPlan afterCableRemoved(bool paired, bool wirelessReachable);

    Case which() const { return case_; }
    // What to show for an unavailable plan.
    const std::string& text() const { return text_; }
    std::optional<std::string> label() const;
    bool operator==(const LinkPlan&) const = default;

private:
    LinkPlan(Case which, std::string text) : case_(which), text_(std::move(text)) { }
    Case case_;
    std::string text_;
};

} // namespace obrisk
