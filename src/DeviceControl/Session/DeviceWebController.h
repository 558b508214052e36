#pragma once

// The controller role of the web tools: the inspectable pages of the device's browsers and web
// views, opening an address, a page's console and requests by cursor, evaluating in a page and
// capturing it. Callers test whether a device's controller plays it (dynamic_cast) and call it in
// that role; `supportedWebTools` says which of the six tools it serves now. A page of nothing means
// the device's front page.
// Moderately heavy: pulls Boost.Asio's awaitable through DeviceController.

#include "DeviceControl/Protocol/ControlWebTypes.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

class DeviceWebController : public virtual DeviceController {
public:
    virtual std::set<std::string, std::less<>> supportedWebTools() const = 0;
    virtual boost::asio::awaitable<std::vector<ControlWebPage>> webPages(CallContext context) = 0;
    // Opens the address and waits briefly for a page to be listed; a cancelled call stops waiting.
    virtual boost::asio::awaitable<void> webOpen(std::string url, CallContext context) = 0;
    virtual boost::asio::awaitable<ControlWebRead<ControlWebConsoleEntry>>
    webConsole(std::optional<std::string> page, std::optional<std::int64_t> after, std::int64_t limit,
               CallContext context) = 0;
    virtual boost::asio::awaitable<ControlWebRead<ControlWebRequest>>
    webNetwork(std::optional<std::string> page, std::optional<std::int64_t> after, std::int64_t limit,
               CallContext context) = 0;
    virtual boost::asio::awaitable<ControlWebValue> webEvaluate(std::optional<std::string> page,
                                                                std::string expression,
                                                                Clock::Duration timeout,
                                                                CallContext context) = 0;
    virtual boost::asio::awaitable<ControlImage> webScreenshot(std::optional<std::string> page,
                                                               ControlImageFormat format,
                                                               std::optional<std::int64_t> maxEdge,
                                                               double quality, bool fullPage,
                                                               CallContext context) = 0;
};

} // namespace obrisk
