// The loopback GET, the WebSocket and the protocol connection against a real headless Chromium.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Web/CDPConnection.h"
#include "Devices/Web/CDPEvents.h"
#include "Devices/Web/DevToolsTarget.h"
#include "Devices/Web/LoopbackDevTools.h"
#include "Devices/Web/LoopbackHTTPAnswer.h"
#include "HeadlessChromium.h"
#include "Runtime/Executors.h"
#include "Runtime/Text.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <mutex>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::settled;

class LiveChromiumTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (testing::HeadlessChromium::available()) {
            browser_ = new testing::HeadlessChromium();
        }
    }
    static void TearDownTestSuite() {
        delete browser_;
        browser_ = nullptr;
    }
    void SetUp() override {
        if (!browser_ || browser_->port() == 0) {
            GTEST_SKIP() << "no Chromium here";
        }
    }

    std::string get(std::string path) {
        return settled(
            submitTo(pool_.executor(), LoopbackDevTools::get(pool_.executor(), browser_->port(), path, 10s)),
            "the GET");
    }

    // A page of its own: a new tab, closed again when the test ends.
    std::shared_ptr<CDPConnection> openPage(const std::string& url) {
        const auto created = JSONValue::parse(putNewTab(url));
        const std::string id = *(*created["id"]).asString();
        tabs_.push_back(id);
        auto onEvent = [this](std::string method, JSONValue params) -> boost::asio::awaitable<void> {
            if (auto entry = CDPEvents::console(method, params)) {
                std::lock_guard lock(mutex_);
                console_.push_back(entry->text);
            }
            co_return;
        };
        auto page = CDPConnection::make(
            pool_.executor(), LoopbackDevTools::webSocket(pool_.executor(), browser_->port(), id), onEvent);
        page->start();
        return page;
    }

    JSONValue call(const std::shared_ptr<CDPConnection>& page, std::string method, JSONValue params,
                   Clock::Duration timeout = 15s) {
        return settled(submitTo(pool_.executor(), page->call(std::move(method), std::move(params), timeout)),
                       "the call");
    }

    std::vector<std::string> console() {
        std::lock_guard lock(mutex_);
        return console_;
    }

    void TearDown() override {
        for (const auto& id : tabs_) {
            try {
                get("/json/close/" + id);
            } catch (...) { }
        }
    }

    ExecutorPool pool_{2};
    static inline testing::HeadlessChromium* browser_ = nullptr;

private:
    // /json/new takes PUT; the product only reads, so the test opens its tabs with a raw request.
    std::string putNewTab(const std::string& url) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::address_v4::loopback(), browser_->port()});
        const std::string request =
            "PUT /json/new?" + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        boost::asio::write(socket, boost::asio::buffer(request));
        std::string answer;
        boost::system::error_code error;
        std::array<char, 4096> chunk{};
        while (true) {
            const auto size = socket.read_some(boost::asio::buffer(chunk), error);
            answer.append(chunk.data(), size);
            const auto parsed = LoopbackHTTPAnswer::parse(answer, static_cast<bool>(error));
            if (parsed.state != LoopbackHTTPAnswer::State::incomplete) {
                return parsed.body;
            }
        }
    }

    std::vector<std::string> tabs_;
    std::mutex mutex_;
    std::vector<std::string> console_;
};

TEST_F(LiveChromiumTest, ListsPagesAndTheBrowserVersion) {
    auto page = openPage("about:blank#listed");
    const auto targets = DevToolsTarget::parse(get("/json/list"));
    EXPECT_TRUE(std::any_of(targets.begin(), targets.end(),
                            [](const DevToolsTarget& target) { return target.url == "about:blank#listed"; }));
    EXPECT_TRUE(std::all_of(targets.begin(), targets.end(),
                            [](const DevToolsTarget& t) { return t.type == "page"; }));
    const auto version = DevToolsTarget::parseVersion(get("/json/version"));
    ASSERT_TRUE(version.engine);
    EXPECT_TRUE(version.engine->starts_with("Chrome/")) << *version.engine;
    try {
        get("/json/nothing-here");
        ADD_FAILURE() << "a 404 answered";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(),
                  "The page inspector on port " + std::to_string(browser_->port()) + " didn't answer.");
    }
    settled(submitTo(pool_.executor(), page->close()), "close");
}

TEST_F(LiveChromiumTest, ConsoleEvaluationAndScreenshot) {
    auto page = openPage("about:blank");
    call(page, "Runtime.enable", JSONObject{});
    call(page, "Log.enable", JSONObject{});

    const auto evaluate = [&](std::string expression, Clock::Duration timeout = 10s) {
        return CDPEvents::evaluation(call(page, "Runtime.evaluate",
                                          JSONObject{{"expression", std::move(expression)},
                                                     {"returnByValue", true},
                                                     {"awaitPromise", true},
                                                     {"timeout", 5000}},
                                          timeout));
    };
    evaluate("console.log('hello', 3, {a: 1}); console.warn('careful')");
    EXPECT_TRUE(eventually([&] { return console().size() >= 2; }));
    EXPECT_EQ(console(), (std::vector<std::string>{"hello 3 {a: 1}", "careful"}));

    EXPECT_EQ(evaluate("6 * 7"), (ControlWebValue{"number", 42}));
    EXPECT_EQ(evaluate("0 / 0"), (ControlWebValue{"number", "NaN"}));
    EXPECT_EQ(evaluate("({a: [1, 'x']})"), (ControlWebValue{"object", JSONValue::parse(R"({"a":[1,"x"]})")}));
    EXPECT_EQ(evaluate("null"), (ControlWebValue{"null", JSONValue()}));
    try {
        evaluate("throw new TypeError('nope')");
        ADD_FAILURE() << "no error";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "The page threw: Uncaught TypeError: nope");
    }
    try {
        evaluate("new Promise(() => {})", 1500ms);
        ADD_FAILURE() << "no time-out";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::timedOut);
        EXPECT_EQ(error.reason(), "The page didn't answer Runtime.evaluate in time.");
    }
    // The connection still serves after a command that timed out.
    EXPECT_EQ(evaluate("'still here'"), (ControlWebValue{"string", "still here"}));

    const auto shot = call(page, "Page.captureScreenshot", JSONObject{{"format", "png"}});
    const auto png = text::fromBase64(*(*shot["data"]).asString());
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 8U);
    EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
    const auto clip = CDPEvents::fullPageClip(call(page, "Page.getLayoutMetrics", JSONObject{}));
    EXPECT_TRUE(clip);
    settled(submitTo(pool_.executor(), page->close()), "close");
    EXPECT_TRUE(page->isClosed());
}

TEST_F(LiveChromiumTest, ABrowserClosingThePageEndsTheConnection) {
    auto page = openPage("about:blank#closing");
    call(page, "Runtime.enable", JSONObject{});
    std::string id;
    for (const auto& target : DevToolsTarget::parse(get("/json/list"))) {
        id = target.url == "about:blank#closing" ? target.id : id;
    }
    ASSERT_FALSE(id.empty());
    get("/json/close/" + id);
    EXPECT_TRUE(eventually([&] { return page->isClosed(); }));
    try {
        call(page, "Runtime.evaluate", JSONObject{{"expression", "1"}});
        ADD_FAILURE() << "no error";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "The page's inspector connection has closed.");
    }
}

TEST(LoopbackDevToolsTest, RefusedPortFailsAtOnceAndBadTargetsNeverConnect) {
    ExecutorPool pool(1);
    std::uint16_t port = 0;
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
        port = acceptor.local_endpoint().port();
    }
    // A time-out of an hour: only the refusal can end this.
    try {
        settled(submitTo(pool.executor(), LoopbackDevTools::get(pool.executor(), port, "/json/list", 1h)),
                "the GET");
        ADD_FAILURE() << "no error";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::unavailable);
        EXPECT_EQ(error.reason(), "The page inspector on port " + std::to_string(port) + " didn't answer.");
    }
    try {
        LoopbackDevTools::webSocket(pool.executor(), port, "../browser/x");
        ADD_FAILURE() << "no error";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "That pageId isn't one from device_web_pages.");
    }
}

} // namespace
} // namespace obrisk
