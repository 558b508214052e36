#pragma once

// Reservations this process kept because device work ended without its outcome being confirmed (a
// boot or shutdown cancelled while its child ran, a cleanup that could not be confirmed). Kept
// rows block the device for everyone, so they are offered to the person's Disconnect All, which
// lets go of each one whose device work has settled, and only while the row is still this
// process's own claim under the same token.
//
//   store.keptClaims().keep(reservation, "Obrisk Devices (shutdown)", settledCheck);
//   auto stillKept = co_await store.keptClaims().releaseSettled();   // Disconnect All
//
// Thread-safe. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Shared/DeviceReservation.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

class KeptClaims {
public:
    // Answers true once the device work under the claim is known to have ended; a claim kept
    // without a check counts as settled when the person asks to let go.
    using Check = std::function<boost::asio::awaitable<bool>()>;
    // Removes the row only while it is still this process's claim under the same token; fails with
    // DeviceOwnershipFailure ownershipChanged for a row that is gone or no longer ours.
    using ReleaseOwned = std::function<boost::asio::awaitable<void>(DeviceReservation reservation)>;

    struct Entry {
        DeviceReservation reservation{};
        std::string owner{};
        Check settled{};
    };

    // `release` lets go of one kept row in the store that keeps these claims.
    explicit KeptClaims(ReleaseOwned release) : release_(std::move(release)) { }

    // A later keep of the same reservation replaces the earlier entry.
    void keep(DeviceReservation reservation, std::string owner, Check settled = {});
    std::vector<DeviceReservation> reservations() const;
    bool empty() const;

    // Lets go of every settled entry (a row that is gone or no longer this process's counts as let
    // go); answers the reservations that stay kept: unsettled, or the store could not be changed.
    boost::asio::awaitable<std::vector<DeviceReservation>> releaseSettled();

private:
    std::vector<Entry> take();
    void putBack(std::vector<Entry> entries);

    ReleaseOwned release_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace obrisk
