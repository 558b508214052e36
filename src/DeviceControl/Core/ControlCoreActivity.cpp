#include "DeviceControl/Core/ControlCore.h"

namespace obrisk {

void ControlCore::publishLeaseActivity() {
    if (!leaseActivityUpdates_) {
        return;
    }
    ControlLeaseActivityList list;
    // holders_ is ordered by device id, which is the order the list is sent in.
    for (const auto& [device, holder] : holders_) {
        if (auto* held = std::get_if<Held>(&holder)) {
            list.push_back({device, ControlLeaseActivity::Driving{labelOf(held->client), held->leaseID}});
        } else if (std::holds_alternative<Closing>(holder)) {
            list.push_back({device, ControlLeaseActivity::Releasing{}});
        } else if (std::holds_alternative<Retained>(holder)) {
            list.push_back({device, ControlLeaseActivity::Retained{}});
        }
    }
    leaseActivityUpdates_->send(std::move(list));
}

boost::asio::awaitable<ControlLeaseActivityStream> ControlCore::observeLeaseActivity() {
    auto body = [](ControlCore* self) -> boost::asio::awaitable<ControlLeaseActivityStream> {
        if (self->leaseActivityUpdates_) {
            self->leaseActivityUpdates_->finish();
        }
        ControlLeaseActivityStream stream;
        self->leaseActivityUpdates_ = stream;
        self->publishLeaseActivity();
        co_return stream;
    };
    return run(body(this));
}

std::optional<std::string> ControlCore::activeLease(ControlClientID client, const std::string& device) const {
    auto found = holders_.find(device);
    if (found == holders_.end()) {
        return std::nullopt;
    }
    auto* held = std::get_if<Held>(&found->second);
    if (!held || held->client != client) {
        return std::nullopt;
    }
    return held->leaseID;
}

boost::asio::awaitable<std::optional<std::string>> ControlCore::activeLeaseID(ControlClientID client,
                                                                              std::string device) {
    auto body = [](ControlCore* self, ControlClientID client,
                   std::string device) -> boost::asio::awaitable<std::optional<std::string>> {
        co_return self->activeLease(client, device);
    };
    return run(body(this, client, std::move(device)));
}

boost::asio::awaitable<bool> ControlCore::takeControlBack(std::string device, std::string leaseID) {
    return run(takeControlBackOnStrand(std::move(device), std::move(leaseID)));
}

boost::asio::awaitable<bool> ControlCore::takeControlBackOnStrand(std::string device, std::string leaseID) {
    auto found = holders_.find(device);
    if (found == holders_.end()) {
        co_return false;
    }
    auto* held = std::get_if<Held>(&found->second);
    if (!held || held->leaseID != leaseID) {
        co_return false;
    }
    ControlClientID client = held->client;
    devicesRequiringFreshGrant_.insert(device);
    co_await close(client, device, false);
    co_return true;
}

} // namespace obrisk
