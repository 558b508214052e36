// The device tool's list of phones ("devicectl list devices" as JSON): refused whole or read as
// phones, and every phone read goes through the rules the inventory applies to it.
#include "DeviceManagement/AppleDeviceInventory.h"
#include "Devices/iPhone/Bridge/IPhoneRouteInventory.h"
#include "FuzzCheck.h"
#include "Runtime/JSONValue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    std::vector<ApplePhysicalDevice> phones;
    try {
        phones = ApplePhysicalInventory::decode(fuzz::text(data, size));
    } catch (const JSONDecodingError&) {
        return 0;
    } catch (const JSONParseError&) {
        return 0;
    }
    for (const auto& phone : phones) {
        (void)phone.family();
        (void)IPhoneRouteInventory::controlPrerequisiteReason(phone);
        (void)IPhoneRouteInventory::isOffNetwork(phone);
        (void)IPhoneRouteInventory::hasActiveNetworkRoute(phone);
        (void)IPhoneRouteInventory::networkRoute(phone);
    }
    auto rows = IPhoneRouteInventory::appleRead(phones, IPhoneRouteInventory::Routes{}, {}, {});
    fuzz::check(rows.rows.size() <= phones.size(), "no row without a phone");
    return 0;
}
