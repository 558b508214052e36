#include "BoundedWait.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Web/CDPConnection.h"
#include "Runtime/Executors.h"

#include <gtest/gtest.h>

#include <mutex>

namespace obrisk {
namespace {

using testing::eventually;
using testing::settled;

// A carrier whose incoming messages the test delivers, and which keeps what was sent.
class ScriptedTransport final : public CDPTransport {
public:
    boost::asio::awaitable<void> send(std::string message) override {
        std::lock_guard lock(mutex_);
        if (closed_ || failSends_) {
            throw std::runtime_error("carrier gone");
        }
        sent_.push_back(std::move(message));
        co_return;
    }
    boost::asio::awaitable<std::string> receive() override {
        OneShot<std::optional<std::string>> slot;
        {
            std::lock_guard lock(mutex_);
            slot = slotLocked(taken_++);
        }
        auto message = co_await slot.value();
        if (!message) {
            throw std::runtime_error("carrier closed");
        }
        co_return *message;
    }
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (std::size_t at = delivered_; at < std::max(delivered_, taken_) + 1; ++at) {
            slotLocked(at).settle(std::nullopt);
        }
    }
    void deliver(std::string message) {
        std::lock_guard lock(mutex_);
        slotLocked(delivered_++).settle(std::move(message));
    }
    void end() { deliverEnd(); }
    std::vector<std::string> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    void failSends() {
        std::lock_guard lock(mutex_);
        failSends_ = true;
    }

private:
    void deliverEnd() {
        std::lock_guard lock(mutex_);
        slotLocked(delivered_++).settle(std::nullopt);
    }
    OneShot<std::optional<std::string>> slotLocked(std::size_t at) {
        while (slots_.size() <= at) {
            slots_.emplace_back();
        }
        return slots_[at];
    }
    mutable std::mutex mutex_;
    std::vector<OneShot<std::optional<std::string>>> slots_;
    std::size_t taken_ = 0;
    std::size_t delivered_ = 0;
    std::vector<std::string> sent_;
    bool closed_ = false;
    bool failSends_ = false;
};

struct CDPConnectionTest : ::testing::Test {
    ExecutorPool pool{2};
    VirtualClock clock;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::mutex eventsMutex;
    std::vector<std::string> events;
    std::shared_ptr<CDPConnection> page;

    void SetUp() override {
        auto onEvent = [this](std::string method, JSONValue params) -> boost::asio::awaitable<void> {
            std::lock_guard lock(eventsMutex);
            events.push_back(method + " " + params.encoded());
            co_return;
        };
        page = CDPConnection::make(pool.executor(), transport, onEvent, clock);
        page->start();
    }
    std::future<JSONValue> call(std::string method, Clock::Duration timeout = std::chrono::seconds(5),
                                CallContext context = {}) {
        return submitTo(pool.executor(),
                        page->call(std::move(method), JSONObject{}, timeout, std::move(context)));
    }
    void waitSent(std::size_t count) {
        ASSERT_TRUE(eventually([&] { return transport->sent().size() >= count; }));
    }
    static std::string failure(std::future<JSONValue>& future) {
        try {
            settled(std::move(future), "the call");
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        } catch (const Cancelled&) {
            return "cancelled";
        }
        return "no error";
    }
};

TEST_F(CDPConnectionTest, AnswersMatchByIdAndEventsArriveInOrder) {
    auto first = call("Runtime.enable");
    waitSent(1);
    auto second = call("Log.enable");
    waitSent(2);
    EXPECT_EQ(transport->sent()[0], R"({"id":1,"method":"Runtime.enable","params":{}})");
    transport->deliver(R"({"method":"Page.loadEventFired"})");
    transport->deliver("not json");
    transport->deliver(R"({"id":"2","method":"Odd.event","params":{"a":1}})"); // text id: an event
    transport->deliver(R"({"id":2,"result":{"ok":true}})");
    transport->deliver(R"({"id":1.0,"method":"Runtime.x"})"); // integral id: an answer, without result
    EXPECT_EQ(settled(std::move(second), "call 2"), JSONValue::parse(R"({"ok":true})"));
    EXPECT_EQ(settled(std::move(first), "call 1"), JSONValue(JSONObject{}));
    std::lock_guard lock(eventsMutex);
    EXPECT_EQ(events, (std::vector<std::string>{"Page.loadEventFired {}", R"(Odd.event {"a":1})"}));
}

TEST_F(CDPConnectionTest, ErrorAnswers) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"message":"Cannot find context"})", "failed: Cannot find context"},
        {R"({"code":-32000})", "failed: The page refused the command."},
        {R"({"message":")" + std::string(301, 'm') + R"("})", "failed: " + std::string(300, 'm') + "\u2026"},
    };
    std::size_t id = 0;
    for (const auto& [error, text] : cases) {
        auto pending = call("Runtime.evaluate");
        waitSent(++id);
        transport->deliver(R"({"id":)" + std::to_string(id) + R"(,"error":)" + error + "}");
        EXPECT_EQ(failure(pending), text);
    }
}

TEST_F(CDPConnectionTest, LateAnswerIsDroppedAfterTheTimeOut) {
    auto late = call("Runtime.evaluate", std::chrono::seconds(7));
    waitSent(1);
    clock.waitForSleepers(1);
    clock.advance(std::chrono::seconds(7));
    EXPECT_EQ(failure(late), "timedOut: The page didn't answer Runtime.evaluate in time.");
    transport->deliver(R"({"id":1,"result":{}})"); // lands nowhere
    auto next = call("Runtime.enable");
    waitSent(2);
    EXPECT_NE(transport->sent()[1].find(R"("id":2)"), std::string::npos); // ids keep counting
    transport->deliver(R"({"id":2,"result":{"n":2}})");
    EXPECT_EQ(settled(std::move(next), "call 2"), JSONValue::parse(R"({"n":2})"));
}

TEST_F(CDPConnectionTest, CarrierEndingFailsEveryWaitingCallAtOnce) {
    auto one = call("A.a", std::chrono::hours(1));
    auto two = call("B.b", std::chrono::hours(1));
    waitSent(2);
    transport->end();
    EXPECT_EQ(failure(one), "unavailable: The page's inspector connection has closed.");
    EXPECT_EQ(failure(two), "unavailable: The page's inspector connection has closed.");
    EXPECT_TRUE(page->isClosed());
    EXPECT_TRUE(transport->closed());
    auto after = call("C.c");
    EXPECT_EQ(failure(after), "unavailable: The page's inspector connection has closed.");
    EXPECT_EQ(transport->sent().size(), 2U);
}

TEST_F(CDPConnectionTest, CloseWithWaitersCancelAndFailedSends) {
    std::stop_source stop;
    auto cancelled = call("A.a", std::chrono::hours(1), CallContext(stop.get_token()));
    waitSent(1); // ids follow the order calls reach the connection
    auto waiting = call("B.b", std::chrono::hours(1));
    waitSent(2);
    stop.request_stop();
    EXPECT_EQ(failure(cancelled), "cancelled");
    transport->deliver(R"({"id":1,"result":{}})"); // the cancelled call's answer is dropped
    settled(submitTo(pool.executor(), page->close()), "close");
    settled(submitTo(pool.executor(), page->close()), "second close");
    EXPECT_EQ(failure(waiting), "unavailable: The page's inspector connection has closed.");
    page->start(); // nothing after close

    auto other = std::make_shared<ScriptedTransport>();
    other->failSends();
    auto onEvent = [](std::string, JSONValue) -> boost::asio::awaitable<void> { co_return; };
    auto unsent = CDPConnection::make(pool.executor(), other, onEvent, clock);
    auto pending = submitTo(pool.executor(), unsent->call("A.a", JSONObject{}, std::chrono::hours(1)));
    EXPECT_EQ(failure(pending), "unavailable: The page's inspector connection has closed.");
    settled(submitTo(pool.executor(), unsent->close()), "close");
}

} // namespace
} // namespace obrisk
