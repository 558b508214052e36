#include "DeviceManagement/PhoneLinks.h"

#include "DeviceManagement/BackendFailure.h"
#include "Runtime/Text.h"

#include <unicode/unistr.h>

#include <charconv>
#include <cstdint>
#include <set>

namespace obrisk {

namespace phoneLinksDetail {

// A command line made outside the coroutines that run it (GCC 12 cannot take a braced list of
// strings inside a coroutine's co_await expression).
template <class... Words>
std::vector<std::string> bridgeCommand(const Words&... words) {
    return {std::string(words)...};
}

constexpr std::string_view tlsConnectMarker = "._adb-tls-connect.";
constexpr std::string_view tlsConnectType = "_adb-tls-connect._tcp";

bool isAddressTransport(const AdbEntry& entry) {
    return entry.link == AdbLink::wifi && entry.token.find(tlsConnectMarker) == std::string::npos;
}

// An optional sign, then one or more digits, within the range of a 64-bit integer.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Pieces between separators, empty ones kept.
std::vector<std::string_view> piecesBetween(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t begin = 0;
    while (true) {
        std::size_t end = text.find(separator, begin);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(begin));
            return pieces;
        }
        pieces.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

} // namespace phoneLinksDetail

AdbCommands AdbCommands::over(Run run) {
    AdbCommands commands;
    commands.run = run;
    commands.services = [run]() -> boost::asio::awaitable<std::optional<std::vector<MdnsService>>> {
        std::string output;
        try {
            output = co_await run(phoneLinksDetail::bridgeCommand("mdns", "services"), servicesTimeout);
        } catch (...) {
            co_return std::nullopt;
        }
        co_return MdnsService::parse(output);
    };
    return commands;
}

PhoneLinks::PhoneLinks(AdbCommands adb, AdbRoutes& routes) : adb_(std::move(adb)), routes_(routes) { }

boost::asio::awaitable<std::optional<AdbRoutes::Route>> PhoneLinks::choose(std::string serial,
                                                                           bool discover) {
    std::optional<PhoneTransports> found;
    try {
        found = co_await transports(serial);
    } catch (...) {
        found.reset(); // an unreadable list finds no transports
    }
    if (found) {
        if (auto token = found->preferredToken()) {
            AdbLink link = found->usb && found->usb->usable() ? AdbLink::usb : AdbLink::wifi;
            AdbRoutes::Route route{*token, link};
            routes_.set(route, serial);
            co_return route;
        }
    }
    if (!discover) {
        co_return std::nullopt;
    }
    std::optional<AdbRoutes::Route> route = co_await discoverWifi(serial);
    if (route) {
        routes_.set(*route, serial);
    }
    co_return route;
}

boost::asio::awaitable<std::optional<PhoneTransports>> PhoneLinks::transports(std::string serial) {
    std::vector<PhoneTransports> all = co_await phones();
    for (auto& phone : all) {
        if (phone.serial == serial) {
            co_return std::move(phone);
        }
    }
    co_return std::nullopt;
}

boost::asio::awaitable<std::vector<PhoneTransports>> PhoneLinks::phones() {
    using namespace phoneLinksDetail;
    std::vector<AdbEntry> entries =
        AdbEntry::parse(co_await adb_.run(phoneLinksDetail::bridgeCommand("devices", "-l"), listTimeout));

    bool anyAddress = false;
    for (const auto& entry : entries) {
        anyAddress = anyAddress || isAddressTransport(entry);
    }
    if (anyAddress) {
        // An address transport that nothing advertises any more is a stale link, unless this
        // process made it. A bridge that cannot list services at all tells nothing about staleness,
        // so then every listed transport stays.
        if (std::optional<std::vector<MdnsService>> services = co_await adb_.services()) {
            std::set<std::string> advertised;
            for (const auto& service : *services) {
                if (service.type.starts_with(tlsConnectType)) {
                    advertised.insert(service.address);
                }
            }
            std::erase_if(entries, [&](const AdbEntry& entry) {
                return isAddressTransport(entry) && !advertised.contains(entry.token) &&
                       !routes_.isConnectedByUs(entry.token);
            });
        }
    }

    std::map<std::string, std::string> verified;
    for (const auto& entry : entries) {
        if (entry.token.starts_with("emulator-")) {
            continue;
        }
        if (auto serial = co_await verifiedSerial(entry)) {
            verified[entry.transportKey()] = std::move(*serial);
        }
    }
    co_return PhoneTransports::merge(entries, verified, false, false);
}

boost::asio::awaitable<std::optional<std::string>> PhoneLinks::verifiedSerial(AdbEntry entry) {
    std::string key = entry.transportKey();
    {
        std::lock_guard lock(serialsMutex_);
        if (auto cached = serials_.find(key); cached != serials_.end()) {
            co_return cached->second;
        }
    }
    if (!entry.usable()) {
        co_return std::nullopt;
    }
    std::string output;
    try {
        output = co_await adb_.run(
            phoneLinksDetail::bridgeCommand("-s", entry.token, "shell", "getprop", "ro.serialno"),
            serialTimeout);
    } catch (...) {
        co_return std::nullopt;
    }
    std::string serial(text::trimUnicode(output, text::UnicodeSpace::whiteSpace));
    if (serial.empty() || serial.find(' ') != std::string::npos) {
        co_return std::nullopt;
    }
    std::lock_guard lock(serialsMutex_);
    serials_.emplace(key, serial);
    co_return serial;
}

boost::asio::awaitable<void> PhoneLinks::disconnect(const std::string& token) {
    try {
        co_await adb_.run(phoneLinksDetail::bridgeCommand("disconnect", token), disconnectTimeout);
    } catch (...) {
        // Nothing to do about a link that would not go: it is gone or the bridge is.
    }
}

boost::asio::awaitable<std::optional<AdbRoutes::Route>> PhoneLinks::discoverWifi(std::string serial) {
    using namespace phoneLinksDetail;
    std::optional<std::vector<MdnsService>> services = co_await adb_.services();
    if (!services) {
        co_return std::nullopt;
    }
    std::string prefix = "adb-" + serial + "-";
    for (const MdnsService& service : *services) {
        if (!service.type.starts_with(tlsConnectType) || !service.name.starts_with(prefix)) {
            continue;
        }
        const std::string& address = service.address;
        bool ours = routes_.isConnectedByUs(address);
        if (!ours) {
            routes_.markConnected(address, serial);
        }
        std::string output;
        try {
            output = co_await adb_.run(phoneLinksDetail::bridgeCommand("connect", address), connectTimeout);
        } catch (...) {
            output.clear();
        }
        // "already connected to ..." names a link that was there before this process asked: use it,
        // but never count it as ours.
        bool already = output.find("already connected") != std::string::npos;
        if (already && !ours) {
            routes_.unmarkConnected(address, serial);
        }
        if (output.find("connected to") == std::string::npos) {
            // Whatever half-made link the bridge may keep of a connect that failed is disconnected,
            // and the address stays among the links this process made, so that the phone's end
            // disconnects it again should the bridge have finished it after all.
            if (!already && !ours) {
                co_await disconnect(address);
            }
            continue;
        }
        std::optional<std::string> reported;
        try {
            std::vector<AdbEntry> entries = AdbEntry::parse(
                co_await adb_.run(phoneLinksDetail::bridgeCommand("devices", "-l"), listTimeout));
            for (const auto& entry : entries) {
                if (entry.token == address) {
                    reported = co_await verifiedSerial(entry);
                    break;
                }
            }
        } catch (...) {
            reported.reset();
        }
        if (reported == serial) {
            co_return AdbRoutes::Route{address, AdbLink::wifi};
        }
        if (!already) {
            co_await disconnect(address);
        }
        if (!ours) {
            routes_.unmarkConnected(address, serial);
        }
    }
    co_return std::nullopt;
}

boost::asio::awaitable<void> PhoneLinks::disconnectOurs(std::string serial) {
    for (const std::string& token : routes_.takeConnected(serial)) {
        co_await disconnect(token);
    }
}

boost::asio::awaitable<std::string> PhoneLinks::pair(std::string address, std::string code) {
    if (!isPairingAddress(address) || !isPairingCode(code)) {
        throw BackendFailure::unavailable(std::string(pairingInputMessage));
    }
    std::string output =
        co_await adb_.run(phoneLinksDetail::bridgeCommand("pair", address, code), pairTimeout);
    std::string answer(text::trimUnicode(output, text::UnicodeSpace::whiteSpace));
    if (answer.find("Successfully paired") == std::string::npos) {
        throw BackendFailure::unavailable(answer);
    }
    co_return answer;
}

bool PhoneLinks::isPairingAddress(std::string_view address) {
    using namespace phoneLinksDetail;
    auto hostAndPort = piecesBetween(address, ':');
    if (hostAndPort.size() != 2) {
        return false;
    }
    auto port = decimalInteger(hostAndPort[1]);
    if (!port || *port < 1 || *port > 65535) {
        return false;
    }
    auto octets = piecesBetween(hostAndPort[0], '.');
    if (octets.size() != 4) {
        return false;
    }
    for (std::string_view octet : octets) {
        auto value = decimalInteger(octet);
        if (!value || *value < 0 || *value > 255) {
            return false;
        }
    }
    return true;
}

bool PhoneLinks::isPairingCode(std::string_view code) {
    // Every character a number exactly when the numbers alone spell the whole code again (a
    // malformed sequence is no number).
    std::u32string numbers = text::numberScalars(code);
    if (numbers.size() < 4) {
        return false;
    }
    std::string spelled;
    icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(numbers.data()),
                                  static_cast<std::int32_t>(numbers.size()))
        .toUTF8String(spelled);
    return spelled == code;
}

std::string TransportPolicy::unavailableMessage(std::string_view name, bool usbSeen) {
    std::string message(name);
    message += usbSeen ? " lost its USB link and no Wi-Fi link was found. "
                       : " disconnected from adb and no Wi-Fi link was found. ";
    message += "On the phone, turn on Settings > Developer options > Wireless debugging, then pair this "
               "computer with Pair over Wi-Fi.";
    return message;
}

} // namespace obrisk
