#pragma once

// The client of one booted simulator's web inspector daemon: it finds the daemon's socket, says
// who it is, learns which applications have inspectable web content, asks each for its pages and
// gives them to agents as ControlWebPage records (page id: application identifier "#" page
// number). It also inspects pages: it opens a page's inspector, switches its console on (through
// the page's current target when the page announces targets) and records its console lines, with
// at most four inspections open.
//
//   auto web = SimulatorWebInspector::make(executor, SimulatorWebInspector::Host::live(...));
//   auto pages = co_await web->pages();                  // connects when needed, refreshes listings
//   auto page = co_await web->resolve(pageId);           // nothing: the first page (Safari's first)
//   auto recorder = co_await web->inspection(page);      // console lines keep arriving in it
//   co_await web->close();                               // for good
//
// A dropped socket is not reconnected by itself: the next pages() does, with the same connection
// identifier. A failed search for the socket is not repeated for 20 s. The waits for the daemon's
// answers (1 s for the applications, 0.6 s for their listings, 0.7 s for a page's target and 1.5 s
// for its console) end early when the caller's call is cancelled, as if their time had run out.

#include "DeviceControl/Protocol/ControlWebTypes.h"
#include "Devices/Simulator/Input/SimInputRoute.h"
#include "Devices/Simulator/Web/WebInspectorLink.h"
#include "Devices/Web/WebInspectorApp.h"
#include "Devices/Web/WebInspectorEvent.h"
#include "Devices/Web/WebInspectorListing.h"
#include "Devices/Web/WebInspectorWire.h"
#include "Devices/Web/WebPageRecorder.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

class SimulatorWebInspector : public Actor, public std::enable_shared_from_this<SimulatorWebInspector> {
public:
    static constexpr std::string_view endedText = "This device's session has ended.";
    static constexpr std::string_view notFoundText = "This simulator's Web Inspector socket wasn't found.";
    static constexpr std::string_view bootedText =
        "This simulator's Web Inspector socket wasn't found. It appears once the simulator has booted.";
    static constexpr std::string_view notConnectedText = "The simulator's web inspector isn't connected.";
    static constexpr std::string_view closedText = "The simulator's web inspector closed the connection.";
    static constexpr std::string_view pageIDText =
        "No open page has that pageId. Read device_web_pages again.";
    static constexpr std::string_view noPageText =
        "No page is open in Safari on this simulator. Open one with device_web_open.";
    static constexpr std::string_view busyText =
        "Another Web Inspector is attached to that page. Close it to read the console here.";
    static constexpr std::string_view vanishedText = "The page closed while its console was being read.";
    static constexpr std::string_view safariBundle = "com.apple.mobilesafari";
    static constexpr std::size_t inspectionLimit = 4;

    // How to find and open the daemon's socket.
    struct Host {
        std::function<boost::asio::awaitable<std::string>()> socketPath;
        std::function<std::shared_ptr<WebInspectorLink>(std::string path)> connect;

        // The simulator's own answer to "simctl getenv <udid> RWI_LISTEN_SOCKET", else the socket
        // its launchd holds in lsof's listing (5 s each); links are Unix-domain sockets.
        static Host live(std::string udid, std::filesystem::path simctl, SimToolRun run, Executor executor);
    };

    static std::shared_ptr<SimulatorWebInspector> make(const Executor& executor, Host host,
                                                       Clock& clock = Clock::live());
    SimulatorWebInspector(const Executor& executor, Host host, Clock& clock);
    // Closes the link, so its read loop ends with it.
    ~SimulatorWebInspector() override;

    boost::asio::awaitable<std::vector<ControlWebPage>> pages(CallContext context = {});
    boost::asio::awaitable<ControlWebPage> resolve(std::optional<std::string> pageID,
                                                   CallContext context = {});
    // The page's recorder, opening its inspection when needed.
    boost::asio::awaitable<std::shared_ptr<WebPageRecorder>> inspection(ControlWebPage page,
                                                                        CallContext context = {});
    boost::asio::awaitable<void> close();

    // The page ids of the open inspections, least recently read first.
    boost::asio::awaitable<std::vector<std::string>> inspected();
    const std::string& connectionID() const noexcept { return connectionID_; }

private:
    struct Inspection {
        std::string app;
        std::int64_t page = 0;
        std::string sender;
        std::shared_ptr<WebPageRecorder> recorder;
        std::optional<std::string> target;
        std::optional<std::string> enabledTarget;
        bool usesTargets = false;
        std::set<std::int64_t> awaiting;
    };

    boost::asio::awaitable<std::vector<ControlWebPage>> pagesOnStrand(CallContext context);
    boost::asio::awaitable<ControlWebPage> resolveOnStrand(std::optional<std::string> pageID,
                                                           CallContext context);
    boost::asio::awaitable<std::shared_ptr<WebPageRecorder>> inspectionOnStrand(ControlWebPage page,
                                                                                CallContext context);
    boost::asio::awaitable<void> closeOnStrand();
    boost::asio::awaitable<void> connect(CallContext context);
    // Re-reads `reached` every 20 ms until it holds, `limit` has passed or the call is cancelled;
    // none of the three is an error, the caller goes on with whatever has arrived.
    boost::asio::awaitable<void> poll(std::function<bool()> reached, Clock::Duration limit,
                                      CallContext context);
    boost::asio::awaitable<void> send(std::string selector, WebInspectorWire::Argument argument);
    boost::asio::awaitable<void> ingest(WebInspectorEvent event);
    void dropped(const std::shared_ptr<WebInspectorLink>& link);
    std::vector<ControlWebPage> currentPages() const;

    // Page inspection.
    boost::asio::awaitable<void> endInspection(std::string pageID);
    boost::asio::awaitable<void> ingestPageData(std::string payload, std::string pageID);
    boost::asio::awaitable<void> enableConsole(std::string pageID);
    boost::asio::awaitable<void> adopt(std::string target, std::string pageID);
    boost::asio::awaitable<void> ingestPageMessage(JSONValue message, std::string pageID);
    void touch(const std::string& pageID);
    static WebInspectorWire::Argument address(const Inspection& inspection);

    // The read loop of one link: events to the inspector one at a time, then the link dropped.
    static boost::asio::awaitable<void> read(std::weak_ptr<SimulatorWebInspector> inspector,
                                             std::shared_ptr<WebInspectorLink> link,
                                             std::shared_ptr<std::atomic<bool>> cancelled);
    boost::asio::awaitable<void> ingestFromReader(WebInspectorEvent event);
    boost::asio::awaitable<void> droppedFromReader(std::shared_ptr<WebInspectorLink> link);

    Executor executor_;
    Host host_;
    Clock& clock_;
    std::string connectionID_;
    std::shared_ptr<WebInspectorLink> link_;
    std::shared_ptr<std::atomic<bool>> reader_; // set to stop the current read loop
    std::optional<std::string> productVersion_;
    std::map<std::string, WebInspectorApp> apps_;
    std::map<std::string, std::vector<WebInspectorListing>> listings_;
    bool hasApplicationList_ = false;
    std::set<std::string> awaitingListings_;
    std::map<std::string, Inspection> inspections_;
    std::list<std::string> recency_; // least recently read first
    std::int64_t nextCommand_ = 0;
    bool closed_ = false;
    std::optional<Clock::TimePoint> failedAt_;
};

} // namespace obrisk
