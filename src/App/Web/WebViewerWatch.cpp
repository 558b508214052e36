// Watching: the device list a page is offered, subscribing to one device after the person's
// consent, and the frame stream that follows. A page watches at most one device and runs at most
// one stream; leaving a device stops its stream and gives up any control of it first.
#include "App/Web/WebGrants.h"
#include "App/Web/WebHub.h"
#include "App/Web/WebStream.h"
#include "App/Web/WebViewer.h"

#include <algorithm>
#include <span>

namespace obrisk {

namespace {

constexpr auto watchRefusalQuiet = std::chrono::seconds(5);

} // namespace

boost::asio::awaitable<bool> WebViewer::askPerson(WebDevice device, WebAccess access) {
    auto hub = hub_;
    try {
        co_return co_await boost::asio::co_spawn(
            hub->main().executor(), hub->grants().authorize(device, access, askStop_.get_token()),
            boost::asio::use_awaitable);
    } catch (const std::exception&) {
        // No answer (no window to ask in, the app quitting) is no permission.
        co_return false;
    }
}

boost::asio::awaitable<void> WebViewer::refreshDevices() {
    auto self = shared_from_this();
    auto hub = hub_;
    auto listDevices = [hub] { return hub->directory().devices(); };
    auto devices = co_await onMain(std::move(listDevices));
    if (!lastDevices_ || *lastDevices_ != devices) {
        lastDevices_ = devices;
        if (!isClosed_) {
            send(WebOutbound::devices(devices));
        }
    }
    // Full equality: a device whose live session was replaced counts as gone.
    if (device_ && std::find(devices.begin(), devices.end(), *device_) == devices.end()) {
        co_await leaveDevice();
        phase_ = "ended";
        sendState();
    }
}

boost::asio::awaitable<void> WebViewer::subscribe(std::optional<std::string> id, WebCodec codec) {
    auto self = shared_from_this();
    if (!id || isAsking_) {
        co_return;
    }
    if (phase_ == "denied" && askedAt_ && clock().now() - *askedAt_ < watchRefusalQuiet) {
        co_return;
    }
    // Taken before the first wait: every other subscribe of a burst finds the page asking, so the
    // person gets one question however many arrive together.
    AskingTurn turn(isAsking_);
    auto hub = hub_;
    auto listDevices = [hub] { return hub->directory().devices(); };
    auto devices = co_await onMain(std::move(listDevices));
    auto found =
        std::find_if(devices.begin(), devices.end(), [&](const WebDevice& d) { return d.id == *id; });
    if (found == devices.end()) {
        fail("That device isn't connected in the window.");
        co_return;
    }
    const WebDevice device = *found;
    co_await leaveDevice();
    device_ = device;
    phase_ = "asking";
    sendState();
    const bool allowed = co_await askPerson(device, WebAccess::view);
    turn.end();
    askedAt_ = clock().now();
    if (isClosed_ || device_ != device) {
        co_return;
    }
    if (!allowed) {
        // A refusal ends whatever this page still had of the device, its stream first.
        co_await leaveDevice();
        phase_ = "denied";
        sendState();
        co_return;
    }
    auto makeSource = [hub, id = device.id] { return hub->directory().frameSource(id).release(); };
    auto source = co_await onMain(std::move(makeSource));
    std::unique_ptr<WebFrameSource> owned(source);
    // The page may have closed, or a refresh left the device, while the source was made: a stream
    // must never outlive its session nor run for a device the page no longer watches.
    if (isClosed_ || device_ != device) {
        co_return;
    }
    if (!owned) {
        phase_ = "ended";
        device_.reset();
        sendState();
        co_return;
    }
    startStream(std::move(owned), codec);
    phase_ = "live";
    const auto viewer = viewerID_;
    auto findDriver = [hub, id = device.id, viewer] { return hub->driver(id, viewer); };
    auto driver = co_await onMain(std::move(findDriver));
    if (isClosed_) {
        stopStream();
        co_return;
    }
    if (device_ != device) {
        co_return;
    }
    driver_ = driver;
    sendState();
}

boost::asio::awaitable<void> WebViewer::leaveDevice() {
    stopStream();
    if (device_) {
        auto hub = hub_;
        const auto viewer = viewerID_;
        auto release = [hub, id = device_->id, viewer] { hub->release(id, viewer); };
        co_await onMain(std::move(release));
    }
    device_.reset();
    driver_ = "none";
    phase_ = "none";
    trees_.clear();
}

void WebViewer::startStream(std::unique_ptr<WebFrameSource> source, WebCodec codec) {
    stopStream();
    codec_ = codec;
    auto connection = connection_;
    auto send = [connection](std::string message) {
        connection->sendBinary(
            std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    };
    std::weak_ptr<WebViewer> weak = weak_from_this();
    auto onError = [weak](std::string text) {
        if (auto viewer = weak.lock()) {
            boost::asio::post(viewer->strand(), [viewer, text = std::move(text)] { viewer->fail(text); });
        }
    };
    stream_ = std::make_shared<WebStream>(WebStream::State{.lastSent = clock().now()}, std::move(source),
                                          codec, std::move(send), std::move(onError), clock());
    streamStop_ = WebStream::start(stream_);
}

void WebViewer::stopStream() {
    // Halted first: a frame encoded before the stop must not reach the page after what follows.
    if (stream_) {
        stream_->halt();
    }
    streamStop_.request_stop();
    streamStop_ = std::stop_source();
    stream_.reset();
    codec_.reset();
}

void WebViewer::streamAck() {
    if (stream_) {
        stream_->ack();
    }
}

void WebViewer::streamWantsKey() {
    if (stream_) {
        stream_->wantKey();
    }
}

void WebViewer::streamPause(bool paused) {
    if (stream_) {
        stream_->pause(paused);
    }
}

} // namespace obrisk
