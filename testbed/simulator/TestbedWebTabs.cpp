/*
 * Shows addresses in tabs of a headless browser and reports what happens there through three
 * callbacks: navigated, loaded and console. show() queues an address; a worker thread starts the
 * browser for the first one, makes tabs as needed and sends each navigation. The tabs' events run
 * on a separate pool, where event() calls back directly or starts a coroutine that asks for the
 * title or answers a paused request. shutdown() has to end the worker before it touches the tabs
 * and the browser.
 */
#include "TestbedWebTabs.h"

#include "Devices/Web/CDPConnection.h"
#include "Devices/Web/LoopbackDevTools.h"
#include "Runtime/Actor.h"
#include "Runtime/Executors.h"
#include "Runtime/Text.h"
#include "TestbedChromium.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace obrisk::testbed {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace testbedWebTabsDetail {

// Commands to a tab are answered at once; a tab that does not answer in this time is left be.
constexpr auto commandLimit = 5s;

std::string textAt(const JSONValue& value, std::string_view key) {
    const JSONValue* found = value[key];
    return found && found->asString() ? *found->asString() : std::string();
}

// How the console prints one argument: strings as they are, anything else by its description.
std::string printed(const JSONValue& argument) {
    // The string 'a' prints as a, without quotes. A true that has no description prints through
    // its JSON, and undefined, which has no value at all, by its type name.
    if (const JSONValue* value = argument["value"]; value && value->asString()) {
        return *value->asString();
    }
    for (const char* key : {"description", "unserializableValue"}) {
        if (const JSONValue* text = argument[key]; text && text->asString()) {
            return *text->asString();
        }
    }
    const JSONValue* value = argument["value"];
    return value ? value->encoded() : textAt(argument, "type");
}

// The inspector protocol's level of a console call's type.
std::string levelOfCall(const std::string& type) {
    if (type == "warning" || type == "error" || type == "debug" || type == "info") {
        return type;
    }
    // A failed assertion counts as an error; types without a level of their own, such as dir,
    // table and trace, become log.
    return type == "assert" ? "error" : "log";
}

} // namespace testbedWebTabsDetail

using namespace testbedWebTabsDetail;

// Gives nothing for events that are not console output, which lets event() ignore whatever it does
// not know, and for those that lack the arguments or text a message needs.
std::optional<JSONValue> TestbedWebTabs::wireConsole(std::string_view method, const JSONValue& params) {
    if (method == "Runtime.consoleAPICalled") {
        const JSONValue* arguments = params["args"];
        if (!arguments || !arguments->asArray()) {
            return std::nullopt;
        }
        std::string text;
        for (const auto& argument : *arguments->asArray()) {
            // Arguments are joined with one space: 'Pages' and 3 give "Pages 3".
            text += (text.empty() ? "" : " ") + printed(argument);
        }
        JSONValue message = JSONValue::object({{"source", "console-api"},
                                               {"level", levelOfCall(textAt(params, "type"))},
                                               {"type", "log"},
                                               {"text", text},
                                               {"parameters", *arguments}});
        // A reference into `message`: optional fields are added in place and stay absent when
        // DevTools does not send them.
        JSONObject& fields = *message.asObject();
        const JSONValue* trace = params["stackTrace"];
        const JSONValue* frames = trace ? (*trace)["callFrames"] : nullptr;
        if (frames && frames->asArray() && !frames->asArray()->empty()) {
            const JSONValue& top = frames->asArray()->front();
            fields["url"] = textAt(top, "url");
            // DevTools counts lines and columns from 0; the inspector protocol from 1.
            for (const auto& [from, to] : {std::pair{"lineNumber", "line"}, {"columnNumber", "column"}}) {
                if (const JSONValue* at = top[from]; at && at->asInt()) {
                    fields[to] = *at->asInt() + 1;
                }
            }
        }
        // DevTools times in milliseconds since the epoch; the inspector protocol in seconds.
        if (const JSONValue* at = params["timestamp"]; at && at->asDouble()) {
            fields["timestamp"] = *at->asDouble() / 1000;
        }
        return message;
    }
    // Entries written by the browser itself, such as a failed request, rather than by a script's
    // console call.
    if (method == "Log.entryAdded") {
        const JSONValue* entry = params["entry"];
        const JSONValue* text = entry ? (*entry)["text"] : nullptr;
        if (!text || !text->asString()) {
            return std::nullopt;
        }
        // Only verbose needs another name, debug; the other levels pass unchanged.
        const std::string level = textAt(*entry, "level");
        JSONValue message = JSONValue::object({{"source", textAt(*entry, "source")},
                                               {"level", level == "verbose" ? "debug"
                                                         : level == "info"  ? "info"
                                                                            : level},
                                               {"type", "log"},
                                               {"text", *text}});
        JSONObject& fields = *message.asObject();
        if (const JSONValue* url = (*entry)["url"]; url && url->asString()) {
            fields["url"] = *url;
        }
        if (const JSONValue* line = (*entry)["lineNumber"]; line && line->asInt()) {
            fields["line"] = *line->asInt() + 1;
        }
        if (const JSONValue* at = (*entry)["timestamp"]; at && at->asDouble()) {
            fields["timestamp"] = *at->asDouble() / 1000;
        }
        return message;
    }
    return std::nullopt;
}

// Must be owned by a shared_ptr, since the connection handlers refer to it through
// weak_from_this() and the coroutines keep it alive through shared_from_this().
struct TestbedWebTabs::Impl : std::enable_shared_from_this<Impl> {
    Events events;
    std::map<std::string, std::string> bundled;
    ExecutorPool pool{1};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<int, std::string>> pending; // under `mutex`
    std::thread worker; // started by the first show()

    // The worker's own, and the destructor's once the worker has gone.
    std::optional<TestbedChromium> chromium;
    // Launching is tried once. After a failure, addresses are still taken from the queue but
    // dropped.
    bool failed = false;
    std::map<int, std::shared_ptr<CDPConnection>> tabs;

    Impl(Events given, std::map<std::string, std::string> documents)
        : events(std::move(given)), bundled(std::move(documents)) { }

    // Stops the worker, the tabs and Chromium; the coroutines still holding this state go with the
    // pool, so the last reference is the owner's.
    void shutdown() {
        {
            std::lock_guard lock(mutex);
            // Set under the lock although it is atomic: otherwise it could change between the
            // worker's test and its sleep, and the notification would be lost.
            stopping = true;
        }
        wake.notify_all();
        if (worker.joinable()) {
            worker.join();
        }
        for (auto& [tab, connection] : tabs) {
            try {
                // Closing runs on the pool, so the pool must still be going; the wait is at most 5
                // seconds for each tab.
                submitTo(pool.executor(), connection->close()).wait_for(commandLimit);
            } catch (...) { }
        }
        pool.stop();
        tabs.clear();
        if (chromium) {
            TestbedChromium::end(*chromium);
        }
    }

    void run() {
        for (;;) {
            std::pair<int, std::string> next;
            {
                std::unique_lock lock(mutex);
                // Stopping wins over waiting addresses, which are then not shown.
                wake.wait(lock, [&] { return stopping || !pending.empty(); });
                if (stopping) {
                    return;
                }
                next = std::move(pending.front());
                pending.pop_front();
            }
            // The lock is free from here on, so show() does not wait while the browser starts or a
            // tab navigates.
            if (!chromium && !failed) {
                chromium = TestbedChromium::launch("about:blank", &stopping);
                failed = !chromium;
            }
            if (!chromium) {
                continue;
            }
            auto connection = tab(next.first);
            if (connection) {
                // The answer is not looked at, because the outcome arrives as events. Addresses
                // are taken one by one, so two for the same tab are navigated in the order asked.
                call(connection, "Page.navigate", JSONValue::object({{"url", next.second}}));
            }
        }
    }

    // The answer of one command, or nothing when the tab refused it or did not answer in time.
    std::optional<JSONValue> call(const std::shared_ptr<CDPConnection>& connection, std::string method,
                                  JSONValue params) {
        // Blocks the worker until the pool delivers the answer. Coroutines on the pool await the
        // connection instead, as blocking there would hold up the thread that reads the replies.
        try {
            auto answer = submitTo(pool.executor(),
                                   connection->call(std::move(method), std::move(params), commandLimit));
            return answer.get();
        } catch (...) {
            return std::nullopt;
        }
    }

    // Tab `number`'s connection, made with its tab when it has none yet.
    std::shared_ptr<CDPConnection> tab(int number) {
        // An open tab is used again for the next address; one whose connection has closed is
        // replaced by a new tab.
        if (auto found = tabs.find(number); found != tabs.end() && !found->second->isClosed()) {
            return found->second;
        }
        const auto made = TestbedChromium::request(chromium->port, "PUT", "/json/new?about:blank");
        std::string id;
        try {
            id = made ? textAt(JSONValue::parse(*made), "id") : "";
        } catch (const JSONParseError&) { }
        // No reply, a reply that is not JSON and one without an id all end here. The address is
        // dropped, and the next one for this tab tries again.
        if (id.empty()) {
            return nullptr;
        }
        // The handler needs the very connection it is made for, which exists only once make()
        // returns, so the slot is filled afterwards. It is weak because a connection that owned
        // itself through its handler would not be freed.
        auto slot = std::make_shared<std::weak_ptr<CDPConnection>>();
        std::weak_ptr<Impl> weak = weak_from_this();
        auto connection = CDPConnection::make(
            pool.executor(), LoopbackDevTools::webSocket(pool.executor(), chromium->port, id),
            [weak, slot, number](std::string method, JSONValue params) -> asio::awaitable<void> {
                if (auto self = weak.lock()) {
                    self->event(number, slot->lock(), method, params);
                }
                co_return;
            });
        *slot = connection;
        // Started only after the slot is filled: an event handled earlier would find no
        // connection, and its title or paused request would be passed over.
        connection->start();
        tabs[number] = connection;
        // The device answers every address of its documents' origins, as an app serves its own host.
        std::set<std::string> origins;
        for (const auto& [url, document] : bundled) {
            // Searches for the first slash behind the scheme. For the start document the search
            // begins at 8 and finds it at 23, which keeps scheme and host. Both Notes documents
            // give the same origin, and the set holds it once.
            origins.insert(url.substr(0, url.find('/', url.find("://") + 3)));
        }
        JSONArray patterns;
        for (const auto& origin : origins) {
            patterns.push_back(JSONValue::object({{"urlPattern", origin + "/*"}}));
        }
        // Enabled before the tab is returned and navigated, so the first document's events are not
        // missed and its request is paused instead of going out to the network.
        for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable"}) {
            call(connection, domain, JSONValue::object({}));
        }
        if (!patterns.empty()) {
            call(connection, "Fetch.enable",
                 JSONValue::object({{"patterns", JSONValue(std::move(patterns))}}));
        }
        return connection;
    }

    // One event of tab `number`, on the tab's reader: commands it leads to are sent on their own, for
    // the reader must go on to read their answers.
    void event(int number, const std::shared_ptr<CDPConnection>& connection, const std::string& method,
               const JSONValue& params) {
        if (method == "Page.frameNavigated") {
            const JSONValue* frame = params["frame"];
            // A frame with a parent is embedded in the page; reporting it would replace the page's
            // address and clear its messages.
            if (frame && !(*frame)["parentId"]) {
                // A page that failed to load shows an error document; the address is the one asked.
                const std::string unreachable = textAt(*frame, "unreachableUrl");
                events.navigated(number, unreachable.empty() ? textAt(*frame, "url") : unreachable);
            }
        } else if (method == "Page.domContentEventFired" && connection) {
            spawnDetached(pool.executor(), title(number, connection), "testbed tab title");
        } else if (method == "Fetch.requestPaused" && connection) {
            spawnDetached(pool.executor(), answer(connection, params), "testbed tab document");
        } else if (auto message = wireConsole(method, params)) {
            events.console(number, std::move(*message));
        }
    }

    asio::awaitable<void> title(int number, std::shared_ptr<CDPConnection> connection) {
        // Keeps this state alive across the wait. The connection is taken by value for the same
        // reason: event() may have returned long before the answer comes.
        std::shared_ptr<Impl> self = shared_from_this();
        JSONValue answer = co_await connection->call(
            "Runtime.evaluate",
            JSONValue::object({{"expression", "document.title"}, {"returnByValue", true}}), commandLimit);
        const JSONValue* result = answer["result"];
        // Reported with an empty title too, since the owner takes this call as the sign that the
        // document is loaded.
        events.loaded(number, result ? textAt(*result, "value") : "");
    }

    // A request for one of the device's own addresses is answered with its document, or as not found.
    asio::awaitable<void> answer(std::shared_ptr<CDPConnection> connection, JSONValue paused) {
        std::shared_ptr<Impl> self = shared_from_this();
        const JSONValue* request = paused["request"];
        // The whole address must match, so a known one with a query added is answered with 404.
        // That reply is needed as well, because the browser holds a paused request until it gets
        // one.
        const auto document = bundled.find(request ? textAt(*request, "url") : "");
        const bool found = document != bundled.end();
        co_await connection->call(
            "Fetch.fulfillRequest",
            JSONValue::object({{"requestId", textAt(paused, "requestId")},
                               {"responseCode", found ? 200 : 404},
                               {"responseHeaders",
                                JSONValue::array({JSONValue::object(
                                    {{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}})})},
                               {"body", text::base64(found ? document->second : std::string())}}),
            commandLimit);
    }
};

TestbedWebTabs::TestbedWebTabs(Events events, std::map<std::string, std::string> bundled)
    : impl_(std::make_shared<Impl>(std::move(events), std::move(bundled))) { }

TestbedWebTabs::~TestbedWebTabs() {
    // Waits for the worker and the tabs, so the caller must not hold a lock that the callbacks
    // take.
    impl_->shutdown();
}

void TestbedWebTabs::show(int tab, std::string url) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->worker.joinable()) {
        // A plain pointer is enough, because the destructor joins the thread before the state
        // goes.
        impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
    }
    impl_->pending.emplace_back(tab, std::move(url));
    impl_->wake.notify_all();
}

} // namespace obrisk::testbed
