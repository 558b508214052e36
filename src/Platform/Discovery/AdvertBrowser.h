#pragma once

// Finds the services of one DNS-SD type on the local network and reads each one's TXT record and
// address. A browser reports the whole current set after it changes, never a difference, so a
// listener can replace what it knew; an advert that goes away is simply missing from the next set.
// Anyone on the network may announce without end: a browser keeps at most serviceLimit results
// (the rest are passed over) and reports the first change after a quiet spell at once and the rest
// of a burst together, at most one report per reportDelay.
//
//   auto browser = AdvertBrowser::avahi("_remotepairing._tcp");
//   browser->start({.adverts = [&](std::vector<ServiceAdvert> all) { main.post(...); },
//                   .ready = [&] { main.post(...); }});
//
// Handlers run on the browser's own thread and must not block; hop to the main thread with what they
// are given. An advert is a hint only: anyone on the network can publish one.
// Light header.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace obrisk {

struct ServiceAdvert {
    using Txt = std::map<std::string, std::string, std::less<>>;
    std::string service; // the instance name
    Txt txt; // keys as published; a key without a value maps to ""; a repeated key keeps one value
    std::string address; // numeric, without a zone
    std::uint16_t port = 0;
    std::optional<std::string> interface; // the network interface it was seen on, by name
    bool operator==(const ServiceAdvert&) const = default;
};

class AdvertBrowser {
public:
    struct Handlers {
        std::function<void(std::vector<ServiceAdvert>)> adverts;
        // The browser reached the network's service discovery and is browsing.
        std::function<void()> ready;
    };

    static constexpr std::size_t serviceLimit = 256;
    static constexpr std::chrono::milliseconds reportDelay{100};

    virtual ~AdvertBrowser();
    // Begins browsing; a browser is started once.
    virtual void start(Handlers handlers) = 0;

    // A browser over the Avahi daemon of the system bus. Without a daemon it waits for one and
    // reports nothing until it comes; when the daemon goes, the set empties.
    static std::unique_ptr<AdvertBrowser> avahi(std::string serviceType);

    // A TXT record as it comes off the network (length-prefixed strings) read as the browser reads
    // it: none when the record is not well formed.
    static std::optional<ServiceAdvert::Txt> txtFromWire(std::span<const std::uint8_t> record);
};

} // namespace obrisk
