#include "FakeDeviceController.h"

#include <algorithm>

namespace obrisk::testing {

std::size_t FakeDeviceController::count(std::string_view operation) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), operation));
}

boost::asio::awaitable<void> FakeDeviceController::step(std::string operation) {
    calls.push_back(operation);
    if (auto hold = holds.find(operation); hold != holds.end()) {
        OneShot<> latch = hold->second;
        co_await latch.value();
    }
    if (auto time = takes.find(operation); time != takes.end() && clock_) {
        co_await clock_->sleep(time->second);
    }
    if (auto once = failOnce_.find(operation); once != failOnce_.end() && !once->second.empty()) {
        auto failure = once->second.front();
        once->second.pop_front();
        std::rethrow_exception(failure);
    }
    if (auto always = failAlways_.find(operation); always != failAlways_.end()) {
        std::rethrow_exception(always->second);
    }
}

boost::asio::awaitable<ControlNode> FakeDeviceController::snapshot(std::stop_token) {
    co_await step("snapshot");
    co_return next(screens, ControlNode{});
}

boost::asio::awaitable<ControlNode> FakeDeviceController::alertSnapshot(std::stop_token) {
    co_await step("alertSnapshot");
    if (alertScreens.empty()) {
        co_return next(screens, ControlNode{});
    }
    co_return next(alertScreens, ControlNode{});
}

boost::asio::awaitable<std::optional<std::string>> FakeDeviceController::frameIdentity() {
    co_await step("frameIdentity");
    co_return next(frames, std::optional<std::string>{});
}

boost::asio::awaitable<std::optional<std::string>> FakeDeviceController::pictureIdentity() {
    if (pictures.empty()) {
        co_return co_await DeviceController::pictureIdentity();
    }
    co_await step("pictureIdentity");
    co_return next(pictures, std::optional<std::string>{});
}

boost::asio::awaitable<void> FakeDeviceController::perform(ControlGesture gesture, std::stop_token stop) {
    gestures.push_back(gesture);
    gestureStops.push_back(std::move(stop));
    co_await step("perform");
}

boost::asio::awaitable<ControlOCRResult> FakeDeviceController::readText(ControlOCROptions options) {
    textOptions.push_back(options);
    co_await step("readText");
    if (texts.empty()) {
        co_return co_await DeviceController::readText(options);
    }
    co_return next(texts, ControlOCRResult{});
}

boost::asio::awaitable<void> FakeDeviceController::startRecording(std::filesystem::path) {
    co_await step("startRecording");
}

boost::asio::awaitable<std::filesystem::path> FakeDeviceController::stopRecording() {
    co_await step("stopRecording");
    co_return std::filesystem::path("/tmp/recording.mp4");
}

boost::asio::awaitable<void> FakeRecoveringController::restartAccessibilityReader() {
    co_await step("restartAccessibilityReader");
}

} // namespace obrisk::testing
