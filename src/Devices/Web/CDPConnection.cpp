#include "Devices/Web/CDPConnection.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Web/WebText.h"

#include <boost/asio/post.hpp>

#include <stop_token>

namespace obrisk {

namespace asio = boost::asio;

CDPConnection::CDPConnection(const Executor& executor, std::shared_ptr<CDPTransport> transport,
                             EventHandler onEvent, Clock& clock)
    : Actor(executor), executor_(executor), transport_(std::move(transport)), onEvent_(std::move(onEvent)),
      clock_(clock) { }

std::shared_ptr<CDPConnection> CDPConnection::make(const Executor& executor,
                                                   std::shared_ptr<CDPTransport> transport,
                                                   EventHandler onEvent, Clock& clock) {
    return std::make_shared<CDPConnection>(executor, std::move(transport), std::move(onEvent), clock);
}

void CDPConnection::start() {
    asio::post(strand(), [self = shared_from_this()] {
        if (self->started_ || self->closed_.load()) {
            return;
        }
        self->started_ = true;
        spawnDetached(self->executor_, read(self, self->transport_, self->onEvent_), "page inspector reader");
    });
}

asio::awaitable<void> CDPConnection::read(std::weak_ptr<CDPConnection> weak,
                                          std::shared_ptr<CDPTransport> transport, EventHandler onEvent) {
    while (true) {
        std::string text;
        bool received = true;
        try {
            text = co_await transport->receive();
        } catch (...) {
            received = false;
        }
        if (!received) {
            if (const auto connection = weak.lock()) {
                co_await connection->close();
            }
            co_return;
        }
        JSONValue message;
        try {
            message = JSONValue::parse(text);
        } catch (const JSONParseError&) {
            continue;
        }
        const JSONValue* id = message["id"];
        if (id && id->asInt()) {
            if (const auto connection = weak.lock()) {
                co_await connection->run(connection->answer(*id->asInt(), std::move(message)));
            }
            continue;
        }
        const JSONValue* method = message["method"];
        if (method && method->asString()) {
            const JSONValue* params = message["params"];
            co_await onEvent(*method->asString(), params ? *params : JSONValue(JSONObject{}));
        }
    }
}

asio::awaitable<JSONValue> CDPConnection::call(std::string method, JSONValue params, Clock::Duration timeout,
                                               CallContext context) {
    return run(callOnStrand(std::move(method), std::move(params), timeout, std::move(context)));
}

asio::awaitable<JSONValue> CDPConnection::callOnStrand(std::string method, JSONValue params,
                                                       Clock::Duration timeout, CallContext context) {
    const auto self = shared_from_this();
    if (closed_.load()) {
        throw ControlError::unavailable(std::string(closedText));
    }
    const std::int64_t id = ++nextID_;
    const std::string text =
        JSONValue(JSONObject{{"id", id}, {"method", method}, {"params", std::move(params)}}).encoded();
    OneShot<Outcome> outcome;
    waiting_.emplace(id, outcome);
    // Registered before the command goes out, so its answer always finds it.
    spawn(sendOnStrand(id, text), "page inspector command");
    const std::stop_callback cancel(context.stopToken(), [outcome] {
        outcome.settle(Outcome{std::nullopt, std::make_exception_ptr(Cancelled())});
    });
    const auto settled = co_await outcome.value(timeout, clock_);
    if (!settled) {
        outcome.settle(Outcome{std::nullopt, std::make_exception_ptr(ControlError::timedOut(
                                                 "The page didn't answer " + method + " in time."))});
    }
    waiting_.erase(id);
    const Outcome result = *outcome.peek();
    if (result.error) {
        std::rethrow_exception(result.error);
    }
    co_return *result.value;
}

asio::awaitable<void> CDPConnection::sendOnStrand(std::int64_t id, std::string text) {
    const auto self = shared_from_this();
    bool sent = true;
    try {
        co_await transport_->send(std::move(text));
    } catch (...) {
        sent = false;
    }
    if (!sent) {
        if (const auto found = waiting_.find(id); found != waiting_.end()) {
            found->second.settle(Outcome{
                std::nullopt, std::make_exception_ptr(ControlError::unavailable(std::string(closedText)))});
        }
    }
}

asio::awaitable<void> CDPConnection::answer(std::int64_t id, JSONValue message) {
    const auto found = waiting_.find(id);
    if (found == waiting_.end()) {
        co_return;
    }
    const auto outcome = found->second;
    waiting_.erase(found);
    if (const JSONValue* error = message["error"]) {
        const JSONValue* text = (*error)["message"];
        const std::string reason =
            text && text->asString() ? webText::cut(*text->asString(), 300) : "The page refused the command.";
        outcome.settle(Outcome{std::nullopt, std::make_exception_ptr(ControlError::failed(reason))});
        co_return;
    }
    const JSONValue* result = message["result"];
    outcome.settle(Outcome{result ? *result : JSONValue(JSONObject{}), nullptr});
}

asio::awaitable<void> CDPConnection::close() {
    return run(closeOnStrand());
}

asio::awaitable<void> CDPConnection::closeOnStrand() {
    if (closed_.exchange(true)) {
        co_return;
    }
    transport_->close();
    auto taken = std::move(waiting_);
    waiting_.clear();
    for (auto& [id, outcome] : taken) {
        outcome.settle(Outcome{std::nullopt,
                               std::make_exception_ptr(ControlError::unavailable(std::string(closedText)))});
    }
    co_return;
}

} // namespace obrisk
