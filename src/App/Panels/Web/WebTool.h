#pragma once

// The web pane's state: the inspectable pages of the device the stage shows, the page the person
// looks at, and that page's console lines and recorded requests. It follows the shown device and
// never holds state of two devices at once: a new device key (another device shown, the shown one
// no longer live, or a live one appearing) resets everything and withdraws the web tab until a
// probe of the new device finds a page. A reconnect of the same device keeps the state.
//
//   auto web = std::make_shared<WebTool>(main, clock);
//   web->bind(std::make_shared<ModelWebToolSource>(model.shownParts(), model.panes()));
//   MainTask run = web->startRun();     // the open pane's polling; cancel it when the pane goes
//   co_await web->probe(stop);          // one presence probe (the network pane's watch)
//   web->setChosenPage("chrome_devtools_remote/1A2B");  web->clearConsole();
//
// Presence: a probe asks the shown device for its pages and sets the pane store's
// hasMobileWebPage, which offers the web tab; one empty or failed probe is forgiven, the second in
// a row withdraws the tab (and leaves it for the network tab when it was chosen), but a device
// without the web lane loses it at once. Reading: once a second the current page's new console
// lines (at most 300 kept) and the requests its journal holds (the newest 300). Every answer is
// dropped after its wait unless it still belongs to the same device key, the same page and a task
// not cancelled.
//
// Main thread only; tasks it starts run there and hold the tool weakly. Moderately heavy: pulls
// Boost.Asio's awaitable.

#include "App/Panels/Web/WebToolSource.h"
#include "DeviceControl/Protocol/ControlWebTypes.h"
#include "Runtime/Clock.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class DeviceWebController;
class MainExecutor;

class WebTool final : public std::enable_shared_from_this<WebTool> {
public:
    enum class Section { console, requests };

    static constexpr std::size_t kept = 300;
    static constexpr std::chrono::seconds tick{1};
    static constexpr int cyclesPerProbe = 3;
    static constexpr std::chrono::seconds presenceInterval{4};
    static constexpr std::string_view requestsUnread =
        "Requests aren't read on this kind of device yet. Console lines are.";

    explicit WebTool(MainExecutor& main, Clock& clock = Clock::live());
    WebTool(const WebTool&) = delete;
    WebTool& operator=(const WebTool&) = delete;

    void bind(std::shared_ptr<WebToolSource> source) { source_ = std::move(source); }
    const std::shared_ptr<WebToolSource>& source() const noexcept { return source_; }

    // --- Observed state (change chosenPage and section through their setters) -------------------
    Observable<std::vector<ControlWebPage>> pages; // as the device reports them
    Observable<std::optional<std::string>> chosenPage; // none: the front page
    Observable<Section> section{Section::console};
    Observable<std::vector<ControlWebConsoleEntry>> console; // oldest first
    Observable<std::vector<ControlWebRequest>> requests;
    Observable<std::optional<std::string>> message; // the last console read's failure
    Observable<std::optional<std::string>> requestsReason;

    // The chosen page, else the first one; none without pages.
    std::optional<ControlWebPage> page() const;
    std::int64_t failedRequests() const;

    // A different page empties the lists; the same one changes nothing.
    void setChosenPage(std::optional<std::string> id);
    void setSection(Section next) { section.set(next); }
    // Empties the console; lines read so far stay away even when the device sends them again.
    void clearConsole();

    // The web lane of the shown device: its controller when it serves the page list.
    static std::shared_ptr<DeviceWebController> lane(const WebToolSource& source);

    // Starts run() as a main-thread task.
    MainTask startRun();
    // The open pane's polling until `stop`: each second a read of the current page while the stage
    // window is visible, a probe first every third cycle.
    boost::asio::awaitable<void> run(std::stop_token stop);
    // One presence probe.
    boost::asio::awaitable<void> probe(std::stop_token stop);
    // Starts watchPresence() as a main-thread task.
    MainTask startPresenceWatch();
    // The network pane's watch until `stop`: a probe at once and every 4 s after, while the stage
    // window is visible.
    boost::asio::awaitable<void> watchPresence(std::stop_token stop);

    // Bookkeeping, for tests.
    std::optional<std::int64_t> cursor() const noexcept { return cursor_; }
    std::int64_t floor() const noexcept { return floor_; }
    int emptyReads() const noexcept { return emptyReads_; }

private:
    std::optional<std::string> deviceKeyNow() const;
    void follow();
    void publish(const std::vector<ControlWebPage>& found, bool certain);
    void offer(bool present);
    void resetLists();
    // Starts the lists anew whenever the page followed (the one picked, else the front one) is
    // another than before.
    void followPage();
    boost::asio::awaitable<void> read(ControlWebPage page, std::shared_ptr<DeviceWebController> lane,
                                      std::optional<std::string> key, std::stop_token stop);
    bool stillReading(const std::string& pageID, const std::optional<std::string>& key) const;
    using Loop = boost::asio::awaitable<void> (WebTool::*)(std::stop_token);
    MainTask startLoop(Loop loop, std::string what);
    static boost::asio::awaitable<void> loopIfThere(std::weak_ptr<WebTool> tool, Loop loop,
                                                    std::stop_token stop);

    MainExecutor& main_;
    Clock& clock_;
    std::shared_ptr<WebToolSource> source_;
    std::optional<std::int64_t> cursor_;
    std::int64_t floor_ = 0;
    std::optional<std::string> deviceKey_;
    std::optional<std::string> followedPage_; // whose console and requests the lists hold
    int emptyReads_ = 0;
};

} // namespace obrisk
