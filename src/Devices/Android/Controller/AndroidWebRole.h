#pragma once

// The Android controller's web tools: the pages of the device's browsers and web views, opening an
// address, a page's console and requests, evaluating in a page and its picture, each carried out by
// the controller's AndroidWebController over the device's inspector. Without one the tools are not
// offered and each call fails as unsupported "<kind> has no web pages here.". Moderately heavy:
// pulls Boost.Asio's awaitable.

#include "DeviceControl/Session/DeviceWebController.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

class AndroidWebController;

class AndroidWebRole : public DeviceWebController {
public:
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
    // The controller's web tools; none without the device's inspector.
    virtual AndroidWebController* webController() const = 0;
    AndroidWebController& tools() const;
};

} // namespace obrisk
