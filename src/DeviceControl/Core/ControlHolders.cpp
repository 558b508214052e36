/*
 * Keeps one holder per device, a variant whose alternative says what stage the device is in, and
 * answers who may use it. set and remove both end in changedNow, which sends the observer the new
 * activity list and then wakes the coroutines waiting in changed. session, heldBy and activeLease
 * read the same map and compare the asking client's number with the holder's.
 */
#include "DeviceControl/Core/ControlHolders.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <algorithm>

namespace obrisk {

std::optional<ControlClientID> ControlHolders::activeClient(const Holder& holder) {
    if (auto* opening = std::get_if<Opening>(&holder)) {
        return opening->client;
    }
    if (auto* held = std::get_if<Held>(&holder)) {
        return held->client;
    }
    if (auto* closing = std::get_if<Closing>(&holder)) {
        return closing->client;
    }
    // Lingering and Retained holders end up here: they count as nobody's active use.
    return std::nullopt;
}

ControlHolders::~ControlHolders() {
    if (activity_) {
        activity_->finish();
    }
}

const ControlHolders::Holder* ControlHolders::find(std::string_view device) const {
    auto found = holders_.find(device);
    // Points into holders_, so it must not be kept across a remove of that device or a co_await
    // that could allow one.
    return found == holders_.end() ? nullptr : &found->second;
}

std::optional<ControlHolders::Case> ControlHolders::caseOf(std::string_view device) const {
    const Holder* holder = find(device);
    if (!holder) {
        return std::nullopt;
    }
    // Relies on Case listing its values in the same order as the variant's alternatives; reorder
    // both together.
    return static_cast<Case>(holder->index());
}

void ControlHolders::set(const std::string& device, Holder holder) {
    holders_.insert_or_assign(device, std::move(holder));
    changedNow();
}

void ControlHolders::remove(const std::string& device) {
    holders_.erase(device);
    changedNow();
}

void ControlHolders::changedNow() {
    publish();
    // The waiters are moved out first, so one that calls changed again joins the next round
    // instead of this one.
    auto waiters = std::move(changes_);
    changes_.clear();
    for (auto& waiter : waiters) {
        waiter.settle();
    }
}

// Wakes once, after the next change to any device, so a caller must test its own condition again
// and wait anew if it does not hold.
boost::asio::awaitable<void> ControlHolders::changed() {
    OneShot<> change;
    changes_.push_back(change);
    co_await change.value();
}

std::shared_ptr<ControlSessionInterface> ControlHolders::session(ControlClientID client,
                                                                 const std::string& device) const {
    const Holder* holder = find(device);
    if (!holder || std::holds_alternative<Lingering>(*holder)) {
        throw ControlError::notGranted(controlEcho(device) + " isn't open. Call device_open first.");
    }
    if (auto* retained = std::get_if<Retained>(holder)) {
        throw ControlError::busy(retained->message);
    }
    // Stays 0 if no case below sets it. If client 3 holds the device, client 3 gets the session
    // and client 5 gets busy; while client 3 is still opening it, client 3 gets unavailable. A
    // pool shutdown sets Closing with client 0, which matches no client, so everyone gets busy.
    ControlClientID owner = 0;
    if (auto* h = std::get_if<Held>(holder)) {
        if (h->client == client) {
            return h->session;
        }
        owner = h->client;
    } else if (auto* opening = std::get_if<Opening>(holder)) {
        owner = opening->client;
    } else if (auto* closing = std::get_if<Closing>(holder)) {
        owner = closing->client;
    }
    if (owner == client) {
        throw ControlError::unavailable(device + " is still opening or closing.");
    }
    throw ControlError::busy("Another agent holds " + device + ".");
}

const ControlHolders::Held* ControlHolders::heldBy(ControlClientID client, std::string_view device) const {
    const Holder* holder = find(device);
    auto* held = holder ? std::get_if<Held>(holder) : nullptr;
    return held && held->client == client ? held : nullptr;
}

std::optional<std::string> ControlHolders::activeLease(ControlClientID client,
                                                       std::string_view device) const {
    const Held* held = heldBy(client, device);
    return held ? std::optional<std::string>(held->leaseID) : std::nullopt;
}

bool ControlHolders::ownsDevice(ControlClientID client) const {
    // An empty activeClient never equals a client number, so a device that is only Retained or
    // Lingering is not counted.
    return std::any_of(holders_.begin(), holders_.end(),
                       [&](const auto& entry) { return activeClient(entry.second) == client; });
}

ControlLeaseActivityStream ControlHolders::observe() {
    // There is one observer at a time: a new one ends the earlier stream. The publish below gives
    // the new stream the present state without waiting for a change.
    if (activity_) {
        activity_->finish();
    }
    ControlLeaseActivityStream stream;
    activity_ = stream;
    publish();
    return stream;
}

void ControlHolders::publish() {
    if (!activity_) {
        return;
    }
    // Each list is the full state, not a difference. Opening and Lingering devices are left out,
    // so with one device Held and one Opening the list has a single entry.
    ControlLeaseActivityList list;
    // holders_ is ordered by device id, which is the order the list is sent in.
    for (const auto& [device, holder] : holders_) {
        if (auto* held = std::get_if<Held>(&holder)) {
            list.push_back(
                {device, ControlLeaseActivity::Driving{clients_.shownName(held->client), held->leaseID}});
        } else if (std::holds_alternative<Closing>(holder)) {
            list.push_back({device, ControlLeaseActivity::Releasing{}});
        } else if (std::holds_alternative<Retained>(holder)) {
            list.push_back({device, ControlLeaseActivity::Retained{}});
        }
    }
    activity_->send(std::move(list));
}

} // namespace obrisk
