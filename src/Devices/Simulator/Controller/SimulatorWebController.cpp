#include "Devices/Simulator/Controller/SimulatorWebController.h"

#include "Devices/Simulator/Controller/ControllerGate.h"

#include <algorithm>

namespace obrisk {

namespace asio = boost::asio;

SimulatorWebController::SimulatorWebController(ControllerGate& gate, OpenURL openURL,
                                               std::shared_ptr<SimulatorWebInspector> inspector, Clock& clock)
    : gate_(gate), openURL_(std::move(openURL)), inspector_(std::move(inspector)), clock_(clock) { }

const std::set<std::string, std::less<>>& SimulatorWebController::supportedTools() {
    static const std::set<std::string, std::less<>> tools{"device_web_pages", "device_web_open",
                                                          "device_web_console"};
    return tools;
}

asio::awaitable<std::vector<ControlWebPage>> SimulatorWebController::pages(CallContext context) {
    ControllerGate::Pass pass = gate_.enter("webPages()");
    co_return co_await inspector_->pages(std::move(context));
}

asio::awaitable<void> SimulatorWebController::open(std::string url, CallContext context) {
    co_await openURL_(std::move(url));
    ControllerGate::Pass pass = gate_.enter("webOpen(_:)");
    for (int read = 0; read < openReads; ++read) {
        bool safari = false;
        try {
            const auto listed = co_await inspector_->pages(context);
            safari = std::any_of(listed.begin(), listed.end(),
                                 [](const ControlWebPage& page) { return page.browser == "Safari"; });
        } catch (...) {
            // Not an error while Safari comes up.
        }
        if (safari) {
            co_return;
        }
        co_await clock_.sleep(openPause, context.stopToken());
    }
}

asio::awaitable<ControlWebRead<ControlWebConsoleEntry>>
SimulatorWebController::console(std::optional<std::string> page, std::optional<std::int64_t> after,
                                std::int64_t limit, CallContext context) {
    ControllerGate::Pass pass = gate_.enter("webConsole(page:after:limit:)");
    const auto resolved = co_await inspector_->resolve(std::move(page), context);
    const auto recorder = co_await inspector_->inspection(resolved, std::move(context));
    const auto journal = co_await recorder->consoleCopy();
    auto read = journal.read(after, limit);
    co_return ControlWebRead<ControlWebConsoleEntry>{
        resolved, std::move(read.entries), read.cursor, read.missed, read.more, {}};
}

} // namespace obrisk
