#include "Devices/Android/Controller/AndroidWebInspector.h"

#include "Devices/Android/Controller/InspectorForwards.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Web/DevToolsSocket.h"
#include "Devices/Web/LoopbackDevTools.h"
#include "Devices/Web/WebText.h"
#include "Runtime/Offload.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <set>

#include <unistd.h>

namespace obrisk {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace androidWebInspectorDetail {
constexpr auto deviceLimit = 8s;
constexpr auto getLimit = 3s;
constexpr auto enableLimit = 5s;
constexpr const char* noAnswerText =
    "The page's inspector didn't answer. It may have closed: read device_web_pages again.";
constexpr const char* noPortText = "adb didn't give a port for the page inspector.";

asio::awaitable<std::string> shellLine(AndroidShell shell, std::string line) {
    co_return co_await shell.run(std::move(line), deviceLimit);
}
asio::awaitable<std::string> adbCommand(AndroidShell shell, std::vector<std::string> arguments) {
    co_return co_await shell.adb(std::move(arguments), deviceLimit);
}
} // namespace androidWebInspectorDetail

AndroidWebInspector::Device AndroidWebInspector::Device::live(const AndroidShell& shell,
                                                              const Executor& executor) {
    return Device{
        shell.serial(),
        [shell](std::string line) { return androidWebInspectorDetail::shellLine(shell, std::move(line)); },
        [shell](std::vector<std::string> arguments) {
            return androidWebInspectorDetail::adbCommand(shell, std::move(arguments));
        },
        [executor](std::uint16_t port, std::string path) {
            return LoopbackDevTools::get(executor, port, std::move(path),
                                         androidWebInspectorDetail::getLimit);
        },
        [executor](std::uint16_t port, std::string target) {
            return LoopbackDevTools::webSocket(executor, port, target);
        },
        &InspectorForwards::shared(),
    };
}

AndroidWebInspector::AndroidWebInspector(const Executor& executor, Device device, Clock& clock)
    : Actor(executor), executor_(executor), device_(std::move(device)), clock_(clock) { }

std::shared_ptr<AndroidWebInspector> AndroidWebInspector::make(const Executor& executor, Device device,
                                                               Clock& clock) {
    return std::make_shared<AndroidWebInspector>(executor, std::move(device), clock);
}

std::optional<std::string> AndroidWebInspector::knownBrowser(std::string_view package) {
    static const std::map<std::string_view, std::string_view> known{{"com.android.chrome", "Chrome"},
                                                                    {"com.chrome.beta", "Chrome Beta"},
                                                                    {"com.chrome.dev", "Chrome Dev"},
                                                                    {"com.chrome.canary", "Chrome Canary"},
                                                                    {"org.chromium.chrome", "Chromium"}};
    const auto found = known.find(package);
    return found == known.end() ? std::nullopt : std::optional<std::string>(found->second);
}

asio::awaitable<std::vector<ControlWebPage>> AndroidWebInspector::pages(Clock::Duration maxAge) {
    return run(pagesOnStrand(maxAge));
}

asio::awaitable<ControlWebPage> AndroidWebInspector::resolve(std::optional<std::string> pageID) {
    return run(resolveOnStrand(std::move(pageID)));
}

asio::awaitable<AndroidWebInspector::Attachment> AndroidWebInspector::attachment(ControlWebPage page) {
    return run(attachmentOnStrand(std::move(page)));
}

asio::awaitable<void> AndroidWebInspector::close() {
    return run(closeOnStrand());
}

asio::awaitable<std::vector<ControlWebPage>> AndroidWebInspector::pagesOnStrand(Clock::Duration maxAge) {
    const auto self = shared_from_this();
    if (cached_ && clock_.now() - cached_->at < maxAge) {
        co_return cached_->pages;
    }
    if (closed_) {
        throw ControlError::unavailable(std::string(endedText));
    }
    if (!swept_) {
        swept_ = true;
        co_await sweepLeftovers();
    }
    const auto table = co_await device_.shell("grep -a _devtools_remote /proc/net/unix 2>/dev/null || true");
    const auto sockets = DevToolsSocket::parse(table);
    std::set<std::string> found;
    for (const auto& socket : sockets) {
        found.insert(socket.name);
    }
    std::vector<std::string> gone;
    for (const auto& [name, task] : forwards_) {
        if (!found.contains(name)) {
            gone.push_back(name);
        }
    }
    for (const auto& name : gone) {
        co_await removeForward(name);
    }

    std::string pids;
    for (const auto& socket : sockets) {
        if (const auto pid = socket.pid()) {
            pids += (pids.empty() ? "" : ",") + std::to_string(*pid);
        }
    }
    std::map<long long, std::string> processes;
    if (!pids.empty()) {
        try {
            processes = DevToolsSocket::parseProcesses(co_await device_.shell("ps -o PID,NAME -p " + pids));
        } catch (...) {
            // Browser names then come from packages or socket names.
        }
    }

    std::vector<ControlWebPage> result;
    for (const auto& socket : sockets) {
        std::optional<std::uint16_t> forwarded;
        try {
            forwarded = co_await port(socket.name);
        } catch (...) { }
        if (!forwarded) {
            continue;
        }
        std::optional<std::string> list;
        try {
            list = co_await device_.get(*forwarded, "/json/list");
        } catch (...) { }
        if (!list) {
            co_await removeForward(socket.name);
            continue;
        }
        const auto targets = DevToolsTarget::parse(*list);
        if (targets.empty()) {
            continue;
        }
        const auto socketVersion = co_await version(socket.name, *forwarded);
        std::string browser = socket.fallbackBrowser();
        const auto pid = socket.pid();
        if (pid && processes.contains(*pid)) {
            browser = processes.at(*pid);
        } else if (socketVersion.package) {
            browser = knownBrowser(*socketVersion.package).value_or(*socketVersion.package);
        }
        std::vector<ControlWebPage> records;
        for (const auto& target : targets) {
            records.push_back(ControlWebPage{DevToolsPageID{socket.name, target.id}.text(), target.title,
                                             target.url, browser, socket.isWebView() ? "webview" : "page",
                                             socketVersion.engine,
                                             target.isEmpty ? std::optional(false) : target.visible});
        }
        if (socket.isWebView()) {
            std::stable_partition(records.begin(), records.end(),
                                  [](const ControlWebPage& page) { return page.visible != false; });
        }
        result.insert(result.end(), records.begin(), records.end());
    }
    if (!closed_) {
        // A list read across close() is answered but not kept: later reads find the session ended.
        cached_ = Cached{result, clock_.now()};
    }
    std::vector<std::string> stale;
    for (const auto& entry : attached_) {
        const std::string& id = entry.first;
        if (std::none_of(result.begin(), result.end(),
                         [&id](const ControlWebPage& page) { return page.id == id; })) {
            stale.push_back(id);
        }
    }
    for (const auto& id : stale) {
        co_await detach(id);
    }
    co_return result;
}

asio::awaitable<ControlWebPage> AndroidWebInspector::resolveOnStrand(std::optional<std::string> pageID) {
    const auto self = shared_from_this();
    if (!pageID) {
        const auto listed = co_await pagesOnStrand(1s);
        if (listed.empty()) {
            throw ControlError::notFound(
                "No page is open in a mobile browser on this device. Open one with device_web_open.");
        }
        co_return listed.front();
    }
    for (const auto age : {Clock::Duration(5s), Clock::Duration(0s)}) {
        const auto listed = co_await pagesOnStrand(age);
        for (const auto& page : listed) {
            if (page.id == *pageID) {
                co_return page;
            }
        }
    }
    throw ControlError::notFound("No open page has that pageId. Read device_web_pages again.");
}

asio::awaitable<AndroidWebInspector::Attachment>
AndroidWebInspector::attachmentOnStrand(ControlWebPage page) {
    const auto self = shared_from_this();
    const std::string id = page.id;
    if (const auto found = attached_.find(id); found != attached_.end()) {
        if (!found->second.connection->isClosed()) {
            touch(id);
            co_return found->second;
        }
        attached_.erase(found);
    }
    if (const auto found = attaching_.find(id); found != attaching_.end()) {
        const auto task = found->second;
        const auto outcome = co_await task.value();
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        co_return *outcome.attachment;
    }
    const auto parsed = DevToolsPageID::parse(id);
    if (!parsed) {
        throw ControlError::notFound("That pageId isn't one from device_web_pages.");
    }
    OneShot<Attaching> task;
    attaching_.emplace(id, task);
    std::optional<Attachment> made;
    std::exception_ptr error;
    try {
        made = co_await connect(*parsed);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error && closed_) {
        co_await made->connection->close();
        error = std::make_exception_ptr(ControlError::unavailable(std::string(endedText)));
    }
    if (error) {
        attaching_.erase(id);
        task.settle(Attaching{std::nullopt, error});
        std::rethrow_exception(error);
    }
    attached_.insert_or_assign(id, *made);
    touch(id);
    while (recency_.size() > attachedLimit) {
        co_await detach(recency_.front());
    }
    attaching_.erase(id);
    task.settle(Attaching{made, nullptr});
    co_return *made;
}

asio::awaitable<AndroidWebInspector::Attachment> AndroidWebInspector::connect(DevToolsPageID id) {
    const auto forwarded = co_await port(id.socket);
    auto recorder = std::make_shared<WebPageRecorder>(executor_);
    auto transport = device_.connect(forwarded, id.target);
    auto onEvent = [recorder](std::string method, JSONValue params) -> asio::awaitable<void> {
        if (auto entry = CDPEvents::console(method, params)) {
            co_await recorder->appendConsole(std::move(*entry));
        } else if (auto event = CDPEvents::network(method, params)) {
            co_await recorder->record(std::move(*event));
        }
    };
    auto connection = CDPConnection::make(executor_, std::move(transport), onEvent, clock_);
    connection->start();
    bool answered = true;
    for (const char* domain : {"Runtime.enable", "Log.enable", "Network.enable"}) {
        try {
            co_await connection->call(domain, JSONObject{}, androidWebInspectorDetail::enableLimit);
        } catch (...) {
            answered = false;
        }
        if (!answered) {
            break;
        }
    }
    if (!answered) {
        co_await connection->close();
        throw ControlError::unavailable(androidWebInspectorDetail::noAnswerText);
    }
    co_return Attachment{connection, recorder};
}

asio::awaitable<std::uint16_t> AndroidWebInspector::port(std::string socket) {
    Forwarding forwarding;
    const auto existing = forwards_.find(socket);
    const bool starter = existing == forwards_.end();
    if (starter) {
        forwarding.number = ++forwardsMade_;
        forwards_.emplace(socket, forwarding);
        // Off the inspector's strand: a slow adb must not hold the inspector.
        spawnDetached(executor_, makeForward(socket, forwarding.task), "adb forward of a page inspector");
    } else {
        forwarding = existing->second;
    }
    const auto outcome = co_await forwarding.task.value();
    // Whether the entry is still this forward's: close() or a vanished socket may have taken it out
    // (and removed the forward itself) while it was being made, and a later call may have started
    // another under the same name.
    const auto still = forwards_.find(socket);
    const bool stillOurs = starter && still != forwards_.end() && still->second.number == forwarding.number;
    if (outcome.error) {
        if (stillOurs) {
            // The next caller starts a new forward.
            forwards_.erase(still);
        }
        std::rethrow_exception(outcome.error);
    }
    if (closed_) {
        // Made by a call that started after the inspector closed: nothing would remove it later.
        if (stillOurs) {
            forwards_.erase(still);
            co_await removePort(*outcome.port);
        }
        throw ControlError::unavailable(std::string(endedText));
    }
    co_return *outcome.port;
}

asio::awaitable<void> AndroidWebInspector::makeForward(std::string socket, OneShot<Forward> task) {
    std::vector<std::string> arguments{"forward", "tcp:0", "localabstract:" + socket};
    try {
        const auto output = co_await device_.adb(std::move(arguments));
        long long value = 0;
        const auto trimmed = text::trim(output);
        if (webText::readInteger(trimmed, value) && trimmed.front() != '+' && trimmed.front() != '-' &&
            value > 0 && value <= 65535) {
            // Remembered before anyone uses it: a run that ends without removing it leaves a
            // leftover the next run knows as its own.
            co_await remember(static_cast<std::uint16_t>(value), socket);
            task.settle(Forward{static_cast<std::uint16_t>(value), nullptr});
        } else {
            task.settle(Forward{std::nullopt, std::make_exception_ptr(ControlError::failed(
                                                  androidWebInspectorDetail::noPortText))});
        }
    } catch (...) {
        task.settle(Forward{std::nullopt, std::current_exception()});
    }
}

asio::awaitable<void> AndroidWebInspector::removeForward(std::string socket) {
    const auto found = forwards_.find(socket);
    if (found == forwards_.end()) {
        co_return;
    }
    const auto task = found->second.task;
    forwards_.erase(found);
    versions_.erase(socket);
    std::vector<std::string> pages;
    for (const auto& [id, attachment] : attached_) {
        const auto parsed = DevToolsPageID::parse(id);
        if (parsed && parsed->socket == socket) {
            pages.push_back(id);
        }
    }
    for (const auto& id : pages) {
        co_await detach(id);
    }
    const auto outcome = co_await task.value();
    if (outcome.port) {
        co_await removePort(*outcome.port);
    }
}

asio::awaitable<void> AndroidWebInspector::removePort(std::uint16_t port, std::optional<pid_t> maker) {
    std::vector<std::string> arguments{"forward", "--remove", "tcp:" + std::to_string(port)};
    try {
        co_await device_.adb(std::move(arguments));
    } catch (...) {
        // A forward already gone is what removing wanted; one that stayed is still remembered, so
        // the next run removes it.
        co_return;
    }
    if (InspectorForwards* record = device_.forwards) {
        std::function<bool()> forget = [record, serial = device_.serial, port,
                                        maker = maker.value_or(::getpid())] {
            record->remove(serial, port, maker);
            return true;
        };
        co_await offload(std::move(forget), "forget a page inspector forward");
    }
}

asio::awaitable<void> AndroidWebInspector::remember(std::uint16_t port, std::string socket) {
    if (InspectorForwards* record = device_.forwards) {
        std::function<bool()> keep = [record, serial = device_.serial, port, socket = std::move(socket)] {
            record->add(serial, {::getpid(), port, socket});
            return true;
        };
        co_await offload(std::move(keep), "remember a page inspector forward");
    }
}

asio::awaitable<void> AndroidWebInspector::sweepLeftovers() {
    InspectorForwards* record = device_.forwards;
    if (!record) {
        co_return;
    }
    const std::string serial = device_.serial;
    std::function<std::vector<InspectorForwards::Entry>()> read = [record, serial] {
        return record->leftovers(serial);
    };
    const auto leftovers = co_await offload(std::move(read), "read page inspector forwards");
    if (leftovers.empty()) {
        co_return;
    }
    std::string listing;
    try {
        std::vector<std::string> arguments{"forward", "--list"};
        listing = co_await device_.adb(std::move(arguments));
    } catch (...) {
        co_return; // kept for the next run
    }
    // Only a forward that is still what a gone run of the app made: same port, same socket.
    for (const auto line : webText::lines(listing)) {
        const auto columns = webText::fields(line);
        if (columns.size() != 3 || columns[0] != serial || !columns[1].starts_with("tcp:") ||
            !columns[2].starts_with("localabstract:")) {
            continue;
        }
        long long value = 0;
        if (!webText::readInteger(columns[1].substr(4), value) || value <= 0 || value > 65535) {
            continue;
        }
        const auto socket = columns[2].substr(std::string_view("localabstract:").size());
        const auto ours = std::find_if(leftovers.begin(), leftovers.end(), [&](const auto& entry) {
            return entry.port == value && entry.socket == socket;
        });
        if (ours != leftovers.end()) {
            co_await removePort(ours->port, ours->process);
        }
    }
    // What the listing no longer shows went with the adb server or the device: nothing to remove.
    std::function<bool()> forget = [record, serial, leftovers] {
        for (const auto& entry : leftovers) {
            record->remove(serial, entry.port, entry.process);
        }
        return true;
    };
    co_await offload(std::move(forget), "forget page inspector leftovers");
}

asio::awaitable<DevToolsTarget::Version> AndroidWebInspector::version(std::string socket,
                                                                      std::uint16_t port) {
    if (const auto found = versions_.find(socket); found != versions_.end()) {
        co_return found->second;
    }
    std::optional<std::string> answer;
    try {
        answer = co_await device_.get(port, "/json/version");
    } catch (...) { }
    if (!answer) {
        co_return DevToolsTarget::Version{};
    }
    const auto read = DevToolsTarget::parseVersion(*answer);
    versions_.insert_or_assign(socket, read);
    co_return read;
}

asio::awaitable<void> AndroidWebInspector::detach(std::string pageID) {
    recency_.remove(pageID);
    const auto found = attached_.find(pageID);
    if (found == attached_.end()) {
        co_return;
    }
    const auto connection = found->second.connection;
    attached_.erase(found);
    co_await connection->close();
}

void AndroidWebInspector::touch(const std::string& pageID) {
    recency_.remove(pageID);
    recency_.push_back(pageID);
}

asio::awaitable<void> AndroidWebInspector::closeOnStrand() {
    const auto self = shared_from_this();
    closed_ = true;
    cached_.reset();
    std::vector<std::string> pages;
    for (const auto& [id, attachment] : attached_) {
        pages.push_back(id);
    }
    for (const auto& id : pages) {
        co_await detach(id);
    }
    std::vector<std::string> sockets;
    for (const auto& [name, task] : forwards_) {
        sockets.push_back(name);
    }
    for (const auto& name : sockets) {
        co_await removeForward(name);
    }
}

} // namespace obrisk
