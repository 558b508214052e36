// Input: taking over a device after the person's consent. Gestures, keys and text are not
// carried to the device yet.
#include "WebHub.h"
#include "WebViewer.h"

namespace obrisk {

void WebViewer::startInput() { }

boost::asio::awaitable<void> WebViewer::takeOver() {
    auto self = shared_from_this();
    if (!device_ || phase_ != "live") {
        co_return;
    }
    const WebDevice device = *device_;
    auto hub = hub_;
    const bool allowed = co_await boost::asio::co_spawn(hub->main().executor(),
                                                        hub->grants().authorize(device, WebAccess::control),
                                                        boost::asio::use_awaitable);
    if (device_ != device) {
        co_return;
    }
    if (!allowed) {
        fail("Not allowed in the window.");
        co_return;
    }
    const auto viewer = viewerID_;
    co_await onMain([hub, id = device.id, viewer] { hub->takeOver(id, viewer); });
}

boost::asio::awaitable<void> WebViewer::releaseControl() {
    if (device_) {
        auto hub = hub_;
        const auto viewer = viewerID_;
        co_await onMain([hub, id = device_->id, viewer] { hub->release(id, viewer); });
    }
}

boost::asio::awaitable<void> WebViewer::input(const WebInbound&) {
    co_return;
}

} // namespace obrisk
