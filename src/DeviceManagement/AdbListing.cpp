#include "DeviceManagement/AdbListing.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>

namespace obrisk {

std::string_view rawValue(AdbLink link) noexcept {
    return link == AdbLink::usb ? "usb" : "wifi";
}

std::optional<AdbLink> adbLinkFromRaw(std::string_view raw) noexcept {
    if (raw == "usb") {
        return AdbLink::usb;
    }
    if (raw == "wifi") {
        return AdbLink::wifi;
    }
    return std::nullopt;
}

std::vector<std::string_view> adbWords(std::string_view line) {
    std::vector<std::string_view> words;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    auto length = static_cast<std::int32_t>(line.size());
    std::int32_t offset = 0;
    std::optional<std::int32_t> start;
    while (offset < length) {
        std::int32_t at = offset;
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        bool blank = scalar >= 0 && u_isUWhiteSpace(scalar);
        if (blank && start) {
            words.push_back(
                line.substr(static_cast<std::size_t>(*start), static_cast<std::size_t>(at - *start)));
            start.reset();
        } else if (!blank && !start) {
            start = at;
        }
    }
    if (start) {
        words.push_back(line.substr(static_cast<std::size_t>(*start)));
    }
    return words;
}

namespace {

std::vector<std::string_view> adbListingLines(std::string_view output) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin <= output.size()) {
        std::size_t end = output.find('\n', begin);
        std::string_view line = output.substr(begin, end == std::string_view::npos ? end : end - begin);
        if (!line.empty()) {
            lines.push_back(line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        begin = end + 1;
    }
    return lines;
}

bool isTLSConnectName(std::string_view token) {
    return token.find("._adb-tls-connect.") != std::string_view::npos;
}

} // namespace

std::optional<AdbEntry> AdbEntry::fromLine(std::string_view line) {
    auto words = adbWords(line);
    if (words.size() < 2 || line.starts_with("*") || line.starts_with("List of")) {
        return std::nullopt;
    }
    AdbEntry entry;
    entry.token = std::string(words[0]);
    entry.state = std::string(words[1]);
    bool usbWord = false;
    for (std::string_view word : words) {
        if (!entry.model && word.starts_with("model:")) {
            std::string model(word.substr(6));
            std::replace(model.begin(), model.end(), '_', ' ');
            entry.model = std::move(model);
        }
        if (!entry.transportID && word.starts_with("transport_id:")) {
            entry.transportID = std::string(word.substr(13));
        }
        usbWord = usbWord || word.starts_with("usb:");
    }
    bool wifi = !usbWord && (entry.token.find(':') != std::string::npos || isTLSConnectName(entry.token));
    entry.link = wifi ? AdbLink::wifi : AdbLink::usb;
    return entry;
}

std::vector<AdbEntry> AdbEntry::parse(std::string_view output) {
    std::vector<AdbEntry> entries;
    for (std::string_view line : adbListingLines(output)) {
        if (auto entry = fromLine(line)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::string AdbEntry::transportKey() const {
    return token + "#" + transportID.value_or("-");
}

std::vector<MdnsService> MdnsService::parse(std::string_view output) {
    std::vector<MdnsService> services;
    for (std::string_view line : adbListingLines(output)) {
        auto words = adbWords(line);
        if (words.size() == 3 && words[2].find(':') != std::string_view::npos) {
            services.push_back({std::string(words[0]), std::string(words[1]), std::string(words[2])});
        }
    }
    return services;
}

std::vector<PhoneTransports> PhoneTransports::merge(const std::vector<AdbEntry>& entries,
                                                    const std::map<std::string, std::string>& serials,
                                                    bool verifyAll, bool includeEmulators) {
    std::map<std::string, PhoneTransports> phones;
    std::vector<std::string> order;
    std::set<std::string> duplicated;
    for (const AdbEntry& entry : entries) {
        bool emulator = entry.token.starts_with("emulator-");
        if (emulator && !includeEmulators) {
            continue;
        }
        auto mapped = serials.find(entry.transportKey());
        std::string serial;
        if (entry.link == AdbLink::wifi || (verifyAll && emulator)) {
            if (mapped == serials.end() || mapped->second.empty()) {
                continue;
            }
            serial = mapped->second;
        } else {
            serial = mapped != serials.end() ? mapped->second : entry.token;
        }
        auto [found, added] = phones.try_emplace(serial);
        if (added) {
            found->second.serial = serial;
            order.push_back(serial);
        }
        PhoneTransports& phone = found->second;
        std::optional<AdbEntry>& slot = entry.link == AdbLink::wifi ? phone.wifi : phone.usb;
        if (entry.link == AdbLink::usb && slot && slot->usable() && entry.usable()) {
            duplicated.insert(serial);
        }
        // The first entry stays unless a later one is usable and it is not.
        if (!slot || (!slot->usable() && entry.usable())) {
            slot = entry;
        }
    }
    std::vector<PhoneTransports> merged;
    for (const std::string& serial : order) {
        if (!duplicated.contains(serial)) {
            merged.push_back(std::move(phones[serial]));
        }
    }
    return merged;
}

std::optional<std::string> PhoneTransports::preferredToken() const {
    if (usb && usb->usable()) {
        return usb->token;
    }
    if (wifi && wifi->usable()) {
        return wifi->token;
    }
    return std::nullopt;
}

} // namespace obrisk
