#pragma once

// The debug bridge's listings as records: its device list ("devices -l"), one entry per transport,
// its wireless-debugging service list ("mdns services"), and the merge that groups one phone's USB
// and Wi-Fi transports by the serial the phone itself reports. Pure functions of their inputs.
//
//   auto entries = AdbEntry::parse(devicesOutput);
//   auto phones = PhoneTransports::merge(entries, serialsByTransportKey, false, false);
//   if (auto token = phones[0].preferredToken()) { ... "-s", *token ... }

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// How a transport reaches the phone.
enum class AdbLink { usb, wifi };

std::string_view rawValue(AdbLink link) noexcept;
// Exact raw values only ("usb", "wifi").
std::optional<AdbLink> adbLinkFromRaw(std::string_view raw) noexcept;

// One transport of the device list.
struct AdbEntry {
    // The name the bridge addresses the transport by (what follows "-s").
    std::string token;
    // Verbatim: "device", "offline", "unauthorized", ...; only "device" is usable.
    std::string state;
    std::optional<std::string> model;
    std::optional<std::string> transportID;
    AdbLink link = AdbLink::usb;

    // Every transport line of the output, in order.
    static std::vector<AdbEntry> parse(std::string_view output);
    // The entry of one line; nothing for a header, a notice or a line of fewer than two words.
    static std::optional<AdbEntry> fromLine(std::string_view line);

    // token "#" transport id, or token "#-" without one: the key of serial maps.
    std::string transportKey() const;
    bool usable() const { return state == "device"; }

    bool operator==(const AdbEntry&) const = default;
};

// One service the bridge sees on the local network.
struct MdnsService {
    std::string name;
    std::string type;
    std::string address; // host:port

    static std::vector<MdnsService> parse(std::string_view output);

    bool operator==(const MdnsService&) const = default;
};

// The transports of one phone.
struct PhoneTransports {
    std::string serial;
    std::optional<AdbEntry> usb;
    std::optional<AdbEntry> wifi;

    // One record per phone, in the order phones first appear. `serials` maps transport keys to the
    // serial read through that transport; Wi-Fi transports (and, with `verifyAll`, emulators) without
    // one are dropped; a phone listed on two usable USB transports is left out altogether.
    static std::vector<PhoneTransports> merge(const std::vector<AdbEntry>& entries,
                                              const std::map<std::string, std::string>& serials,
                                              bool verifyAll, bool includeEmulators);

    // The usable USB token, else the usable Wi-Fi token, else nothing.
    std::optional<std::string> preferredToken() const;

    bool operator==(const PhoneTransports&) const = default;
};

// Words of a line: maximal runs of characters without the Unicode White_Space property.
std::vector<std::string_view> adbWords(std::string_view line);

} // namespace obrisk
