/*
 * Keeps one link to a simulator's web inspector and turns its messages into a list of pages and
 * the inspections open on them. Public calls go through run onto the actor's strand, where apps_,
 * listings_, inspections_ and recency_ are used without locks. connect finds the socket, starts a
 * detached reader and asks for the apps. Requests leave through send, while answers come back
 * through read and ingest, which change the shared state that poll watches. Any suspension can
 * therefore change that state, and losing the link clears those four containers.
 */
#include "Devices/Simulator/Web/SimulatorWebInspector.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Web/UnixSocketLink.h"
#include "Runtime/Text.h"
#include "Runtime/UUID.h"

#include <algorithm>

namespace obrisk {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace simWebInspectorDetail {
// Applies to each tool run, so a search that needs both tools can take about 10 s.
constexpr auto toolLimit = 5s;
// After a failed socket search, connect refuses at once for this long instead of running the tools
// again.
constexpr auto quietPeriod = 20s;
constexpr auto applicationWait = 1s;
constexpr auto listingWait = 600ms;
// With the 600 ms listing wait this makes about 30 checks at most.
constexpr auto pollEvery = 20ms;
constexpr const char* lsofProgram = "/usr/sbin/lsof";

// Asks the simulator's own environment first and falls back on the sockets its launchd holds open.
// A failure of the first way is not reported; only the second one's is.
asio::awaitable<std::string> findSocket(std::string udid, std::filesystem::path simctl, SimToolRun run) {
    std::optional<std::string> answer;
    try {
        answer = co_await run(simctl, {"getenv", udid, "RWI_LISTEN_SOCKET"}, toolLimit);
    } catch (...) {
        // The launchd listing below is the other way to it.
    }
    if (answer) {
        const std::string path(text::trim(*answer));
        std::error_code ignored;
        // An answer that is no absolute path, or names nothing on disk, leads to the fallback. The
        // error_code overload makes a failed check count as false instead of throwing.
        if (path.starts_with('/') && std::filesystem::exists(path, ignored)) {
            co_return path;
        }
    }
    std::string listing;
    try {
        // -U selects Unix sockets and -c the command name; -a requires both, where lsof would
        // otherwise list files matching either. Several simulators may be running, so the udid
        // picks the socket.
        listing = co_await run(lsofProgram, {"-aUc", "launchd_sim"}, toolLimit);
    } catch (...) {
        throw ControlError::unavailable(std::string(SimulatorWebInspector::bootedText));
    }
    if (auto found = WebInspectorWire::socketPath(listing, udid)) {
        co_return *found;
    }
    throw ControlError::unavailable(std::string(SimulatorWebInspector::bootedText));
}

// Listing entries of other types are left out of the pages.
bool isPageType(std::string_view type) {
    return type == "WIRTypeWeb" || type == "WIRTypeWebPage" || type == "WIRTypePage";
}
} // namespace simWebInspectorDetail

SimulatorWebInspector::Host SimulatorWebInspector::Host::live(std::string udid, std::filesystem::path simctl,
                                                              SimToolRun run, Executor executor) {
    return Host{
        [udid = std::move(udid), simctl = std::move(simctl), run = std::move(run)] {
            // findSocket takes its arguments by value, so the running coroutine does not depend on
            // this closure staying alive.
            return simWebInspectorDetail::findSocket(udid, simctl, run);
        },
        [executor = std::move(executor)](std::string path) -> std::shared_ptr<WebInspectorLink> {
            return UnixSocketLink::make(executor, path);
        },
    };
}

std::shared_ptr<SimulatorWebInspector> SimulatorWebInspector::make(const Executor& executor, Host host,
                                                                   Clock& clock) {
    return std::make_shared<SimulatorWebInspector>(executor, std::move(host), clock);
}

SimulatorWebInspector::SimulatorWebInspector(const Executor& executor, Host host, Clock& clock)
    : Actor(executor), executor_(executor), host_(std::move(host)), clock_(clock),
      connectionID_(UUID::random().upperText()) { }

SimulatorWebInspector::~SimulatorWebInspector() {
    // The reader holds only a weak pointer to the inspector but a share of the link, so the link
    // would outlive this object unless closed here.
    if (link_) {
        link_->close();
    }
}

asio::awaitable<std::vector<ControlWebPage>> SimulatorWebInspector::pages(CallContext context) {
    return run(pagesOnStrand(std::move(context)));
}

asio::awaitable<ControlWebPage> SimulatorWebInspector::resolve(std::optional<std::string> pageID,
                                                               CallContext context) {
    return run(resolveOnStrand(std::move(pageID), std::move(context)));
}

asio::awaitable<std::shared_ptr<WebPageRecorder>> SimulatorWebInspector::inspection(ControlWebPage page,
                                                                                    CallContext context) {
    return run(inspectionOnStrand(std::move(page), std::move(context)));
}

asio::awaitable<void> SimulatorWebInspector::close() {
    return run(closeOnStrand());
}

namespace simWebInspectorDetail {
// An awaitable does not start until it is awaited, so the list is copied on the strand and not in
// the caller's thread. The reference requires the inspector to outlive the call.
asio::awaitable<std::vector<std::string>> recencyOf(const std::list<std::string>& recency) {
    co_return std::vector<std::string>(recency.begin(), recency.end());
}
} // namespace simWebInspectorDetail

asio::awaitable<std::vector<std::string>> SimulatorWebInspector::inspected() {
    return run(simWebInspectorDetail::recencyOf(recency_));
}

// --- The link ------------------------------------------------------------------------------------

asio::awaitable<void> SimulatorWebInspector::poll(std::function<bool()> reached, Clock::Duration limit,
                                                  CallContext context) {
    // The condition is tested before the first sleep, so one already met costs no wait. Nothing
    // tells the caller why the wait ended; those who care test the condition again. Sleeping frees
    // the strand for the reader to deliver what is awaited.
    const auto deadline = clock_.now() + limit;
    while (!reached() && !context.isCancelled() && clock_.now() < deadline) {
        try {
            co_await clock_.sleep(simWebInspectorDetail::pollEvery, context.stopToken());
        } catch (const Cancelled&) {
            // The loop's test ends the wait: a cancelled caller goes on as if the time had run out.
        }
    }
}

asio::awaitable<void> SimulatorWebInspector::connect(CallContext context) {
    if (closed_) {
        throw ControlError::unavailable(std::string(endedText));
    }
    if (link_) {
        co_return;
    }
    // If the search failed at 100 s, a call at 110 s is refused here and one at 120 s searches
    // again.
    if (failedAt_ && clock_.now() - *failedAt_ < simWebInspectorDetail::quietPeriod) {
        throw ControlError::unavailable(std::string(notFoundText));
    }
    std::string path;
    try {
        path = co_await host_.socketPath();
    } catch (...) {
        failedAt_ = clock_.now();
        throw;
    }
    failedAt_.reset();
    // Another call may have connected while this one waited for the path; a second link would
    // replace the first and its reader.
    if (link_) {
        co_return;
    }
    auto link = host_.connect(path);
    link_ = link;
    // Reset so that the wait below is for this link's list, not satisfied by an earlier one.
    hasApplicationList_ = false;
    // Each reader has a flag of its own, so stopping the old one leaves the new one running.
    if (reader_) {
        *reader_ = true;
    }
    reader_ = std::make_shared<std::atomic<bool>>(false);
    // The weak pointer keeps the detached reader from holding the inspector alive. It starts
    // before the requests go out.
    spawnDetached(executor_, read(weak_from_this(), link, reader_), "simulator web inspector reader");
    // The empty argument still carries our identifier, because send adds the connection ID to each
    // message.
    co_await send("_rpc_reportIdentifier:", {});
    co_await send("_rpc_getConnectedApplications:", {});
    // No list in time is not an error: the caller goes on with the apps known so far, perhaps
    // none.
    co_await poll([this] { return hasApplicationList_; }, simWebInspectorDetail::applicationWait,
                  std::move(context));
}

asio::awaitable<void> SimulatorWebInspector::read(std::weak_ptr<SimulatorWebInspector> inspector,
                                                  std::shared_ptr<WebInspectorLink> link,
                                                  std::shared_ptr<std::atomic<bool>> cancelled) {
    std::string buffer;
    try {
        while (!*cancelled) {
            // A socket read can end in the middle of a frame, so the bytes gather here across
            // receives.
            buffer += co_await link->receive();
            for (auto& event : WebInspectorWire::events(buffer)) {
                // The inspector is held only while an event is handled, not during receive, so it
                // can go away in between. Awaiting each event keeps them in order of arrival.
                if (auto self = inspector.lock()) {
                    co_await self->run(self->ingestFromReader(std::move(event)));
                }
            }
        }
    } catch (...) {
        // Whatever ended the loop, the link is done with.
    }
    if (auto self = inspector.lock()) {
        co_await self->run(self->droppedFromReader(link));
    }
}

asio::awaitable<void> SimulatorWebInspector::ingestFromReader(WebInspectorEvent event) {
    co_await ingest(std::move(event));
}

asio::awaitable<void> SimulatorWebInspector::droppedFromReader(std::shared_ptr<WebInspectorLink> link) {
    dropped(link);
    co_return;
}

asio::awaitable<void> SimulatorWebInspector::send(std::string selector, WebInspectorWire::Argument argument) {
    if (!link_) {
        throw ControlError::unavailable(std::string(notConnectedText));
    }
    // Removes any ID the caller put in, so the message carries exactly one.
    std::erase_if(argument, [](const auto& entry) { return entry.first == "WIRConnectionIdentifierKey"; });
    argument.emplace_back("WIRConnectionIdentifierKey", PropertyList::string(connectionID_));
    std::string frame = WebInspectorWire::frame(selector, std::move(argument));
    // link_ can be reset or replaced while the send is suspended; the copy makes sure the link
    // that failed is the one dropped.
    auto link = link_;
    bool sent = true;
    try {
        co_await link->send(std::move(frame));
    } catch (...) {
        sent = false;
    }
    if (!sent) {
        dropped(link);
        throw ControlError::unavailable(std::string(closedText));
    }
}

void SimulatorWebInspector::dropped(const std::shared_ptr<WebInspectorLink>& link) {
    link->close();
    // A late failure of an earlier link closes only that link and leaves the state of its
    // successor alone.
    if (link_ != link) {
        return;
    }
    link_.reset();
    if (reader_) {
        *reader_ = true;
        reader_.reset();
    }
    apps_.clear();
    listings_.clear();
    // Coroutines waiting on an inspection find it gone and stop waiting. Recorders already handed
    // out live on with their holders.
    inspections_.clear();
    recency_.clear();
}

asio::awaitable<void> SimulatorWebInspector::ingest(WebInspectorEvent event) {
    if (auto* setup = std::get_if<WebInspectorEvent::Setup>(&event.value)) {
        productVersion_ = setup->productVersion;
    } else if (auto* list = std::get_if<WebInspectorEvent::Applications>(&event.value)) {
        // The message is the full list, so it replaces the old one, and listings of apps no longer
        // in it go too.
        apps_.clear();
        for (auto& app : list->apps) {
            apps_.insert_or_assign(app.id, app);
        }
        std::erase_if(listings_, [this](const auto& entry) { return !apps_.contains(entry.first); });
        hasApplicationList_ = true;
    } else if (auto* changed = std::get_if<WebInspectorEvent::ApplicationChanged>(&event.value)) {
        apps_.insert_or_assign(changed->app.id, changed->app);
    } else if (auto* gone = std::get_if<WebInspectorEvent::ApplicationGone>(&event.value)) {
        apps_.erase(gone->id);
        listings_.erase(gone->id);
        // Without this, pagesOnStrand would wait out its limit for an app that can no longer
        // answer.
        awaitingListings_.erase(gone->id);
    } else if (auto* listing = std::get_if<WebInspectorEvent::Listing>(&event.value)) {
        listings_.insert_or_assign(listing->app, std::move(listing->pages));
        awaitingListings_.erase(listing->app);
    } else if (auto* data = std::get_if<WebInspectorEvent::Data>(&event.value)) {
        // Data whose destination matches no open inspection, such as late messages for one just
        // ended, is ignored.
        const auto found = std::find_if(inspections_.begin(), inspections_.end(), [&](const auto& entry) {
            return entry.second.sender == data->destination;
        });
        if (found != inspections_.end()) {
            co_await ingestPageData(std::move(data->payload), found->first);
        }
    }
}

// --- Pages ---------------------------------------------------------------------------------------

asio::awaitable<std::vector<ControlWebPage>> SimulatorWebInspector::pagesOnStrand(CallContext context) {
    const auto self = shared_from_this();
    co_await connect(context);
    std::vector<std::string> ids;
    for (const auto& [id, app] : apps_) {
        ids.push_back(id);
    }
    // All ids are entered before the first send, so an early answer is not missed. With apps A and
    // B, A's listing leaves {B}, and B's listing or exit empties the set. If B stays silent, the
    // wait ends after 600 ms and any older listing of B is used.
    awaitingListings_ = std::set<std::string>(ids.begin(), ids.end());
    for (const auto& id : ids) {
        co_await send("_rpc_forwardGetListing:", {{"WIRApplicationIdentifierKey", PropertyList::string(id)}});
    }
    co_await poll([this] { return awaitingListings_.empty(); }, simWebInspectorDetail::listingWait,
                  std::move(context));
    auto pages = currentPages();
    // The ids are copied because endInspection erases from inspections_, which would break a loop
    // over the map.
    std::vector<std::string> open;
    for (const auto& [id, inspection] : inspections_) {
        open.push_back(id);
    }
    for (const auto& id : open) {
        // An inspection whose page is no longer listed is ended here.
        if (std::none_of(pages.begin(), pages.end(),
                         [&](const ControlWebPage& page) { return page.id == id; })) {
            co_await endInspection(id);
        }
    }
    co_return pages;
}

std::vector<ControlWebPage> SimulatorWebInspector::currentPages() const {
    std::vector<const WebInspectorApp*> order;
    for (const auto& [id, app] : apps_) {
        order.push_back(&app);
    }
    const auto key = [](const WebInspectorApp* app) {
        // Safari sorts first, the rest by id: Safari with id "b" gives "0b", which comes before
        // "1a". The order matters, as resolve without an id takes the first page.
        return (app->bundle == safariBundle ? "0" : "1") + app->id;
    };
    std::sort(order.begin(), order.end(),
              [&](const WebInspectorApp* a, const WebInspectorApp* b) { return key(a) < key(b); });
    std::vector<ControlWebPage> pages;
    for (const auto* app : order) {
        const WebInspectorApp* describing = app;
        // A process that names a host is shown under that host's name and bundle; if the host is
        // unknown, it describes itself.
        if (app->host) {
            if (const auto host = apps_.find(*app->host); host != apps_.end()) {
                describing = &host->second;
            }
        }
        const bool safari = describing->bundle == safariBundle;
        const std::string& name = describing->name.empty() ? describing->bundle : describing->name;
        const auto listing = listings_.find(app->id);
        if (listing == listings_.end()) {
            continue;
        }
        for (const auto& entry : listing->second) {
            if (!simWebInspectorDetail::isPageType(entry.type)) {
                continue;
            }
            ControlWebPage page;
            // The format that split takes apart again: app "x" and page 3 make "x#3". It uses the
            // process's own id, not the host's, since listings_ is keyed by it.
            page.id = app->id + "#" + std::to_string(entry.page);
            page.title = entry.title;
            page.url = entry.url;
            page.browser = safari ? "Safari" : name;
            page.kind = safari ? "page" : "webview";
            if (productVersion_) {
                page.engine = "WebKit, iOS " + *productVersion_;
            }
            pages.push_back(std::move(page));
        }
    }
    return pages;
}

asio::awaitable<ControlWebPage> SimulatorWebInspector::resolveOnStrand(std::optional<std::string> pageID,
                                                                       CallContext context) {
    const auto self = shared_from_this();
    // The list is refreshed even for a given id, so a page that has since closed is reported as
    // not found.
    const auto pages = co_await pagesOnStrand(std::move(context));
    if (pageID) {
        const auto found = std::find_if(pages.begin(), pages.end(),
                                        [&](const ControlWebPage& page) { return page.id == *pageID; });
        if (found == pages.end()) {
            throw ControlError::notFound(std::string(pageIDText));
        }
        co_return *found;
    }
    if (pages.empty()) {
        throw ControlError::notFound(std::string(noPageText));
    }
    co_return pages.front();
}

asio::awaitable<void> SimulatorWebInspector::closeOnStrand() {
    const auto self = shared_from_this();
    // Set before the first suspension, so that a later connect is refused instead of opening a new
    // link.
    closed_ = true;
    std::vector<std::string> open;
    for (const auto& [id, inspection] : inspections_) {
        open.push_back(id);
    }
    for (const auto& id : open) {
        co_await endInspection(id);
    }
    // A failed send in the loop may already have dropped the link. The local copy keeps it alive
    // while dropped resets link_.
    if (auto link = link_) {
        dropped(link);
    }
}

} // namespace obrisk
