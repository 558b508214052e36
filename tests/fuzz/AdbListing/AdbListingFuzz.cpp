// The debug bridge's device list and wireless service list: every entry is a line's own first two
// words, a line read alone gives the entry the whole list gave, and merging transports gives each
// phone once, each transport in the slot of its link, and a preferred token that is usable.
#include "DeviceManagement/AdbListing.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

bool hasSpaceOrLineBreak(std::string_view word) {
    return word.find_first_of(" \t\n\r\v\f") != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    std::string_view text = fuzz::text(data, size);

    std::size_t lineEntries = 0;
    std::vector<AdbEntry> entries = AdbEntry::parse(text);
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = std::min(text.find('\n', begin), text.size());
        std::string_view line = text.substr(begin, end - begin);
        for (std::string_view word : adbWords(line)) {
            fuzz::check(!word.empty() && !hasSpaceOrLineBreak(word), "a word holds no blank");
            fuzz::check(word.data() >= line.data() && word.data() + word.size() <= line.data() + line.size(),
                        "a word lies inside its line");
        }
        if (!line.empty()) {
            if (auto entry = AdbEntry::fromLine(line)) {
                fuzz::check(lineEntries < entries.size() && entries[lineEntries] == *entry,
                            "a line alone reads as in the whole list");
                ++lineEntries;
            }
        }
        begin = end + 1;
    }
    fuzz::check(lineEntries == entries.size(), "every entry comes from one line");

    std::map<std::string, std::string> serials;
    for (const AdbEntry& entry : entries) {
        fuzz::check(!entry.token.empty() && !entry.state.empty(), "an entry has a token and a state");
        fuzz::check(!hasSpaceOrLineBreak(entry.token), "a token is one word");
        if (entry.transportID && !entry.transportID->empty()) {
            // Transports that carry an identifier read a serial; others keep their token.
            serials[entry.transportKey()] = *entry.transportID;
        }
    }
    for (bool verifyAll : {false, true}) {
        std::set<std::string> seen;
        for (const auto& phone : PhoneTransports::merge(entries, serials, verifyAll, true)) {
            fuzz::check(seen.insert(phone.serial).second, "a phone is listed once");
            fuzz::check(!phone.usb || phone.usb->link == AdbLink::usb, "the USB slot holds a USB transport");
            fuzz::check(!phone.wifi || phone.wifi->link == AdbLink::wifi, "the Wi-Fi slot holds a Wi-Fi one");
            if (auto token = phone.preferredToken()) {
                bool usable = (phone.usb && phone.usb->usable() && phone.usb->token == *token) ||
                              (phone.wifi && phone.wifi->usable() && phone.wifi->token == *token);
                fuzz::check(usable, "the preferred token is a usable transport's");
            }
        }
    }

    for (const auto& service : MdnsService::parse(text)) {
        fuzz::check(service.address.find(':') != std::string::npos, "a service has host and port");
        fuzz::check(!service.name.empty() && !service.type.empty(), "a service has a name and a type");
    }
    return 0;
}
