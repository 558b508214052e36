#pragma once

// The web tools on an iOS simulator: its pages, opening an address (then waiting briefly for
// Safari to list a page) and a page's console by cursor, through the simulator's web inspector.
// Every call is admitted by the controller's gate; the other three web tools are not offered.
//
//   SimulatorWebController web(gate, openURL, inspector);
//   co_await web.open("https://example.test/", context);        // the call's cancellation ends its wait
//   auto read = co_await web.console(std::nullopt, cursor, 100);   // the first page: Safari's

#include "DeviceControl/Protocol/ControlWebTypes.h"
#include "Devices/Simulator/Web/SimulatorWebInspector.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace obrisk {

class ControllerGate;

class SimulatorWebController {
public:
    using OpenURL = std::function<boost::asio::awaitable<void>(std::string url)>;

    static constexpr int openReads = 12;
    static constexpr auto openPause = std::chrono::milliseconds(400);

    SimulatorWebController(ControllerGate& gate, OpenURL openURL,
                           std::shared_ptr<SimulatorWebInspector> inspector, Clock& clock = Clock::live());

    // Pages, open and console.
    static const std::set<std::string, std::less<>>& supportedTools();

    // A cancelled call shortens the inspector's waits for the daemon: they end as if their time had
    // run out. Opening also stops waiting for Safari's page, as cancelled.
    boost::asio::awaitable<std::vector<ControlWebPage>> pages(CallContext context = {});
    boost::asio::awaitable<void> open(std::string url, CallContext context = {});
    boost::asio::awaitable<ControlWebRead<ControlWebConsoleEntry>> console(std::optional<std::string> page,
                                                                           std::optional<std::int64_t> after,
                                                                           std::int64_t limit,
                                                                           CallContext context = {});

    SimulatorWebInspector& inspector() noexcept { return *inspector_; }

private:
    ControllerGate& gate_;
    OpenURL openURL_;
    std::shared_ptr<SimulatorWebInspector> inspector_;
    Clock& clock_;
};

} // namespace obrisk
