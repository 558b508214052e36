#include "App/Panels/DeviceState/WifiPhoneList.h"

#include <algorithm>
#include <memory>

namespace obrisk {

std::vector<WifiPhone> WifiPhoneList::rows(const std::vector<DeviceTarget>& targets,
                                           const std::vector<PairedPhone>& paired) {
    std::vector<WifiPhone> out;
    for (const DeviceTarget& target : targets) {
        if (target.kind != DeviceKind::iPhone) {
            continue;
        }
        out.push_back({.udid = target.deviceID,
                       .name = target.name,
                       .detail = target.detail,
                       .cable = target.linkName == "USB",
                       .isIPad = target.isIPad,
                       .hasReadyWifiRoute = target.hasReadyWifiRoute});
    }
    const std::size_t listed = out.size();
    for (const PairedPhone& record : paired) {
        const auto first = out.begin();
        const auto end = first + static_cast<std::ptrdiff_t>(listed);
        if (std::none_of(first, end, [&](const WifiPhone& row) { return row.udid == record.udid; })) {
            out.push_back({.udid = record.udid, .name = record.name});
        }
    }
    return out;
}

Subscription WifiPhoneList::follow(Read read, const std::vector<Source>& sources,
                                   std::function<void()> changed) {
    struct Follow {
        Read read;
        std::function<void()> changed;
        std::vector<WifiPhone> shown;
        std::vector<Subscription> watches;
    };
    auto state = std::make_shared<Follow>();
    state->read = std::move(read);
    state->changed = std::move(changed);
    state->shown = state->read();
    std::weak_ptr<Follow> weak = state;
    for (const Source& source : sources) {
        state->watches.push_back(source([weak] {
            std::shared_ptr<Follow> follow = weak.lock();
            if (!follow) {
                return;
            }
            std::vector<WifiPhone> now = follow->read();
            if (now != follow->shown) {
                follow->shown = std::move(now);
                follow->changed();
            }
        }));
    }
    return Subscription([state] { state->watches.clear(); });
}

} // namespace obrisk
