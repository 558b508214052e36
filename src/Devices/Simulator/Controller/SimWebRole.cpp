// The simulator controller's web tools: pages, open and console through the simulator's web
// inspector; requests, evaluation and page pictures are not offered on a simulator.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlWeb.h"
#include "Devices/Simulator/Controller/SimulatorController.h"
#include "Devices/Simulator/Controller/SimulatorWebController.h"

namespace obrisk {

namespace simcontrollerweb_detail {

SimulatorWebController& webTools(const std::unique_ptr<SimulatorWebController>& web, ControlDeviceKind kind) {
    if (!web) {
        throw ControlError::unsupported(std::string(rawValue(kind)) + " has no web pages here.");
    }
    return *web;
}

} // namespace simcontrollerweb_detail

std::set<std::string, std::less<>> SimulatorController::supportedWebTools() const {
    return web_ && !input_.isWatch() ? SimulatorWebController::supportedTools()
                                     : std::set<std::string, std::less<>>{};
}

boost::asio::awaitable<std::vector<ControlWebPage>> SimulatorController::webPages() {
    co_return co_await simcontrollerweb_detail::webTools(web_, kind()).pages();
}

boost::asio::awaitable<void> SimulatorController::webOpen(std::string url) {
    co_await simcontrollerweb_detail::webTools(web_, kind()).open(std::move(url));
}

boost::asio::awaitable<ControlWebRead<ControlWebConsoleEntry>>
SimulatorController::webConsole(std::optional<std::string> page, std::optional<std::int64_t> after,
                                std::int64_t limit) {
    co_return co_await simcontrollerweb_detail::webTools(web_, kind()).console(std::move(page), after, limit);
}

boost::asio::awaitable<ControlWebRead<ControlWebRequest>>
SimulatorController::webNetwork(std::optional<std::string>, std::optional<std::int64_t>, std::int64_t) {
    throw ControlError::unsupported(ControlWeb::reason("device_web_network", kind()));
    co_return ControlWebRead<ControlWebRequest>{};
}

boost::asio::awaitable<ControlWebValue> SimulatorController::webEvaluate(std::optional<std::string>,
                                                                         std::string, Clock::Duration) {
    throw ControlError::unsupported(ControlWeb::reason("device_web_eval", kind()));
    co_return ControlWebValue{};
}

boost::asio::awaitable<ControlImage> SimulatorController::webScreenshot(std::optional<std::string>,
                                                                        ControlImageFormat,
                                                                        std::optional<std::int64_t>, double,
                                                                        bool) {
    throw ControlError::unsupported(ControlWeb::reason("device_web_screenshot", kind()));
    co_return ControlImage{};
}

} // namespace obrisk
