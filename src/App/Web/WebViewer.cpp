/*
 * Runs a page's session between its connection and the shared hub. Attaching registers a listener
 * on the main executor, then the session begins on its own strand, where page messages and hub
 * notices are handled one step at a time. Work that touches the hub hops to the main executor and
 * back. Closing marks the session closed first, then stops its background work, and finally
 * removes it from the hub.
 */
#include "WebViewer.h"

#include "WebHub.h"
#include "WebServer.h"

namespace obrisk {

namespace {

// The hub's listener is registered before the session exists; it reaches the session through
// this box, and removing the listener releases both.
struct WebViewerBox {
    std::shared_ptr<WebViewer> viewer;
};

} // namespace

void WebViewer::attach(std::shared_ptr<WebConnection> connection, std::shared_ptr<WebHub> hub) {
    MainExecutor& main = hub->main();
    main.post([connection = std::move(connection), hub = std::move(hub)] {
        if (hub->closed) {
            return;
        }
        auto box = std::make_shared<WebViewerBox>();
        const std::uint64_t id = hub->nextViewer;
        hub->listeners[id] = WebHub::Listener{
            [box](std::string device, std::string driver) {
                if (auto viewer = box->viewer) {
                    // Session state belongs to the strand, so the notice is posted there instead
                    // of being applied on the hub's side. The captured pointer keeps the session
                    // alive until it has run.
                    boost::asio::post(viewer->strand(),
                                      [viewer, device = std::move(device), driver = std::move(driver)] {
                                          viewer->driverChanged(device, driver);
                                      });
                }
            },
            [box](std::vector<WebAgentStatus> agents) {
                if (auto viewer = box->viewer) {
                    boost::asio::post(viewer->strand(), [viewer, agents = std::move(agents)]() mutable {
                        viewer->agentsChanged(std::move(agents));
                    });
                }
            },
        };
        hub->nextViewer += 1;
        box->viewer = std::make_shared<WebViewer>(hub, connection, id);
        // The agent list starts empty, so states sent before the first agents notice carry no
        // agent.
        boost::asio::post(box->viewer->strand(), [viewer = box->viewer] { viewer->begin({}); });
    });
}

// The base class is initialized before the members, so it reads the executor from `hub` before
// that pointer is moved into `hub_`.
WebViewer::WebViewer(std::shared_ptr<WebHub> hub, std::shared_ptr<WebConnection> connection,
                     std::uint64_t viewerID)
    : Actor(hub->viewerExecutor()), hub_(std::move(hub)), connection_(std::move(connection)),
      viewerID_(viewerID) { }

WebViewer::~WebViewer() {
    refreshStop_.request_stop();
    streamStop_.request_stop();
    inputStop_.request_stop();
    askStop_.request_stop();
}

// The header only forward-declares the hub, so its `onMain` template asks through this function.
bool WebViewer::hubClosed(const WebHub& hub) {
    return hub.closed;
}

MainExecutor& WebViewer::mainExecutor() const {
    return hub_->main();
}

Clock& WebViewer::clock() const {
    return hub_->clock();
}

namespace {

// The strong reference lasts for one refresh and is gone before the sleep, so a waiting loop
// doesn't keep the session alive. The second is counted from the end of a refresh: one that takes
// 0.3 s makes the next start after about 1.3 s.
boost::asio::awaitable<void> refreshLoop(std::weak_ptr<WebViewer> weak, std::stop_token stop, Clock& clock) {
    while (!stop.stop_requested()) {
        if (auto viewer = weak.lock()) {
            co_await viewer->refreshDevices();
        } else {
            co_return;
        }
        co_await clock.sleep(std::chrono::seconds(1), stop);
    }
}

} // namespace

// Separate from the constructor because `weak_from_this` yields nothing until a shared pointer
// owns the session.
void WebViewer::begin(std::vector<WebAgentStatus> agents) {
    agents_ = std::move(agents);
    std::weak_ptr<WebViewer> weak = weak_from_this();
    // The session owns the connection, so handlers holding a strong pointer back would form a
    // cycle and neither would be freed.
    connection_->setHandlers(
        [weak](std::string text) {
            if (auto viewer = weak.lock()) {
                viewer->spawn(viewer->receive(std::move(text)), "browser viewer message");
            }
        },
        [weak] {
            if (auto viewer = weak.lock()) {
                viewer->spawn(viewer->closed(), "browser viewer close");
            }
        });
    startInput();
    spawn(refreshLoop(weak, refreshStop_.get_token(), clock()), "browser viewer device refresh");
}

// Dispatches one page message by its type. Text that can't be decoded and types not listed here
// are dropped without an answer.
boost::asio::awaitable<void> WebViewer::receive(std::string text) {
    auto self = shared_from_this(); // the hub may let go of the session while a handler waits
    if (isClosed_) {
        co_return;
    }
    auto message = WebInbound::decode(text);
    if (!message) {
        co_return;
    }
    const std::string& type = message->type;
    if (type == "ack") {
        streamAck();
    } else if (type == "key") {
        streamWantsKey();
    } else if (type == "pause") {
        // A "pause" without its flag counts as resume.
        streamPause(message->paused.value_or(false));
    } else if (type == "subscribe") {
        // A page that names no codec gets JPEG.
        co_await subscribe(message->device, message->codec.value_or(WebCodec::jpeg));
    } else if (type == "takeover") {
        co_await takeOver();
    } else if (type == "release") {
        if (device_) {
            // The id is copied because the work runs on the main executor, where `device_` must
            // not be read.
            std::string id = device_->id;
            const auto viewer = viewerID_;
            auto hub = hub_;
            auto release = [hub, id, viewer] { hub->release(id, viewer); };
            co_await onMain(std::move(release));
        }
    } else if (type == "gesture" || type == "press" || type == "type") {
        co_await input(*message);
    } else if (type == "tree") {
        co_await requestTree();
    } else if (type == "select") {
        select(*message);
    } else if (type == "prompt") {
        co_await prompt(*message);
    }
}

// Checking here lets a handler that was still waiting when the page closed finish without sending
// anything.
void WebViewer::send(const JSONValue& message) {
    if (isClosed_) {
        return;
    }
    if (auto text = WebOutbound::encoded(message)) {
        connection_->sendText(*text);
    }
}

void WebViewer::fail(std::string_view message) {
    send(WebOutbound::failure(message));
}

// Sends the whole state each time, not a change. The agent is the first status whose device is the
// watched one; with no device watched, both are left empty.
void WebViewer::sendState() {
    std::optional<WebAgentStatus> agent;
    if (device_) {
        for (const auto& status : agents_) {
            if (status.device == device_->id) {
                agent = status;
                break;
            }
        }
    }
    send(WebOutbound::state(phase_, device_ ? std::optional(device_->id) : std::nullopt, driver_, codec_,
                            agent));
}

// Notices for devices other than the watched one are ignored.
void WebViewer::driverChanged(const std::string& device, const std::string& driver) {
    if (device_ && device_->id == device) {
        driver_ = driver;
        sendState();
    }
}

void WebViewer::agentsChanged(std::vector<WebAgentStatus> agents) {
    agents_ = std::move(agents);
    sendState();
}

boost::asio::awaitable<void> WebViewer::closed() {
    // Keeps the session alive across the hop below, during which the hub drops its hold on it.
    auto self = shared_from_this();
    // Set before anything is stopped, so whatever the stopping work still tries to send is
    // discarded.
    isClosed_ = true;
    askStop_.request_stop();
    stopStream();
    refreshStop_.request_stop();
    inputStop_.request_stop();
    auto hub = hub_;
    const auto viewer = viewerID_;
    auto remove = [hub, viewer] { hub->remove(viewer); };
    co_await onMain(std::move(remove));
}

} // namespace obrisk
