#include "Devices/Simulator/Input/SimDTUHID.h"

#include "DeviceManagement/BackendFailure.h"

namespace obrisk {

struct SimDTUHID::Shared {
    std::mutex lock;
    int count = 0;
};

SimDTUHID::SimDTUHID(const SimDeviceCalls& calls, Clock::Duration replyWithin, Clock& clock)
    : clock_(clock), shared_(std::make_shared<Shared>()) {
    SimPlatform& platform = calls.platform();
    if (!platform.hasDirectInputRoute()) {
        throw BackendFailure::unavailable(
            "This simulator runtime has no route to the simulator's input service.");
    }
    std::uint32_t port = calls.lookup(digitizerFeature);
    connection_ = platform.connectionForPort(port);
    if (!connection_) {
        throw BackendFailure::unavailable("The simulator's input service couldn't be reached.");
    }
    std::weak_ptr<Shared> weak = shared_;
    connection_->setEventHandler([weak](SimMessageConnection::Event event) {
        auto shared = weak.lock();
        if (shared && event == SimMessageConnection::Event::interrupted) {
            std::lock_guard lock(shared->lock);
            ++shared->count;
        }
    });
    connection_->activate();
    if (!barrier(replyWithin)) {
        connection_->cancel();
        throw BackendFailure::unavailable("The simulator's input service didn't answer.");
    }
}

SimDTUHID::~SimDTUHID() {
    if (connection_) {
        connection_->cancel();
    }
}

OneShot<bool> SimDTUHID::sendBarrier() {
    OneShot<bool> answered;
    connection_->sendBarrier([answered](bool isError) { answered.settle(!isError); });
    return answered;
}

bool SimDTUHID::barrier(Clock::Duration within) {
    return sendBarrier().waitFor(within, clock_).value_or(false);
}

boost::asio::awaitable<bool> SimDTUHID::awaitBarrier(Clock::Duration within) {
    std::optional<bool> answered = co_await sendBarrier().value(within, clock_);
    co_return answered.value_or(false);
}

int SimDTUHID::interruptions() const {
    std::lock_guard lock(shared_->lock);
    return shared_->count;
}

} // namespace obrisk
