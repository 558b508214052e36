#pragma once

// The phone backend's stable handle on its live agent session, held by the Android controller as
// its lane and its touch sink. Each call reads the current lane once, when it begins, and forwards
// to it; between sessions media calls fail at once with "The Android stream is reconnecting.",
// touches are dropped (their completion not run), and queries answer none.
//
//   auto connection = std::make_shared<AndroidAgentConnection>();
//   connection->setCurrent(lane);                 // connect, once the session's lane is made
//   connection->setCurrent(nullptr);              // endStream, before the session goes
//
// Thread-safe: the lock guards only the reference and is never held while a call waits.

#include "Devices/Android/Link/AndroidLane.h"

#include <memory>
#include <mutex>
#include <string_view>

namespace obrisk {

class AndroidAgentConnection final : public AndroidLane,
                                     public TouchSink,
                                     public std::enable_shared_from_this<AndroidAgentConnection> {
public:
    void setCurrent(std::shared_ptr<AndroidLane> lane);
    std::shared_ptr<AndroidLane> current() const;

    // The connection itself.
    std::shared_ptr<TouchSink> fingers() override;
    boost::asio::awaitable<RasterImage> frame(std::optional<int> maxEdge, std::stop_token stop = {}) override;
    boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions options) override;
    boost::asio::awaitable<std::optional<std::string>> frameIdentity() override;
    boost::asio::awaitable<std::optional<std::string>> pictureIdentity() override;
    boost::asio::awaitable<void> startRecording(std::filesystem::path file) override;
    boost::asio::awaitable<std::filesystem::path> stopRecording() override;
    boost::asio::awaitable<void> setLocation(double latitude, double longitude,
                                             std::stop_token stop = {}) override;
    boost::asio::awaitable<std::optional<std::string>> restoreLocation() override;

    void dispatch(TouchAction action, std::uint8_t pointer, double x, double y,
                  const std::function<void()>& afterDispatch) override;
    void cancelAll() override;
    boost::asio::awaitable<void> flush(std::stop_token stop = {}) override;

private:
    // The current lane, or ControlError unavailable with the reconnecting text.
    std::shared_ptr<AndroidLane> live() const;

    mutable std::mutex mutex_;
    std::shared_ptr<AndroidLane> current_;
};

} // namespace obrisk
