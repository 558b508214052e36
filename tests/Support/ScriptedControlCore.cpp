#include "ScriptedControlCore.h"

#include "Runtime/Await.h"

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <unistd.h>

namespace obrisk::testing {

struct Hold::Waiter {
    std::atomic<bool> done{false};
    Resolver<bool> resolve;
    std::unique_ptr<std::stop_callback<std::function<void()>>> onStop;

    void finish(bool released) {
        if (!done.exchange(true)) {
            resolve(released);
        }
    }
};

boost::asio::awaitable<void> Hold::wait(CallContext context) {
    // Named, not a temporary inside co_await: GCC 12 may destroy such a temporary twice.
    std::function<void(Resolver<bool>)> start = [this, stop = context.stopToken()](Resolver<bool> resolve) {
        auto waiter = std::make_shared<Waiter>();
        waiter->resolve = std::move(resolve);
        {
            std::lock_guard lock(mutex_);
            waiters_.push_back(waiter);
        }
        arrived_.notify_all();
        std::weak_ptr<Waiter> weak = waiter;
        waiter->onStop = std::make_unique<std::stop_callback<std::function<void()>>>(stop, [weak] {
            if (auto waiting = weak.lock()) {
                waiting->finish(false);
            }
        });
    };
    auto waiting = awaitCallback<bool>(std::move(start));
    bool released = co_await std::move(waiting);
    if (!released) {
        throw Cancelled();
    }
}

void Hold::release(std::size_t count) {
    std::vector<std::shared_ptr<Waiter>> taken;
    {
        std::lock_guard lock(mutex_);
        while (count > 0 && !waiters_.empty()) {
            auto waiter = waiters_.front();
            waiters_.pop_front();
            if (!waiter->done) {
                taken.push_back(std::move(waiter));
                --count;
            }
        }
    }
    for (auto& waiter : taken) {
        waiter->finish(true);
    }
}

void Hold::waitForWaiters(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] {
        std::size_t waiting = 0;
        for (auto& waiter : waiters_) {
            waiting += waiter->done ? 0 : 1;
        }
        return waiting >= count;
    });
}

void ScriptedControlCore::on(std::string method, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[std::move(method)] = std::move(handler);
}

void ScriptedControlCore::foresee(std::string method, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    foreseen_[std::move(method)] = bytes;
}

std::size_t ScriptedControlCore::foreseenReplyBytes(ControlClientID, std::string_view method,
                                                    const std::optional<JSONValue>&) const {
    std::lock_guard lock(mutex_);
    auto found = foreseen_.find(method);
    return found == foreseen_.end() ? 0 : found->second;
}

std::vector<std::string> ScriptedControlCore::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void ScriptedControlCore::waitForEvent(const std::string& event) {
    std::unique_lock lock(mutex_);
    recorded_.wait(lock, [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
}

void ScriptedControlCore::record(std::string event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    recorded_.notify_all();
}

void ScriptedControlCore::holdAdmissions(Hold& hold) {
    std::lock_guard lock(mutex_);
    admissions_ = &hold;
}

boost::asio::awaitable<ControlClientID> ScriptedControlCore::addClient() {
    Hold* admissions;
    {
        std::lock_guard lock(mutex_);
        admissions = admissions_;
    }
    if (admissions) {
        co_await admissions->wait({});
    }
    ControlClientID client;
    {
        std::lock_guard lock(mutex_);
        client = nextClient_++;
    }
    record("add " + std::to_string(client));
    co_return client;
}

boost::asio::awaitable<void> ScriptedControlCore::removeClient(ControlClientID client) {
    record("remove " + std::to_string(client));
    co_return;
}

boost::asio::awaitable<ControlReply> ScriptedControlCore::handle(ControlClientID client, std::string method,
                                                                 std::optional<JSONValue> params,
                                                                 ControlMeter& meter, CallContext context) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (auto found = handlers_.find(method); found != handlers_.end()) {
            handler = found->second;
        }
    }
    std::string call = std::to_string(client) + " " + method;
    record("call " + call);
    if (!handler) {
        record("failed " + call + " unknownMethod");
        throw ControlInvalid(ControlInvalid::Kind::unknownMethod, method + " is not a tool.");
    }
    std::exception_ptr failure;
    try {
        auto running = handler(client, std::move(params), meter, context);
        ControlReply reply = co_await std::move(running);
        record("done " + call);
        co_return reply;
    } catch (...) {
        failure = std::current_exception();
    }
    JSONValue error = controlErrorJSON(failure);
    record("failed " + call + " " + *(*error["data"])["kind"]->asString());
    std::rethrow_exception(failure);
}

ControlReply helloReply(const std::optional<std::string>& build) {
    JSONObject result{{"protocol", 1}, {"tools", 86}, {"pid", std::int64_t(::getpid())}};
    if (build) {
        result.emplace("build", *build);
    }
    return ControlReply{JSONValue(std::move(result)), {}};
}

} // namespace obrisk::testing
