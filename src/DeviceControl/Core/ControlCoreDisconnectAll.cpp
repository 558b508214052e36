#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Core/ControlGrants.h"

#include <algorithm>

namespace obrisk {

boost::asio::awaitable<std::optional<std::vector<std::string>>> ControlCore::beginDisconnectAll() {
    return run(beginDisconnectAllOnStrand());
}

boost::asio::awaitable<std::optional<std::vector<std::string>>> ControlCore::beginDisconnectAllOnStrand() {
    if (disconnectingAll_) {
        co_return std::nullopt;
    }
    disconnectingAll_ = true;
    co_await grants_->beginDrain();
    co_await waitForTransitions();

    auto anyIn = [this](auto isCase) {
        return std::any_of(holders_.begin(), holders_.end(),
                           [&](const auto& entry) { return isCase(entry.second); });
    };
    auto openingOrClosing = [](const Holder& h) {
        return std::holds_alternative<Opening>(h) || std::holds_alternative<Closing>(h);
    };
    auto closing = [](const Holder& h) { return std::holds_alternative<Closing>(h); };
    while (anyIn(openingOrClosing)) {
        co_await waitForHolderChange();
    }

    auto snapshot = holders_;
    for (const auto& [device, holder] : snapshot) {
        try {
            if (auto* held = std::get_if<Held>(&holder)) {
                devicesRequiringFreshGrant_.insert(device);
                co_await close(held->client, device, false);
            } else if (std::holds_alternative<Lingering>(holder)) {
                devicesRequiringFreshGrant_.insert(device);
                co_await endLinger(device);
            } else if (std::holds_alternative<Retained>(holder)) {
                devicesRequiringFreshGrant_.insert(device);
                if (auto cleanup = retainedCleanup_.find(device); cleanup != retainedCleanup_.end()) {
                    co_await close(cleanup->second.client, device, false);
                }
            }
        } catch (...) {
            // The device is kept as retained and reported below.
        }
    }
    while (anyIn(closing)) {
        co_await waitForHolderChange();
    }

    std::vector<std::string> kept;
    for (const auto& [device, holder] : holders_) {
        if (std::holds_alternative<Retained>(holder)) {
            kept.push_back(device);
        }
    }
    co_return kept;
}

boost::asio::awaitable<void> ControlCore::finishDisconnectAll() {
    auto body = [](ControlCore* self) -> boost::asio::awaitable<void> {
        co_await self->grants_->endDrain();
        self->disconnectingAll_ = false;
    };
    return run(body(this));
}

} // namespace obrisk
