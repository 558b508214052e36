// The phone backend's transport: the route the debug bridge reaches the phone through, and what
// the app is told of the link.

#include "App/Android/AndroidAgentBackend.h"

#include "App/Android/AgentLinkQuality.h"
#include "DeviceManagement/PhoneLinks.h"

namespace obrisk {

struct AndroidAgentBackend::LinkLoop {
    QualityMode pendingMode = QualityMode::automatic;
};

std::shared_ptr<AndroidAgentBackend::LinkLoop> AndroidAgentBackend::makeLinkLoop() {
    return std::make_shared<LinkLoop>();
}

void AndroidAgentBackend::stopLinkLoop() { }

std::optional<std::string> AndroidAgentBackend::linkName() const {
    if (!link_) {
        return std::nullopt;
    }
    return std::string(*link_ == AdbLink::usb ? "USB" : "Wi-Fi");
}

boost::asio::awaitable<void> AndroidAgentBackend::chooseRoute(bool discover) {
    if (options_.kind == DeviceKind::emulator || !options_.links) {
        co_return;
    }
    auto self = shared_from_this();
    std::optional<AdbRoutes::Route> route = co_await options_.links->choose(options_.serial, discover);
    if (route) {
        link_ = route->link;
        publishLink();
    }
}

void AndroidAgentBackend::sessionStarted(const std::shared_ptr<AgentChannel>&, const AgentWire::Hello&) { }

void AndroidAgentBackend::startLinkLoop(std::shared_ptr<AgentChannel>, std::shared_ptr<AgentVideoReader>) { }

void AndroidAgentBackend::publishLink() {
    if (onLink) {
        onLink(LinkState{linkName(), std::nullopt, std::string(qualityModeName(linkLoop_->pendingMode))});
    }
}

void AndroidAgentBackend::setQuality(QualityMode mode) {
    linkLoop_->pendingMode = mode;
    publishLink();
}

} // namespace obrisk
