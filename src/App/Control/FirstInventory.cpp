#include "App/Control/FirstInventory.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <optional>
#include <string>

namespace obrisk {

namespace firstinventory_detail {

// Stops `ending` from either of two stops, for as long as it lives.
class EitherStop {
public:
    EitherStop(const std::stop_token& first, const std::stop_token& second)
        : first_(first, Request{&ending_}), second_(second, Request{&ending_}) { }

    std::stop_token token() const { return ending_.get_token(); }

private:
    struct Request {
        std::stop_source* source;
        void operator()() const { source->request_stop(); }
    };
    std::stop_source ending_; // made before the callbacks that may stop it at once
    std::stop_callback<Request> first_;
    std::stop_callback<Request> second_;
};

} // namespace firstinventory_detail

boost::asio::awaitable<void> waitForFirstInventory(const AgentModel& model, Clock& clock,
                                                   std::stop_token quitting, CallContext call) {
    auto checkStops = [&] {
        if (quitting.stop_requested() || model.isTerminating()) {
            throw ControlError::unavailable(std::string(FirstInventory::quittingText));
        }
        call.throwIfCancelled();
    };
    for (int check = 1; check <= FirstInventory::checks; ++check) {
        checkStops();
        if (model.hasLoaded() || !model.targets().empty()) {
            co_return;
        }
        firstinventory_detail::EitherStop stop(quitting, call.stopToken());
        try {
            co_await clock.sleep(FirstInventory::pause, stop.token());
        } catch (const Cancelled&) {
            // the next check says which stop it was
        }
    }
    checkStops();
}

} // namespace obrisk
