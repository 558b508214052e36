#include "Devices/Android/Link/AndroidAgentConnection.h"
#include "Devices/Android/Link/AndroidSessionTexts.h"

#include "DeviceControl/Protocol/ControlErrors.h"

namespace obrisk {

void AndroidAgentConnection::setCurrent(std::shared_ptr<AndroidLane> lane) {
    std::lock_guard lock(mutex_);
    current_ = std::move(lane);
}

std::shared_ptr<AndroidLane> AndroidAgentConnection::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::shared_ptr<AndroidLane> AndroidAgentConnection::live() const {
    auto lane = current();
    if (!lane) {
        throw ControlError::unavailable(std::string(AndroidSessionTexts::reconnecting));
    }
    return lane;
}

std::shared_ptr<TouchSink> AndroidAgentConnection::fingers() {
    return std::static_pointer_cast<TouchSink>(shared_from_this());
}

boost::asio::awaitable<RasterImage> AndroidAgentConnection::frame(std::optional<int> maxEdge,
                                                                  std::stop_token stop) {
    auto lane = live();
    co_return co_await lane->frame(maxEdge, std::move(stop));
}

boost::asio::awaitable<ControlOCRResult> AndroidAgentConnection::readText(ControlOCROptions options) {
    auto lane = live();
    co_return co_await lane->readText(options);
}

boost::asio::awaitable<std::optional<std::string>> AndroidAgentConnection::frameIdentity() {
    auto lane = current();
    if (!lane) {
        co_return std::nullopt;
    }
    co_return co_await lane->frameIdentity();
}

boost::asio::awaitable<std::optional<std::string>> AndroidAgentConnection::pictureIdentity() {
    auto lane = current();
    if (!lane) {
        co_return std::nullopt;
    }
    co_return co_await lane->pictureIdentity();
}

boost::asio::awaitable<void> AndroidAgentConnection::startRecording(std::filesystem::path file) {
    auto lane = live();
    co_await lane->startRecording(std::move(file));
}

boost::asio::awaitable<std::filesystem::path> AndroidAgentConnection::stopRecording() {
    auto lane = live();
    co_return co_await lane->stopRecording();
}

boost::asio::awaitable<void> AndroidAgentConnection::setLocation(double latitude, double longitude,
                                                                 std::stop_token stop) {
    auto lane = live();
    co_await lane->setLocation(latitude, longitude, std::move(stop));
}

boost::asio::awaitable<std::optional<std::string>> AndroidAgentConnection::restoreLocation() {
    auto lane = current();
    if (!lane) {
        co_return std::nullopt;
    }
    co_return co_await lane->restoreLocation();
}

void AndroidAgentConnection::dispatch(TouchAction action, std::uint8_t pointer, double x, double y,
                                      const std::function<void()>& afterDispatch) {
    if (auto lane = current()) {
        lane->fingers()->dispatch(action, pointer, x, y, afterDispatch);
    }
}

void AndroidAgentConnection::cancelAll() {
    if (auto lane = current()) {
        lane->fingers()->cancelAll();
    }
}

boost::asio::awaitable<void> AndroidAgentConnection::flush(std::stop_token stop) {
    auto lane = live();
    co_await lane->fingers()->flush(std::move(stop));
}

} // namespace obrisk
