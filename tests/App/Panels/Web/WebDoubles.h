/*
 * Stands in for both things the web tool talks to: the device that answers web calls and the
 * source that says which device is selected and live. A test queues answers on ScriptedWeb, and
 * each console or network call is first recorded, then takes the oldest answer, waits at its gate
 * if it is held, and ends in a value or a thrown error. ScriptedWebSource owns such a controller
 * and hands it out while live. Its fields can be written directly, but only show() tells the
 * watchers, so a change that must be noticed goes through it.
 */
#pragma once

// The web tool's world for tests: a device controller in the web role whose pages, console reads
// and request reads a test scripts (each answer may be held until the test lets it go), and the
// model's side (device id, liveness, stage visibility, the pane store) as plain fields.

#include "App/Panels/Web/WebToolSource.h"
#include "App/Panes/PaneStore.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceWebController.h"
#include "Runtime/OneShot.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace obrisk::webtest {

inline ControlWebPage page(std::string id, std::string title = "", std::string url = "https://shop.test/",
                           std::string kind = "page") {
    return ControlWebPage{.id = std::move(id),
                          .title = std::move(title),
                          .url = std::move(url),
                          .browser = "Chrome",
                          .kind = std::move(kind),
                          .engine = "Chrome/124.0"};
}

// Leaves the source and its line number unset; a test that needs them fills them in on the result.
inline ControlWebConsoleEntry line(std::int64_t sequence, std::string text,
                                   ControlWebLevel level = ControlWebLevel::info) {
    return ControlWebConsoleEntry{.sequence = sequence, .level = level, .text = std::move(text)};
}

inline std::vector<ControlWebConsoleEntry> lines(std::int64_t first, std::int64_t last) {
    std::vector<ControlWebConsoleEntry> made;
    for (std::int64_t at = first; at <= last; ++at) {
        made.push_back(line(at, "line " + std::to_string(at)));
    }
    return made;
}

// One scripted answer: a value or a failure, held until released when asked.
template <class Value>
struct Answer {
    std::variant<Value, ControlError> outcome;
    bool held = false;
    // Awaited only when held is true, so an answer that is not held needs no release.
    OneShot<> gate;
};

// A call the tool made: the page, the cursor and the limit.
struct WebCall {
    std::optional<std::string> page;
    std::optional<std::int64_t> after;
    std::int64_t limit = 0;
};

// Calls that find no queued answer still succeed, so a test scripts just the reads it cares about
// and polling may go on around them.
class ScriptedWeb final : public DeviceWebController {
public:
    using ConsoleRead = ControlWebRead<ControlWebConsoleEntry>;
    using NetworkRead = ControlWebRead<ControlWebRequest>;

    // Evaluating and taking screenshots are left out of the set, in keeping with the two methods
    // below that throw.
    std::set<std::string, std::less<>> tools{"device_web_pages", "device_web_open", "device_web_console",
                                             "device_web_network"};
    std::vector<ControlWebPage> listed; // every page list answers this, unless failing
    // Stays in force until a test clears it: every page list throws a copy.
    std::optional<ControlError> pagesFailure;
    std::deque<std::shared_ptr<Answer<ConsoleRead>>> consoleAnswers; // none left: an empty read at the cursor
    // None left: what the last answer held, as a page's journal keeps its requests.
    std::deque<std::shared_ptr<Answer<NetworkRead>>> networkAnswers;
    // Replaced only when a scripted answer succeeds; a failed read leaves the earlier requests in
    // place.
    std::vector<ControlWebRequest> lastHeld;
    int pageLists = 0;
    std::vector<WebCall> consoleCalls;
    std::vector<WebCall> networkCalls;

    // The queue and the caller share one answer, so a test can keep the result and open its gate
    // after the tool has already taken it from the queue.
    std::shared_ptr<Answer<ConsoleRead>> answerConsole(std::vector<ControlWebConsoleEntry> entries,
                                                       std::int64_t cursor, bool held = false) {
        auto answer = std::make_shared<Answer<ConsoleRead>>(
            Answer<ConsoleRead>{ConsoleRead{.entries = std::move(entries), .cursor = cursor}, held, {}});
        consoleAnswers.push_back(answer);
        return answer;
    }
    void failConsole(ControlError error) {
        // Only the outcome is given, so held keeps its default and the failure comes at once.
        consoleAnswers.push_back(
            std::make_shared<Answer<ConsoleRead>>(Answer<ConsoleRead>{std::move(error)}));
    }
    std::shared_ptr<Answer<NetworkRead>> answerNetwork(std::vector<ControlWebRequest> held,
                                                       bool hold = false) {
        auto answer = std::make_shared<Answer<NetworkRead>>(
            Answer<NetworkRead>{NetworkRead{.held = std::move(held)}, hold, {}});
        networkAnswers.push_back(answer);
        return answer;
    }
    void failNetwork(ControlError error) {
        networkAnswers.push_back(
            std::make_shared<Answer<NetworkRead>>(Answer<NetworkRead>{std::move(error)}));
    }

    ControlDeviceKind kind() const override { return ControlDeviceKind::emulator; }
    std::set<std::string, std::less<>> supportedWebTools() const override { return tools; }
    boost::asio::awaitable<std::vector<ControlWebPage>> webPages(CallContext) override {
        // Counted before the failure check, so failed lists count as probes too.
        ++pageLists;
        if (pagesFailure) {
            throw *pagesFailure;
        }
        co_return listed;
    }
    boost::asio::awaitable<void> webOpen(std::string, CallContext) override { co_return; }
    boost::asio::awaitable<ConsoleRead> webConsole(std::optional<std::string> page,
                                                   std::optional<std::int64_t> after, std::int64_t limit,
                                                   CallContext) override {
        consoleCalls.push_back({page, after, limit});
        if (consoleAnswers.empty()) {
            // Echoing the cursor means "nothing new": a read after 7 answers 7, and a first read
            // without a cursor answers 0.
            co_return ConsoleRead{.cursor = after.value_or(0)};
        }
        // The answer leaves the queue before any waiting starts, so a second call made while the
        // first is held gets the next answer and not the same one.
        co_return co_await settle(take(consoleAnswers));
    }
    boost::asio::awaitable<NetworkRead> webNetwork(std::optional<std::string> page,
                                                   std::optional<std::int64_t> after, std::int64_t limit,
                                                   CallContext) override {
        networkCalls.push_back({page, after, limit});
        if (networkAnswers.empty()) {
            co_return NetworkRead{.held = lastHeld};
        }
        // A scripted failure throws here, before lastHeld is touched.
        NetworkRead read = co_await settle(take(networkAnswers));
        lastHeld = read.held;
        co_return read;
    }
    boost::asio::awaitable<ControlWebValue> webEvaluate(std::optional<std::string>, std::string,
                                                        Clock::Duration, CallContext) override {
        // With no co_ keyword in its body this is a plain function, so the error is thrown by the
        // call itself and not when the result is awaited.
        throw ControlError::unsupported("not scripted");
    }
    boost::asio::awaitable<ControlImage> webScreenshot(std::optional<std::string>, ControlImageFormat,
                                                       std::optional<std::int64_t>, double, bool,
                                                       CallContext) override {
        throw ControlError::unsupported("not scripted");
    }

private:
    // The queue must not be empty, which both callers check first.
    template <class Value>
    static std::shared_ptr<Answer<Value>> take(std::deque<std::shared_ptr<Answer<Value>>>& answers) {
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Takes the pointer by value, so the coroutine's own frame keeps the answer alive while it
    // waits, even if the test has dropped its copy.
    template <class Value>
    static boost::asio::awaitable<Value> settle(std::shared_ptr<Answer<Value>> answer) {
        if (answer->held) {
            co_await answer->gate.value();
        }
        if (auto* failure = std::get_if<ControlError>(&answer->outcome)) {
            throw *failure;
        }
        co_return std::get<Value>(answer->outcome);
    }
};

// A controller without the web role.
struct PlainController final : DeviceController {
    ControlDeviceKind kind() const override { return ControlDeviceKind::iPhone; }
};

struct ScriptedWebSource final : WebToolSource {
    std::optional<std::string> id = "emulator-5554";
    bool live = true;
    std::int64_t generation = 1;
    bool stageVisible = true;
    std::shared_ptr<DeviceController> controller = std::make_shared<ScriptedWeb>();
    // Mutable because panes() is const yet hands out a store that can be written to.
    mutable PaneStore store;
    Observable<std::uint64_t> changes{0};

    // Throws std::bad_cast if a test has put a controller of another type in place.
    ScriptedWeb& web() const { return dynamic_cast<ScriptedWeb&>(*controller); }
    // Shows another device, or the same one again after a reconnect, and tells the watchers.
    void show(std::optional<std::string> next, bool isLive = true) {
        id = std::move(next);
        live = isLive;
        // Grows on every call, so even the same id gets a new live key. The fields are all written
        // before the change is announced, so watchers read the new state.
        ++generation;
        changes.set(changes.get() + 1);
    }

    std::optional<std::string> selectedID() const override { return id; }
    std::optional<std::string> liveKey() const override {
        // A key needs both a live device and an id; without either there is nothing to poll.
        if (!live || !id) {
            return std::nullopt;
        }
        return *id + "#" + std::to_string(generation);
    }
    bool isStageVisible() const override { return stageVisible; }
    std::shared_ptr<DeviceController> selectedController() const override {
        // Depends on live alone, so a live source without an id still returns its controller,
        // though it has no key.
        return live ? controller : nullptr;
    }
    PaneStore& panes() const override { return store; }
    Subscription observe(std::function<void()> changed) override {
        return changes.observe([changed = std::move(changed)](std::uint64_t) { changed(); });
    }
};

} // namespace obrisk::webtest
