#include "BoundedWait.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Controller/AndroidWebController.h"
#include "Devices/Android/Controller/AndroidWebInspector.h"
#include "Devices/Android/Controller/InspectorForwards.h"
#include "Devices/Stream/ControllerWork.h"
#include "Devices/Web/LoopbackDevTools.h"
#include "HeadlessChromium.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Executors.h"
#include "Runtime/Paths.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <mutex>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::settled;

std::string tableRow(const std::string& name) {
    return "0000000000000000: 00000002 00000000 00010000 0001 01 4242 @" + name + "\n";
}

// A device whose shell and adb answer from the test's script and record what they were asked; its
// page lists and WebSockets go to whatever loopback port the scripted forward names.
struct ScriptedDevice {
    std::mutex mutex;
    std::string sockets; // the grep of /proc/net/unix
    std::string processes = "  PID NAME\n";
    std::map<std::string, std::string> forwardAnswers; // socket name to what "adb forward" prints
    std::string forwardList;
    std::vector<std::string> adbCalls;
    std::map<std::uint16_t, std::string> lists; // scripted /json/list answers by port
    std::atomic<int> gets{0};
    std::optional<OneShot<>> forwardGate; // while set, "adb forward" answers once it is settled
    PrivateFolder data{"inspector"};
    InspectorForwards forwards{data.path() / "forwards"}; // what the app remembers of its forwards

    AndroidWebInspector::Device binding(const Executor& executor) {
        return AndroidWebInspector::Device{
            "emulator-5554",
            [this](std::string line) -> boost::asio::awaitable<std::string> {
                std::lock_guard lock(mutex);
                co_return line.starts_with("grep") ? sockets : processes;
            },
            [this](std::vector<std::string> arguments) -> boost::asio::awaitable<std::string> {
                std::string joined;
                for (const auto& argument : arguments) {
                    joined += (joined.empty() ? "" : " ") + argument;
                }
                std::optional<OneShot<>> gate;
                {
                    std::lock_guard lock(mutex);
                    adbCalls.push_back(joined);
                    if (joined == "forward --list") {
                        co_return forwardList;
                    }
                    if (arguments[0] != "forward" || arguments[1] != "tcp:0") {
                        co_return "";
                    }
                    gate = forwardGate;
                }
                if (gate) {
                    co_await gate->value();
                }
                std::lock_guard lock(mutex);
                co_return forwardAnswers[arguments[2].substr(14)];
            },
            [this, executor](std::uint16_t port, std::string path) -> boost::asio::awaitable<std::string> {
                ++gets;
                std::optional<std::string> scripted;
                {
                    std::lock_guard lock(mutex);
                    if (lists.contains(port) && path == "/json/list") {
                        scripted = lists[port];
                    }
                }
                if (scripted) {
                    co_return *scripted;
                }
                co_return co_await LoopbackDevTools::get(executor, port, path, 3s);
            },
            [executor](std::uint16_t port, std::string target) {
                return LoopbackDevTools::webSocket(executor, port, target);
            },
            &forwards,
        };
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex);
        return adbCalls;
    }
    int count(const std::string& call) {
        const auto all = calls();
        return static_cast<int>(std::count(all.begin(), all.end(), call));
    }
};

class AndroidWebInspectorTest : public ::testing::Test {
protected:
    ExecutorPool pool{2};
    ScriptedDevice device;

    std::shared_ptr<AndroidWebInspector> inspector() {
        return AndroidWebInspector::make(pool.executor(), device.binding(pool.executor()));
    }
    template <class T>
    T await(boost::asio::awaitable<T> operation) {
        return settled(submitTo(pool.executor(), std::move(operation)), "the inspector");
    }
    static std::string failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const ControlError& error) {
            return error.reason();
        }
        return "no error";
    }
};

TEST_F(AndroidWebInspectorTest, ListsSocketsInOrderAndNamesTheirBrowsers) {
    device.sockets = tableRow("webview_devtools_remote_812") + tableRow("chrome_devtools_remote") +
                     tableRow("webview_devtools_remote_900");
    device.processes = "  PID NAME\n  812 com.shop.app\n";
    device.forwardAnswers = {{"chrome_devtools_remote", "7001\n"},
                             {"webview_devtools_remote_812", "7002"},
                             {"webview_devtools_remote_900", "0"}}; // no usable port: left out
    device.lists = {
        {7001, R"([{"id":"T1","type":"page","title":"Shop","url":"https://shop.test/"}])"},
        {7002, R"([{"id":"H","type":"page","description":"{\"attached\":true,\"visible\":false}"},
                  {"id":"V","type":"page","description":"{\"attached\":true}"},
                  {"id":"E","type":"page","description":"{\"attached\":true,\"empty\":true}"}])"},
    };
    auto web = inspector();
    const auto pages = await(web->pages(0s));
    std::vector<std::string> ids;
    for (const auto& page : pages) {
        ids.push_back(page.id + " " + page.browser + " " + page.kind + " " +
                      (page.visible ? (*page.visible ? "shown" : "hidden") : "?"));
    }
    // Chrome's socket has no process: with no version read it is "Chrome"; the web view is named by its
    // process.
    EXPECT_EQ(ids, (std::vector<std::string>{"chrome_devtools_remote/T1 Chrome page ?",
                                             "webview_devtools_remote_812/V com.shop.app webview shown",
                                             "webview_devtools_remote_812/H com.shop.app webview hidden",
                                             "webview_devtools_remote_812/E com.shop.app webview hidden"}));
    EXPECT_EQ(device.count("forward tcp:0 localabstract:chrome_devtools_remote"), 1);
    EXPECT_EQ(device.count("forward --list"), 0) << "no earlier run left anything to look for";
    EXPECT_EQ(device.forwards.entries("emulator-5554"),
              (std::vector<InspectorForwards::Entry>{{::getpid(), 7001, "chrome_devtools_remote"},
                                                     {::getpid(), 7002, "webview_devtools_remote_812"}}))
        << "every forward made is remembered";

    // A lookup by id within 5 s takes the cached list; the list is asked again only when fresh is wanted.
    const int gets = device.gets.load();
    EXPECT_EQ(await(web->resolve(std::string("chrome_devtools_remote/T1"))).title, "Shop");
    EXPECT_EQ(device.gets.load(), gets);
    // The failed forward is tried again at the next read; a forward that went through is reused.
    await(web->pages(0s));
    EXPECT_EQ(device.count("forward tcp:0 localabstract:webview_devtools_remote_900"), 2);
    EXPECT_EQ(device.count("forward tcp:0 localabstract:chrome_devtools_remote"), 1);

    // The web view's app goes: its forward is removed by port; the browser's stays until close.
    device.sockets = tableRow("chrome_devtools_remote");
    await(web->pages(0s));
    EXPECT_EQ(device.count("forward --remove tcp:7002"), 1);
    EXPECT_EQ(failure([&] { await(web->resolve(std::string("webview_devtools_remote_812/V"))); }),
              "No open page has that pageId. Read device_web_pages again.");
    await(web->close());
    EXPECT_EQ(device.count("forward --remove tcp:7001"), 1);
    EXPECT_TRUE(device.forwards.entries("emulator-5554").empty()) << "removed forwards are forgotten";
    EXPECT_EQ(failure([&] { await(web->pages(0s)); }), "This device's session has ended.");
}

// The first list removes what an earlier run of the app left on this device, and nothing else: the
// person's own forward of the same socket, another device's, and one a running app made all stay.
TEST_F(AndroidWebInspectorTest, RemovesOnlyTheForwardsAnEarlierRunLeftAndFindsNoPage) {
    ChildProcess earlier({.executable = "/bin/true"});
    ASSERT_EQ(earlier.exit().wait().status, 0); // an app run that has ended
    const pid_t gone = earlier.pid();
    device.forwards.add("emulator-5554", {gone, 6001, "chrome_devtools_remote"});
    device.forwards.add("emulator-5554", {gone, 6006, "webview_devtools_remote_9"}); // went with adb
    device.forwards.add("emulator-5554", {::getppid(), 6005, "webview_devtools_remote_4"});
    device.forwards.add("R58N123", {gone, 6003, "webview_devtools_remote_4"});
    device.forwardList = "emulator-5554 tcp:6001 localabstract:chrome_devtools_remote\n"
                         "emulator-5554 tcp:6004 localabstract:chrome_devtools_remote\n"
                         "emulator-5554 tcp:6005 localabstract:webview_devtools_remote_4\n"
                         "emulator-5554 tcp:6002 localabstract:obrisk_agent\n"
                         "R58N123 tcp:6003 localabstract:webview_devtools_remote_4\n";
    auto web = inspector();
    EXPECT_TRUE(await(web->pages(0s)).empty());
    EXPECT_EQ(device.calls(), (std::vector<std::string>{"forward --list", "forward --remove tcp:6001"}));
    EXPECT_EQ(device.forwards.entries("emulator-5554"),
              (std::vector<InspectorForwards::Entry>{{::getppid(), 6005, "webview_devtools_remote_4"}}));
    EXPECT_EQ(device.forwards.entries("R58N123").size(), 1u) << "another device's record is its own";
    await(web->pages(0s));
    EXPECT_EQ(device.count("forward --list"), 1) << "once a run";
    EXPECT_EQ(failure([&] { await(web->resolve(std::nullopt)); }),
              "No page is open in a mobile browser on this device. Open one with device_web_open.");
    EXPECT_EQ(failure([&] { await(web->attachment(ControlWebPage{.id = "no-slash"})); }),
              "That pageId isn't one from device_web_pages.");
}

// A forward still being made when the inspector closes is removed once, by the close: the call that
// asked for it finds the session ended and leaves the removal to the close.
TEST_F(AndroidWebInspectorTest, AForwardInFlightAtCloseIsRemovedOnce) {
    device.sockets = tableRow("chrome_devtools_remote");
    device.forwardAnswers = {{"chrome_devtools_remote", "7001"}};
    OneShot<> gate;
    device.forwardGate = gate;
    auto web = inspector();
    auto listing = submitTo(pool.executor(), web->pages(0s));
    ASSERT_TRUE(testing::eventually(
        [&] { return device.count("forward tcp:0 localabstract:chrome_devtools_remote") == 1; }));
    auto closing = submitTo(pool.executor(), web->close());
    gate.settle();
    settled(std::move(closing), "the close");
    EXPECT_TRUE(settled(std::move(listing), "the page list").empty());
    EXPECT_EQ(device.count("forward --remove tcp:7001"), 1);
    // The list read across the close is not kept: the next read finds the session ended.
    EXPECT_EQ(failure([&] { await(web->pages(1h)); }), "This device's session has ended.");

    // An attachment asked for after the close makes no forward that outlives it.
    {
        std::lock_guard lock(device.mutex);
        device.forwardGate.reset();
    }
    EXPECT_EQ(failure([&] { await(web->attachment(ControlWebPage{.id = "chrome_devtools_remote/T1"})); }),
              "This device's session has ended.");
    EXPECT_EQ(device.count("forward --remove tcp:7001"), 2);
}

class AndroidWebLiveTest : public AndroidWebInspectorTest {
protected:
    static void SetUpTestSuite() {
        if (testing::HeadlessChromium::available()) {
            browser = new testing::HeadlessChromium();
        }
    }
    static void TearDownTestSuite() {
        delete browser;
        browser = nullptr;
    }
    void SetUp() override {
        if (!browser || browser->port() == 0) {
            GTEST_SKIP() << "no Chromium here";
        }
        ASSERT_FALSE(browser->firstPage().empty()) << "the browser's first page never answered";
        // The browser's DevTools server stands where adb's forward of Chrome's socket would lead.
        device.sockets = tableRow("chrome_devtools_remote");
        device.forwardAnswers["chrome_devtools_remote"] = std::to_string(browser->port());
    }
    static inline testing::HeadlessChromium* browser = nullptr;
};

TEST_F(AndroidWebLiveTest, ToolsReadConsoleEvaluateAndCaptureAPage) {
    ControllerWork work;
    std::vector<std::string> lines;
    auto shell = [&lines](std::string line, Clock::Duration) -> boost::asio::awaitable<std::string> {
        lines.push_back(line);
        co_return "Starting: Intent { act=android.intent.action.VIEW }\n";
    };
    auto web = inspector();
    AndroidWebController tools(work, shell, web);
    EXPECT_EQ(AndroidWebController::supportedTools().size(), 6U);
    await(tools.open("https://shop.test/a?b='c'"));
    ASSERT_EQ(lines.size(), 1U); // no "Error" line: no fallback
    EXPECT_EQ(lines[0], "am start -a android.intent.action.VIEW -d 'https://shop.test/a?b='\\''c'\\''' -p "
                        "com.android.chrome");

    auto pages = await(tools.pages());
    std::string listed;
    for (const auto& page : pages) {
        listed += page.id + " " + page.url + "\n";
    }
    SCOPED_TRACE(listed);
    // The browser's own first tab; other targets it lists may be its internal pages.
    std::erase_if(pages, [](const ControlWebPage& page) { return page.url != "about:blank"; });
    ASSERT_FALSE(pages.empty());
    const auto id = pages.front().id;
    EXPECT_TRUE(id.starts_with("chrome_devtools_remote/"));
    EXPECT_TRUE(pages.front().engine && pages.front().engine->starts_with("Chrome/"));

    const auto before = await(tools.console(id, std::nullopt, 100));
    await(tools.evaluate(id, "console.log('one'); console.error('two')", 5s));
    ASSERT_TRUE(testing::eventually(
        [&] { return await(tools.console(id, before.cursor, 100)).entries.size() >= 2; }));
    const auto read = await(tools.console(id, before.cursor, 1));
    ASSERT_EQ(read.entries.size(), 1U);
    EXPECT_EQ(read.entries[0].text, "one");
    EXPECT_TRUE(read.more);
    EXPECT_TRUE(read.held.empty());

    EXPECT_EQ(await(tools.evaluate(id, "Math.sqrt(-1)", 5s)), (ControlWebValue{"number", "NaN"}));
    EXPECT_EQ(await(tools.evaluate(id, "undefined", 5s)), (ControlWebValue{"undefined", JSONValue()}));
    EXPECT_EQ(failure([&] { await(tools.evaluate(id, "new Promise(() => {})", 100ms)); }),
              "The page didn't answer Runtime.evaluate in time.");
    // A cancelled call stops waiting for the page's answer at once, not at the command's time-out.
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW(await(tools.evaluate(id, "new Promise(() => {})", 60s, CallContext(cancelled.get_token()))),
                 Cancelled);

    const auto shot = await(tools.screenshot(id, ControlImageFormat::jpeg, 320, 0.5, false));
    EXPECT_EQ(shot.format, ControlImageFormat::jpeg);
    EXPECT_LE(std::max(shot.width, shot.height), 320);
    EXPECT_EQ(shot.data.substr(0, 2), "\xFF\xD8");
    const auto full = await(tools.screenshot(id, ControlImageFormat::png, std::nullopt, 0.5, true));
    EXPECT_GT(full.width, 0);

    // The connection closed under the page is made again at next use, with a fresh journal whose
    // numbers lie above the old cursor: the reader gets the new journal from its start (Chromium
    // replays the page's console), none reported missed.
    const auto attached = await(web->attachment(pages.front()));
    await(attached.connection->close());
    const auto again = await(tools.console(id, read.cursor, 100));
    EXPECT_NE(await(web->attachment(pages.front())).recorder, attached.recorder);
    EXPECT_EQ(again.missed, 0);
    for (const auto& entry : again.entries) {
        EXPECT_GT(entry.sequence, read.cursor);
    }

    await(web->close());
    EXPECT_EQ(failure([&] { await(tools.pages()); }), "This device's session has ended.");
}

// The "am start" line puts the address into the device shell as one word, whatever it holds.
TEST(AndroidWebOpenLineTest, AddressReachesTheShellAsOneUnchangedArgument) {
    for (const std::string url : {"https://a.test/?q='x'", "https://a.test/;reboot",
                                  "https://a.test/$(reboot)", "https://a.test/`id` \"q\" \\ &x=1|y"}) {
        // A stand-in `am` prints its arguments one per line.
        const std::string script = "am() { printf '%s\\n' \"$@\"; }; " + AndroidWebController::openLine(url);
        const auto result = testing::runChild("/bin/sh", {"-c", script});
        EXPECT_EQ(result.out,
                  "start\n-a\nandroid.intent.action.VIEW\n-d\n" + url + "\n-p\ncom.android.chrome\n")
            << url;
    }
}

} // namespace
} // namespace obrisk
