#pragma once

// The phone backend's link: the transport the debug bridge reaches the phone through, the bitrate
// each session starts at, the once-a-second loop that steers the bitrate ladder and switches the
// stream back to USB, the person's quality mode, and what the app is told of the link. The backend
// holds one for its whole life and tells it of each session; the link asks the backend, through its
// Uses, which session is live and whether the stream may leave Wi-Fi, and hands it a drop.
//
//   AndroidBackendLink link({.kind = kind, .serial = serial, .links = links, ...});
//   co_await link.chooseRoute(true);                       // a phone only
//   link.startLoop(self, session, reader);                 // once the stream is live
//   link.setQuality(QualityMode::low);
//
// Runs on the backend's main executor, as the backend does. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "DeviceManagement/AdbListing.h"
#include "Devices/Android/Link/AgentLinkLoop.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Runtime/Clock.h"
#include "Runtime/MainTask.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class AgentChannel;
class AgentVideoReader;
class MainExecutor;
class PhoneLinks;

class AndroidBackendLink {
public:
    struct Uses {
        DeviceKind kind = DeviceKind::androidPhone;
        std::string serial;
        // The phone's transports; none: the serial as it is, and no way back to USB.
        PhoneLinks* links = nullptr;
        MainExecutor* main = nullptr;
        Clock* clock = nullptr;
        // The backend's current session, and whether its stream is live.
        std::function<std::shared_ptr<AgentChannel>()> session;
        std::function<bool()> ready;
        // Whether the backend reconnects, stops or is over: no switch is tried then.
        std::function<bool()> busy;
        // Whether anything keeps the stream where it is once USB is back: a person's touch, a
        // recording, a reconnect.
        std::function<bool()> held;
        // The stream dropped for `reason`; the backend reconnects.
        std::function<void(const std::string& reason)> dropped;
        std::function<void(const LinkState& state)> publish;
    };

    explicit AndroidBackendLink(Uses uses) : uses_(std::move(uses)) { }
    AndroidBackendLink(const AndroidBackendLink&) = delete;
    AndroidBackendLink& operator=(const AndroidBackendLink&) = delete;

    // Chooses the phone's transport (discovering Wi-Fi ones with `discover`) and publishes the link;
    // nothing for an emulator.
    boost::asio::awaitable<void> chooseRoute(bool discover);
    // The session's greeting: the bitrate and quality it starts with go to it.
    void sessionStarted(const std::shared_ptr<AgentChannel>& session, const AgentWire::Hello& hello);
    // Starts the steering loop over the live session's reader, in place of any before it. `self` is
    // this link sharing its owner's life: the loop holds it only while it works.
    void startLoop(std::weak_ptr<AndroidBackendLink> self, std::shared_ptr<AgentChannel> session,
                   std::shared_ptr<AgentVideoReader> reader);
    void stopLoop();

    void setQuality(QualityMode mode);
    // The same by the mode's title; an unknown title changes nothing.
    void setQuality(std::string_view mode);
    // Tells the app the link's state.
    void publish();

    // The transport chosen last.
    std::optional<AdbLink> link() const noexcept { return link_; }
    // The current bitrate, codec, the struggling mark, lowered quality.
    const AgentLinkLoop& steering() const noexcept { return steering_; }

private:
    static boost::asio::awaitable<void> loop(std::weak_ptr<AndroidBackendLink> weak,
                                             std::weak_ptr<AgentChannel> session,
                                             std::shared_ptr<AgentVideoReader> reader, Clock* clock,
                                             std::stop_token stop);
    // Whether the stream may leave Wi-Fi for USB now: USB ready, nobody touching, no recording.
    boost::asio::awaitable<bool> usbIsBackAndSafe();

    Uses uses_;
    AgentLinkLoop steering_;
    MainTask task_;
    std::optional<AdbLink> link_;
};

} // namespace obrisk
