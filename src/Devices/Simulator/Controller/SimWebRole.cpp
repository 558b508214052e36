#include "Devices/Simulator/Controller/SimWebRole.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlWeb.h"
#include "Devices/Simulator/Controller/SimulatorWebController.h"

namespace obrisk {

SimulatorWebController& SimWebRole::tools() const {
    SimulatorWebController* web = webController();
    if (!web) {
        throw ControlError::unsupported(ControlWeb::noPages(kind()));
    }
    return *web;
}

std::set<std::string, std::less<>> SimWebRole::supportedWebTools() const {
    return webController() && !isWatch() ? SimulatorWebController::supportedTools()
                                         : std::set<std::string, std::less<>>{};
}

boost::asio::awaitable<std::vector<ControlWebPage>> SimWebRole::webPages(CallContext context) {
    co_return co_await tools().pages(std::move(context));
}

boost::asio::awaitable<void> SimWebRole::webOpen(std::string url, CallContext context) {
    co_await tools().open(std::move(url), std::move(context));
}

boost::asio::awaitable<ControlWebRead<ControlWebConsoleEntry>>
SimWebRole::webConsole(std::optional<std::string> page, std::optional<std::int64_t> after, std::int64_t limit,
                       CallContext context) {
    co_return co_await tools().console(std::move(page), after, limit, std::move(context));
}

boost::asio::awaitable<ControlWebRead<ControlWebRequest>>
SimWebRole::webNetwork(std::optional<std::string>, std::optional<std::int64_t>, std::int64_t, CallContext) {
    throw ControlError::unsupported(ControlWeb::reason("device_web_network", kind()));
    co_return ControlWebRead<ControlWebRequest>{};
}

boost::asio::awaitable<ControlWebValue> SimWebRole::webEvaluate(std::optional<std::string>, std::string,
                                                                Clock::Duration, CallContext) {
    throw ControlError::unsupported(ControlWeb::reason("device_web_eval", kind()));
    co_return ControlWebValue{};
}

boost::asio::awaitable<ControlImage> SimWebRole::webScreenshot(std::optional<std::string>, ControlImageFormat,
                                                               std::optional<std::int64_t>, double, bool,
                                                               CallContext) {
    throw ControlError::unsupported(ControlWeb::reason("device_web_screenshot", kind()));
    co_return ControlImage{};
}

} // namespace obrisk
