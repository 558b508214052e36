#include "App/Shared/KeptClaims.h"

#include "App/Shared/DeviceOwnershipFailure.h"

#include <algorithm>

namespace obrisk {

void KeptClaims::keep(DeviceReservation reservation, std::string owner, Check settled) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.reservation == reservation; });
    entries_.push_back(Entry{std::move(reservation), std::move(owner), std::move(settled)});
}

std::vector<DeviceReservation> KeptClaims::reservations() const {
    std::lock_guard lock(mutex_);
    std::vector<DeviceReservation> kept;
    for (const Entry& entry : entries_) {
        kept.push_back(entry.reservation);
    }
    return kept;
}

bool KeptClaims::empty() const {
    std::lock_guard lock(mutex_);
    return entries_.empty();
}

std::vector<KeptClaims::Entry> KeptClaims::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
}

void KeptClaims::putBack(std::vector<Entry> entries) {
    std::lock_guard lock(mutex_);
    // Entries kept while the release ran stay after the ones that were already there.
    entries.insert(entries.end(), std::make_move_iterator(entries_.begin()),
                   std::make_move_iterator(entries_.end()));
    entries_ = std::move(entries);
}

boost::asio::awaitable<std::vector<DeviceReservation>> KeptClaims::releaseSettled() {
    std::vector<Entry> stay;
    for (Entry& entry : take()) {
        bool settled = true;
        if (entry.settled) {
            try {
                settled = co_await entry.settled();
            } catch (...) {
                settled = false;
            }
        }
        if (!settled) {
            stay.push_back(std::move(entry));
            continue;
        }
        bool released = true;
        try {
            co_await release_(entry.reservation);
        } catch (const DeviceOwnershipFailure& failure) {
            // A row that is gone, or that is no longer this claim, blocks nothing of ours any more.
            released = failure.kind() == DeviceOwnershipFailure::Kind::ownershipChanged;
        } catch (...) {
            released = false;
        }
        if (!released) {
            stay.push_back(std::move(entry));
        }
    }
    std::vector<DeviceReservation> kept;
    for (const Entry& entry : stay) {
        kept.push_back(entry.reservation);
    }
    putBack(std::move(stay));
    co_return kept;
}

} // namespace obrisk
