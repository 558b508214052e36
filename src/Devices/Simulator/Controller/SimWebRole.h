#pragma once

// The simulator controller's web tools: pages, open and console through the simulator's web
// inspector (the controller's SimulatorWebController); requests, evaluation and page pictures are
// not offered on a simulator, and a watch offers none. Without the inspector each call fails as
// unsupported "<kind> has no web pages here.". Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Session/DeviceWebController.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

class SimulatorWebController;

class SimWebRole : public DeviceWebController {
public:
    // Pages, open and console; none on a watch.
    std::set<std::string, std::less<>> supportedWebTools() const override;
    boost::asio::awaitable<std::vector<ControlWebPage>> webPages(CallContext context) override;
    boost::asio::awaitable<void> webOpen(std::string url, CallContext context) override;
    boost::asio::awaitable<ControlWebRead<ControlWebConsoleEntry>>
    webConsole(std::optional<std::string> page, std::optional<std::int64_t> after, std::int64_t limit,
               CallContext context) override;
    boost::asio::awaitable<ControlWebRead<ControlWebRequest>> webNetwork(std::optional<std::string> page,
                                                                         std::optional<std::int64_t> after,
                                                                         std::int64_t limit,
                                                                         CallContext context) override;
    boost::asio::awaitable<ControlWebValue> webEvaluate(std::optional<std::string> page,
                                                        std::string expression, Clock::Duration timeout,
                                                        CallContext context) override;
    boost::asio::awaitable<ControlImage> webScreenshot(std::optional<std::string> page,
                                                       ControlImageFormat format,
                                                       std::optional<std::int64_t> maxEdge, double quality,
                                                       bool fullPage, CallContext context) override;

private:
    // The controller's web tools; none when it has no executor or cannot run simctl.
    virtual SimulatorWebController* webController() const = 0;
    virtual bool isWatch() const = 0;
    SimulatorWebController& tools() const;
};

} // namespace obrisk
