// A remote-pairing advert's TXT record as any host on the network can publish it: read as the
// browser reads it, made a beacon when it names both keys, and its tag checked against a record.
#include "Devices/iPhone/Wifi/AuthTag.h"
#include "Devices/iPhone/Wifi/WifiHub.h"
#include "FuzzCheck.h"
#include "Platform/Discovery/AdvertBrowser.h"

#include <array>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    auto txt = AdvertBrowser::txtFromWire(fuzz::bytes(data, size));
    if (!txt) {
        return 0;
    }
    ServiceAdvert advert{.service = "phone", .txt = std::move(*txt), .address = "192.0.2.1", .port = 49152};
    auto beacon = WifiHub::beacon(advert);
    fuzz::check(beacon.has_value() == (advert.txt.contains("identifier") && advert.txt.contains("authTag")),
                "a beacon exactly when both keys are there");
    if (beacon) {
        static constexpr std::array<std::uint8_t, 16> irk{1, 2,  3,  4,  5,  6,  7,  8,
                                                          9, 10, 11, 12, 13, 14, 15, 16};
        (void)AuthTag::matches(irk, beacon->identifier, beacon->authTag);
    }
    return 0;
}
