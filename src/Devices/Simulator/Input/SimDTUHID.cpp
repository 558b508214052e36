#include "Devices/Simulator/Input/SimDTUHID.h"

#include "DeviceManagement/BackendFailure.h"

namespace obrisk {

struct SimDTUHID::Shared {
    std::mutex lock;
    int count = 0;
};

namespace {

SimMessage simEnvelope(const char* kind, const char* feature, bool isBarrier, SimMessage payload) {
    SimMessage message;
    message.set("messageType", kind)
        .set("featureIdentifier", feature)
        .set("isBarrier", isBarrier)
        .set("payload", std::move(payload));
    return message;
}

SimMessage simPointMessage(SimDTUHID::Point point) {
    SimMessage message;
    message.set("x", point.x).set("y", point.y);
    return message;
}

} // namespace

SimMessage SimDTUHID::digitizerMessage(Point point, std::optional<Point> second, std::uint64_t phase,
                                       std::uint64_t edge, std::uint64_t target) {
    SimMessage payload;
    payload.set("pointOne", simPointMessage(point));
    if (second) {
        payload.set("pointTwo", simPointMessage(*second));
    }
    payload.set("eventType", phase).set("edge", edge).set("target", target);
    return simEnvelope("IndigoDigitizerEvent", digitizerFeature, false, std::move(payload));
}

SimMessage SimDTUHID::keyboardMessage(std::uint64_t usage, std::uint64_t state) {
    SimMessage payload;
    payload.set("usageCode", usage).set("state", state);
    return simEnvelope("IndigoKeyboardButtonEvent", digitizerFeature, false, std::move(payload));
}

SimMessage SimDTUHID::buttonMessage(std::uint64_t page, std::uint64_t usage, std::uint64_t state) {
    SimMessage payload;
    payload.set("usagePage", page).set("usageCode", usage).set("state", state);
    return simEnvelope("IndigoButtonEvent", digitizerFeature, false, std::move(payload));
}

SimMessage SimDTUHID::crownMessage(double delta) {
    SimMessage point;
    point.set("x", 0.0).set("y", delta).set("z", 0.0);
    SimMessage payload;
    payload.set("point", std::move(point))
        .set("phase", std::uint64_t{0})
        .set("momentum", std::uint64_t{0})
        .set("target", std::uint64_t{0});
    return simEnvelope("IndigoScrollEvent", scrollFeature, false, std::move(payload));
}

SimMessage SimDTUHID::barrierMessage() {
    SimMessage payload;
    payload.set("usageCode", std::uint64_t{0}).set("state", std::uint64_t{2});
    return simEnvelope("IndigoKeyboardButtonEvent", digitizerFeature, true, std::move(payload));
}

SimDTUHID::SimDTUHID(const SimDeviceCalls& calls, Clock::Duration replyWithin, Clock& clock)
    : clock_(clock), shared_(std::make_shared<Shared>()) {
    SimPlatform& platform = calls.platform();
    if (!platform.hasDirectInputRoute()) {
        throw BackendFailure::unavailable("This macOS has no route to the simulator's input service.");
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
    connection_->sendWithReply(barrierMessage(), [answered](bool isError) { answered.settle(!isError); });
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
