#include "App/Status/NetworkFeed.h"

namespace obrisk {

void NetworkSamples::deliver(NetworkBlock block) {
    auto shared = std::make_shared<const NetworkBlock>(std::move(block));
    const Clock::TimePoint now = clock_.now();
    std::lock_guard lock(mutex_);
    if (!ended_) {
        latest_ = Arrival{std::move(shared), now};
    }
}

void NetworkSamples::end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
}

std::optional<NetworkSamples::Arrival> NetworkSamples::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

bool NetworkSamples::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

} // namespace obrisk
