#include "App/Panels/Web/WebTool.h"

#include "App/Panes/PaneStore.h"
#include "App/Shared/ToolError.h"
#include "DeviceControl/Session/DeviceWebController.h"
#include "Runtime/MainExecutor.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace obrisk {

namespace webtool_detail {

constexpr std::string_view pagesTool = "device_web_pages";
constexpr std::string_view networkTool = "device_web_network";

template <class Entry>
std::vector<Entry> newest(std::vector<Entry> entries, std::size_t most) {
    if (entries.size() > most) {
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(most));
    }
    return entries;
}

} // namespace webtool_detail

using namespace webtool_detail;

WebTool::WebTool(MainExecutor& main, Clock& clock) : main_(main), clock_(clock) {
    main.checkMainThread();
}

std::optional<ControlWebPage> WebTool::page() const {
    std::vector<ControlWebPage> shown = pages.get();
    if (shown.empty()) {
        return std::nullopt;
    }
    if (std::optional<std::string> chosen = chosenPage.get()) {
        auto found = std::find_if(shown.begin(), shown.end(),
                                  [&](const ControlWebPage& page) { return page.id == *chosen; });
        if (found != shown.end()) {
            return *found;
        }
    }
    return shown.front();
}

std::int64_t WebTool::failedRequests() const {
    std::vector<ControlWebRequest> shown = requests.get();
    return std::count_if(shown.begin(), shown.end(),
                         [](const ControlWebRequest& request) { return request.isFailed(); });
}

void WebTool::resetLists() {
    cursor_.reset();
    floor_ = 0;
    console.set({});
    requests.set({});
    message.set(std::nullopt);
    requestsReason.set(std::nullopt);
}

void WebTool::setChosenPage(std::optional<std::string> id) {
    if (chosenPage.set(std::move(id))) {
        followPage();
    }
}

void WebTool::followPage() {
    // Each page keeps a journal of its own, counted apart: the lines and requests of the page
    // followed before never mix with the new one's, nor does its cursor read the new journal.
    std::optional<ControlWebPage> now = page();
    std::optional<std::string> id = now ? std::optional(now->id) : std::nullopt;
    if (id != followedPage_) {
        followedPage_ = std::move(id);
        resetLists();
    }
}

void WebTool::clearConsole() {
    floor_ = cursor_.value_or(0);
    console.set({});
}

std::shared_ptr<DeviceWebController> WebTool::lane(const WebToolSource& source) {
    auto web = std::dynamic_pointer_cast<DeviceWebController>(source.selectedController());
    if (!web || !web->supportedWebTools().contains(pagesTool)) {
        return nullptr;
    }
    return web;
}

std::optional<std::string> WebTool::deviceKeyNow() const {
    if (!source_ || !source_->liveKey()) {
        return std::nullopt;
    }
    return source_->selectedID();
}

// --- Presence -------------------------------------------------------------------------------------

void WebTool::follow() {
    std::optional<std::string> key = deviceKeyNow();
    if (key == deviceKey_) {
        return;
    }
    deviceKey_ = std::move(key);
    pages.set({});
    chosenPage.set(std::nullopt);
    followedPage_.reset();
    emptyReads_ = 0;
    resetLists();
    offer(false);
}

void WebTool::publish(const std::vector<ControlWebPage>& found, bool certain) {
    bool present = false;
    if (!found.empty()) {
        emptyReads_ = 0;
        pages.set(found);
        present = true;
    } else {
        ++emptyReads_;
        // One empty or failed probe never takes the tab away; a device without the lane loses it at once.
        if (!certain && emptyReads_ == 1 && source_->panes().hasMobileWebPage.get()) {
            present = true;
        } else {
            pages.set({});
        }
    }
    if (std::optional<std::string> chosen = chosenPage.get()) {
        std::vector<ControlWebPage> shown = pages.get();
        bool listed = std::any_of(shown.begin(), shown.end(),
                                  [&](const ControlWebPage& page) { return page.id == *chosen; });
        if (!listed) {
            chosenPage.set(std::nullopt);
        }
    }
    followPage();
    offer(present);
}

void WebTool::offer(bool present) {
    if (!source_) {
        return;
    }
    PaneStore& panes = source_->panes();
    if (present == panes.hasMobileWebPage.get()) {
        return;
    }
    // The pane framework animates the tab row's change itself.
    auto chosen = panes.chosenTabs().find(PaneGroup::network);
    if (!present && chosen != panes.chosenTabs().end() && chosen->second == ToolPanel::web) {
        panes.select(ToolPanel::network);
    }
    panes.hasMobileWebPage.set(present);
}

boost::asio::awaitable<void> WebTool::probe(std::stop_token stop) {
    std::shared_ptr<WebTool> self = shared_from_this();
    if (!source_) {
        co_return;
    }
    follow();
    std::shared_ptr<DeviceWebController> web = lane(*source_);
    if (!web) {
        publish({}, true);
        co_return;
    }
    std::vector<ControlWebPage> found;
    try {
        found = co_await web->webPages(CallContext(stop));
    } catch (...) {
        // A failed probe counts as an empty one.
    }
    if (stop.stop_requested() || deviceKeyNow() != deviceKey_) {
        co_return;
    }
    publish(found, false);
}

// --- Reading --------------------------------------------------------------------------------------

bool WebTool::stillReading(const std::string& pageID, const std::optional<std::string>& key) const {
    if (key != deviceKey_) {
        return false;
    }
    std::optional<ControlWebPage> current = page();
    return current && current->id == pageID;
}

boost::asio::awaitable<void> WebTool::read(ControlWebPage page, std::shared_ptr<DeviceWebController> lane,
                                           std::optional<std::string> key, std::stop_token stop) {
    ControlWebRead<ControlWebConsoleEntry> lines;
    try {
        lines = co_await lane->webConsole(page.id, cursor_.value_or(0), static_cast<std::int64_t>(kept),
                                          CallContext(stop));
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        if (!stop.stop_requested() && key == deviceKey_) {
            message.set(ToolError::describe(failure));
        }
        co_return;
    }
    if (stop.stop_requested() || !stillReading(page.id, key)) {
        co_return;
    }
    // A cursor running backwards: the device's journal started again.
    if ((!cursor_ && lines.cursor < 0) || (cursor_ && lines.cursor < *cursor_)) {
        console.set({});
        floor_ = 0;
    }
    cursor_ = lines.cursor;
    std::vector<ControlWebConsoleEntry> fresh;
    for (ControlWebConsoleEntry& entry : lines.entries) {
        if (entry.sequence > floor_) {
            fresh.push_back(std::move(entry));
        }
    }
    if (!fresh.empty()) {
        std::vector<ControlWebConsoleEntry> all = console.get();
        all.insert(all.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        console.set(newest(std::move(all), kept));
    }
    message.set(std::nullopt);
    if (!lane->supportedWebTools().contains(networkTool)) {
        requestsReason.set(std::string(requestsUnread));
        co_return;
    }
    ControlWebRead<ControlWebRequest> held;
    try {
        held = co_await lane->webNetwork(page.id, std::nullopt, 1, CallContext(stop));
    } catch (...) {
        // The last list stays; nothing is shown of the failure.
        co_return;
    }
    if (stop.stop_requested() || !stillReading(page.id, key)) {
        co_return;
    }
    requests.set(newest(std::move(held.held), kept));
}

MainTask WebTool::startRun() {
    return startLoop(&WebTool::run, "web polling");
}

MainTask WebTool::startPresenceWatch() {
    return startLoop(&WebTool::watchPresence, "web presence");
}

MainTask WebTool::startLoop(Loop loop, std::string what) {
    std::weak_ptr<WebTool> weak = weak_from_this();
    return MainTask::start(
        main_.executor(), [weak, loop](std::stop_token stop) { return loopIfThere(weak, loop, stop); },
        std::move(what));
}

boost::asio::awaitable<void> WebTool::loopIfThere(std::weak_ptr<WebTool> tool, Loop loop,
                                                  std::stop_token stop) {
    if (auto shown = tool.lock()) {
        co_await ((*shown).*loop)(stop);
    }
}

boost::asio::awaitable<void> WebTool::run(std::stop_token stop) {
    std::shared_ptr<WebTool> self = shared_from_this();
    for (int cycle = 0; !stop.stop_requested(); ++cycle) {
        if (source_ && source_->isStageVisible()) {
            if (cycle % cyclesPerProbe == 0) {
                co_await probe(stop);
            }
            std::shared_ptr<DeviceWebController> web = lane(*source_);
            std::optional<ControlWebPage> current = page();
            if (web && current && !stop.stop_requested()) {
                co_await read(*current, web, deviceKeyNow(), stop);
            }
        }
        try {
            co_await clock_.sleep(tick, stop);
        } catch (...) { }
    }
}

boost::asio::awaitable<void> WebTool::watchPresence(std::stop_token stop) {
    std::shared_ptr<WebTool> self = shared_from_this();
    while (!stop.stop_requested()) {
        if (source_ && source_->isStageVisible()) {
            co_await probe(stop);
        }
        try {
            co_await clock_.sleep(presenceInterval, stop);
        } catch (...) { }
    }
}

} // namespace obrisk
