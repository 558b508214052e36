#include "Devices/Android/Stream/AndroidBackendLink.h"

#include "DeviceManagement/PhoneLinks.h"
#include "Devices/Android/Link/AgentSession.h"
#include "Devices/Android/Stream/AgentVideoReader.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"

namespace obrisk {

void AndroidBackendLink::stopLoop() {
    task_.cancel();
    task_ = {};
}

boost::asio::awaitable<void> AndroidBackendLink::chooseRoute(bool discover) {
    if (uses_.kind != DeviceKind::androidPhone) {
        co_return;
    }
    std::optional<AdbLink> routeLink;
    if (uses_.links) {
        std::optional<AdbRoutes::Route> route = co_await uses_.links->choose(uses_.serial, discover);
        if (route) {
            routeLink = route->link;
        }
    }
    steering_.routeChosen(routeLink);
    link_ = steering_.link();
    publish();
}

void AndroidBackendLink::sessionStarted(const std::shared_ptr<AgentChannel>& session,
                                        const AgentWire::Hello& hello) {
    for (AgentWire::Bytes& message : steering_.sessionStarted(session, hello)) {
        session->send(std::move(message));
    }
    publish();
}

void AndroidBackendLink::startLoop(std::weak_ptr<AndroidBackendLink> self,
                                   std::shared_ptr<AgentChannel> session,
                                   std::shared_ptr<AgentVideoReader> reader) {
    stopLoop();
    steering_.loopStarted();
    std::weak_ptr<AgentChannel> weakSession = session;
    Clock* clock = uses_.clock;
    task_ = MainTask::start(
        uses_.main->executor(),
        [self, weakSession, reader, clock](std::stop_token stop) {
            return loop(self, weakSession, reader, clock, stop);
        },
        "android-link");
}

// Takes what it uses as parameters: the task outlives the closure that started it.
boost::asio::awaitable<void> AndroidBackendLink::loop(std::weak_ptr<AndroidBackendLink> weak,
                                                      std::weak_ptr<AgentChannel> weakSession,
                                                      std::shared_ptr<AgentVideoReader> reader, Clock* clock,
                                                      std::stop_token stop) {
    for (;;) {
        try {
            co_await clock->sleep(std::chrono::seconds(1), stop);
        } catch (const Cancelled&) {
            co_return;
        }
        auto link = weak.lock();
        auto live = weakSession.lock();
        // A loop whose session is no longer the live one idles without draining the meter, so the
        // next sample it takes covers the seconds it skipped.
        if (!link || !live || live != link->uses_.session() || !link->uses_.ready()) {
            continue;
        }
        const double uptime = std::chrono::duration<double>(clock->now().time_since_epoch()).count();
        AgentLinkLoop::Tick tick = link->steering_.tick(reader->meter().drain(), uptime);
        for (AgentWire::Bytes& message : tick.messages) {
            live->send(std::move(message));
        }
        if (tick.publish) {
            link->publish();
        }
        if (tick.checkUsb) {
            const bool usbBack = co_await link->usbIsBackAndSafe();
            if (stop.stop_requested()) {
                co_return;
            }
            if (link->steering_.usbChecked(usbBack)) {
                link->uses_.dropped(AgentLinkLoop::usbBackReason);
            }
        }
    }
}

boost::asio::awaitable<bool> AndroidBackendLink::usbIsBackAndSafe() {
    if (link_ != AdbLink::wifi || uses_.busy() || !uses_.links) {
        co_return false;
    }
    std::optional<PhoneTransports> transports;
    try {
        transports = co_await uses_.links->transports(uses_.serial);
    } catch (...) {
        co_return false; // an unreadable device list is a negative check
    }
    const bool usbReady = transports && transports->usb && transports->usb->state == "device";
    co_return usbReady && !uses_.held();
}

void AndroidBackendLink::publish() {
    AgentLinkState state = steering_.state();
    uses_.publish(LinkState{state.link, state.bitrate, std::string(qualityModeName(state.mode))});
}

void AndroidBackendLink::setQuality(QualityMode mode) {
    for (AgentWire::Bytes& message : steering_.setQuality(mode)) {
        if (auto session = uses_.session()) {
            session->send(std::move(message));
        }
    }
    publish();
}

void AndroidBackendLink::setQuality(std::string_view mode) {
    for (QualityMode each : allQualityModes) {
        if (qualityModeName(each) == mode) {
            setQuality(each);
            return;
        }
    }
}

} // namespace obrisk
