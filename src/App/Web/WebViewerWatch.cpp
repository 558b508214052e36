// Watching: the device list a page is offered, and subscribing to one device after the person's
// consent. Frames are not streamed yet: a subscribed page sees the device as live.
#include "WebHub.h"
#include "WebViewer.h"

namespace obrisk {

boost::asio::awaitable<void> WebViewer::refreshDevices() {
    auto self = shared_from_this();
    auto hub = hub_;
    auto devices = co_await onMain([hub] { return hub->directory().devices(); });
    if (isClosed_ || (lastDevices_ && *lastDevices_ == devices)) {
        co_return;
    }
    lastDevices_ = devices;
    send(WebOutbound::devices(devices));
    if (device_ && std::find(devices.begin(), devices.end(), *device_) == devices.end()) {
        co_await leaveDevice();
        phase_ = "ended";
        sendState();
    }
}

boost::asio::awaitable<void> WebViewer::subscribe(std::optional<std::string> id, WebCodec codec) {
    auto self = shared_from_this();
    auto hub = hub_;
    auto devices = co_await onMain([hub] { return hub->directory().devices(); });
    auto found =
        std::find_if(devices.begin(), devices.end(), [&](const WebDevice& d) { return id && d.id == *id; });
    if (found == devices.end()) {
        fail("That device isn't connected anymore.");
        co_return;
    }
    co_await leaveDevice();
    const WebDevice device = *found;
    phase_ = "asking";
    device_ = device;
    sendState();
    const bool allowed = co_await boost::asio::co_spawn(
        hub->main().executor(), hub->grants().authorize(device, WebAccess::view), boost::asio::use_awaitable);
    if (device_ != device) {
        co_return;
    }
    if (!allowed) {
        phase_ = "denied";
        device_.reset();
        sendState();
        co_return;
    }
    const auto viewer = viewerID_;
    driver_ = co_await onMain([hub, id = device.id, viewer] { return hub->driver(id, viewer); });
    phase_ = "live";
    codec_ = codec;
    sendState();
}

boost::asio::awaitable<void> WebViewer::leaveDevice() {
    stopStream();
    if (device_) {
        auto hub = hub_;
        const auto viewer = viewerID_;
        co_await onMain([hub, id = device_->id, viewer] { hub->release(id, viewer); });
    }
    device_.reset();
    codec_.reset();
    driver_ = "none";
    phase_ = "none";
    trees_.clear();
}

void WebViewer::startStream(std::unique_ptr<WebFrameSource>, WebCodec) { }

void WebViewer::stopStream() {
    streamStop_.request_stop();
    streamStop_ = std::stop_source();
    stream_.reset();
    codec_.reset();
}

void WebViewer::streamAck() { }
void WebViewer::streamWantsKey() { }
void WebViewer::streamPause(bool) { }

} // namespace obrisk
