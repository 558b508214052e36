#include "Devices/Android/Link/ReconnectPolicy.h"

namespace obrisk {

ReconnectPolicy::Duration ReconnectPolicy::delayAfter(int number) {
    using std::chrono::milliseconds;
    switch (number) {
    case 1:
        return milliseconds(500);
    case 2:
        return milliseconds(1000);
    default:
        return milliseconds(2000);
    }
}

void ReconnectPolicy::forgetOldDrops(Duration at) {
    std::erase_if(drops, [&](Duration drop) { return at - drop >= window; });
}

void ReconnectPolicy::dropped(Duration at, std::string why) {
    reason = std::move(why);
    if (due) {
        return; // a reconnection is already pending: not another drop
    }
    forgetOldDrops(at);
    drops.push_back(at);
    due = at + firstDelay;
}

ReconnectPolicy::Decision ReconnectPolicy::next(Duration at, bool alive) {
    if (!alive) {
        return Gone{};
    }
    forgetOldDrops(at);
    if (drops.size() > maxDrops) {
        return TooManyDrops{"The connection dropped 5 times in 2 minutes: " + reason};
    }
    if (attempts >= maxAttempts) {
        return Exhausted{reason};
    }
    Duration earliest = due.value_or(at + firstDelay);
    if (at < earliest) {
        return Wait{earliest - at};
    }
    ++attempts;
    if (attempts == maxAttempts) {
        return Attempt{maxAttempts}; // the last one sets no new due time
    }
    due = at + delayAfter(attempts);
    return Attempt{attempts};
}

} // namespace obrisk
