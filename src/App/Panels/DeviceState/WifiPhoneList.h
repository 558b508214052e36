#pragma once

// The iPhones and iPads the Wi-Fi pairing sheet offers a guide for: one row per iPhone of the
// device list, in its order (`cable` while its link is "USB"), then one per phone paired for Wi-Fi
// that the list does not hold (no detail, every flag off).
//
//   auto rows = WifiPhoneList::rows(model.inventory().targets.get(), hub.phones.get());
//   auto watch = WifiPhoneList::follow([&] { return rowsNow(); }, {watchTargets, watchRecords},
//                                      [&] { sheet.refresh(); });
//
// Main thread only, as the model and the hub it reads.

#include "Devices/Contract/DeviceTarget.h"
#include "Devices/iPhone/Wifi/PairedPhone.h"
#include "Devices/iPhone/Wifi/WifiPhone.h"
#include "Runtime/Observable.h"

#include <functional>
#include <vector>

namespace obrisk {

struct WifiPhoneList {
    using Read = std::function<std::vector<WifiPhone>()>;
    using Source = std::function<Subscription(std::function<void()> changed)>;

    static std::vector<WifiPhone> rows(const std::vector<DeviceTarget>& targets,
                                       const std::vector<PairedPhone>& paired);

    // Watches every source and calls `changed` only when `read` then gives other rows than it gave
    // last: the device list changes every few seconds for reasons that leave the rows alone, and a
    // sheet made again for each would drop what the person was typing into it.
    static Subscription follow(Read read, const std::vector<Source>& sources, std::function<void()> changed);
};

} // namespace obrisk
