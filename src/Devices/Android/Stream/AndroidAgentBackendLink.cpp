// The phone backend's link: the transport the debug bridge reaches the phone through, the bitrate
// each session starts at, the once-a-second loop that steers the bitrate ladder and switches the
// stream back to USB, the person's quality mode, and what the app is told of the link.

#include "Devices/Android/Stream/AndroidAgentBackend.h"

#include "DeviceManagement/PhoneLinks.h"
#include "Devices/Android/Link/AgentLinkLoop.h"
#include "Devices/Android/Stream/AgentLane.h"
#include "Devices/Android/Stream/AgentVideoReader.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"

namespace obrisk {

struct AndroidAgentBackend::LinkLoop {
    AgentLinkLoop steering;
    MainTask task;
};

std::shared_ptr<AndroidAgentBackend::LinkLoop> AndroidAgentBackend::makeLinkLoop() {
    return std::make_shared<LinkLoop>();
}

void AndroidAgentBackend::stopLinkLoop() {
    if (linkLoop_) {
        linkLoop_->task.cancel();
        linkLoop_->task = {};
    }
}

const AgentLinkLoop& AndroidAgentBackend::linkSteering() const {
    return linkLoop_->steering;
}

StreamStatus AndroidAgentBackend::streamStatus() const {
    StreamStatus status;
    if (lane_) {
        if (const auto& reader = lane_->reader()) {
            status.frames = reader->frameCount();
        }
    }
    const AgentLinkLoop& steering = linkLoop_->steering;
    status.codec = steering.liveCodec();
    if (std::optional<std::int64_t> bitrate = steering.currentBitrate()) {
        status.bitrate = static_cast<double>(*bitrate);
    }
    const double uptime = std::chrono::duration<double>(options_.clock->now().time_since_epoch()).count();
    status.slow = uptime < steering.slowUntil();
    status.lowered = steering.qualityLowered();
    return status;
}

std::optional<std::string> AndroidAgentBackend::linkName() const {
    return linkLoop_->steering.linkName();
}

boost::asio::awaitable<void> AndroidAgentBackend::chooseRoute(bool discover) {
    if (options_.kind != DeviceKind::androidPhone) {
        co_return;
    }
    auto self = shared_from_this();
    std::optional<AdbLink> routeLink;
    if (options_.links) {
        std::optional<AdbRoutes::Route> route = co_await options_.links->choose(options_.serial, discover);
        if (route) {
            routeLink = route->link;
        }
    }
    linkLoop_->steering.routeChosen(routeLink);
    link_ = linkLoop_->steering.link();
    publishLink();
}

void AndroidAgentBackend::sessionStarted(const std::shared_ptr<AgentChannel>& session,
                                         const AgentWire::Hello& hello) {
    for (AgentWire::Bytes& message : linkLoop_->steering.sessionStarted(session, hello)) {
        session->send(std::move(message));
    }
    publishLink();
}

void AndroidAgentBackend::startLinkLoop(std::shared_ptr<AgentChannel> session,
                                        std::shared_ptr<AgentVideoReader> reader) {
    stopLinkLoop();
    std::weak_ptr<AndroidAgentBackend> weak = shared_from_this();
    std::weak_ptr<AgentChannel> weakSession = session;
    Clock* clock = options_.clock;
    linkLoop_->task = MainTask::start(
        options_.main->executor(),
        [weak, weakSession, reader, clock](std::stop_token stop) {
            return linkTask(weak, weakSession, reader, clock, stop);
        },
        "android-link");
}

// Takes what it uses as parameters: the task outlives the closure that started it.
boost::asio::awaitable<void> AndroidAgentBackend::linkTask(std::weak_ptr<AndroidAgentBackend> weak,
                                                           std::weak_ptr<AgentChannel> weakSession,
                                                           std::shared_ptr<AgentVideoReader> reader,
                                                           Clock* clock, std::stop_token stop) {
    for (;;) {
        try {
            co_await clock->sleep(std::chrono::seconds(1), stop);
        } catch (const Cancelled&) {
            co_return;
        }
        auto backend = weak.lock();
        auto live = weakSession.lock();
        // A loop whose session is no longer the live one idles without draining the meter, so the
        // next sample it takes covers the seconds it skipped.
        if (!backend || !live || live != backend->session_ || !backend->ready_) {
            continue;
        }
        std::shared_ptr<LinkLoop> loop = backend->linkLoop_;
        const double uptime = std::chrono::duration<double>(clock->now().time_since_epoch()).count();
        AgentLinkLoop::Tick tick = loop->steering.tick(reader->meter().drain(), uptime);
        for (AgentWire::Bytes& message : tick.messages) {
            live->send(std::move(message));
        }
        if (tick.publish) {
            backend->publishLink();
        }
        if (tick.checkUsb) {
            const bool usbBack = co_await backend->usbIsBackAndSafe();
            if (stop.stop_requested()) {
                co_return;
            }
            if (loop->steering.usbChecked(usbBack)) {
                backend->dropped(AgentLinkLoop::usbBackReason);
            }
        }
    }
}

boost::asio::awaitable<bool> AndroidAgentBackend::usbIsBackAndSafe() {
    if (link_ != AdbLink::wifi || reconnecting_ || stopping_ || ended_ || !options_.links) {
        co_return false;
    }
    auto self = shared_from_this();
    std::optional<PhoneTransports> transports;
    try {
        transports = co_await options_.links->transports(options_.serial);
    } catch (...) {
        co_return false; // an unreadable device list is a negative check
    }
    const bool usbReady = transports && transports->usb && transports->usb->state == "device";
    const bool recording = lane_ && lane_->isRecording();
    co_return usbReady && !view_->touching() && !recording && !reconnecting_;
}

void AndroidAgentBackend::publishLink() {
    if (onLink) {
        AgentLinkState state = linkLoop_->steering.state();
        onLink(LinkState{state.link, state.bitrate, std::string(qualityModeName(state.mode))});
    }
}

void AndroidAgentBackend::setQuality(QualityMode mode) {
    for (AgentWire::Bytes& message : linkLoop_->steering.setQuality(mode)) {
        if (session_) {
            session_->send(std::move(message));
        }
    }
    publishLink();
}

void AndroidAgentBackend::setQuality(std::string_view mode) {
    for (QualityMode each : allQualityModes) {
        if (qualityModeName(each) == mode) {
            setQuality(each);
            return;
        }
    }
}

} // namespace obrisk
