#pragma once

// The DevTools protocol client of one page: commands with their own time-outs, answered by id, and
// every event handed in arrival order to the handler given at creation.
//
//   auto page = CDPConnection::make(executor, transport, onEvent);
//   page->start();                                                   // the reader starts receiving
//   JSONValue result = co_await page->call("Runtime.evaluate", params, 7s, context);
//   co_await page->close();                                          // every waiting call fails
//
// Ids start at 1 and are never reused. Failures of call(): a closed connection or a command that
// could not be sent, ControlError unavailable "The page's inspector connection has closed."; no
// answer in time, ControlError timedOut "The page didn't answer <method> in time."; an error
// answer, ControlError failed with its message (cut at 300 characters) or "The page refused the
// command."; a cancelled call context, Cancelled. An answer that comes after its call ended is
// dropped. When the carrier fails the connection closes itself, so no call waits for its time-out.
// The handler is awaited: no further message is read until it returns.

#include "Devices/Web/CDPTransport.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"
#include "Runtime/OneShot.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace obrisk {

class CDPConnection : public Actor, public std::enable_shared_from_this<CDPConnection> {
public:
    using EventHandler = std::function<boost::asio::awaitable<void>(std::string method, JSONValue params)>;

    static constexpr std::string_view closedText = "The page's inspector connection has closed.";

    static std::shared_ptr<CDPConnection> make(const Executor& executor,
                                               std::shared_ptr<CDPTransport> transport, EventHandler onEvent,
                                               Clock& clock = Clock::live());

    // Starts the reader; nothing once started or closed.
    void start();
    boost::asio::awaitable<JSONValue> call(std::string method, JSONValue params, Clock::Duration timeout,
                                           CallContext context = {});
    boost::asio::awaitable<void> close();
    bool isClosed() const noexcept { return closed_.load(); }

    CDPConnection(const Executor& executor, std::shared_ptr<CDPTransport> transport, EventHandler onEvent,
                  Clock& clock);

private:
    struct Outcome {
        std::optional<JSONValue> value;
        std::exception_ptr error;
    };

    boost::asio::awaitable<JSONValue> callOnStrand(std::string method, JSONValue params,
                                                   Clock::Duration timeout, CallContext context);
    boost::asio::awaitable<void> sendOnStrand(std::int64_t id, std::string text);
    boost::asio::awaitable<void> answer(std::int64_t id, JSONValue message);
    boost::asio::awaitable<void> closeOnStrand();
    static boost::asio::awaitable<void> read(std::weak_ptr<CDPConnection> weak,
                                             std::shared_ptr<CDPTransport> transport, EventHandler onEvent);

    Executor executor_;
    std::shared_ptr<CDPTransport> transport_;
    EventHandler onEvent_;
    Clock& clock_;
    std::int64_t nextID_ = 0; // on the strand
    std::map<std::int64_t, OneShot<Outcome>> waiting_; // on the strand
    bool started_ = false; // on the strand
    std::atomic<bool> closed_{false};
};

} // namespace obrisk
