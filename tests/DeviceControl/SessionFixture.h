#pragma once

// A control session on the virtual clock with a scripted fake controller, driven from the test
// thread through an io_context. Calls run to their end in virtual time: whenever nothing is ready,
// the clock jumps to the next sleeper's deadline.
//
//   class TapTest : public SessionFixture {};
//   TEST_F(TapTest, ...) {
//       device->screens = {screen({button("OK")})};
//       ControlReply reply = call("device_tap", {{"x", 0.5}, {"y", 0.5}});
//       EXPECT_EQ(failure("device_tap", {}), "invalidParams: Give a selector, or x and y from 0 to 1.");
//       auto tree = onSession(session->trees().capture(meter(), false, {}));   // a part, on the strand
//   }
//
// Use a FakeRecoveringController (or any other fake) with makeSession(...).

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Session/ControlSession.h"
#include "FakeDeviceController.h"
#include "ReadyHandlers.h"
#include "Runtime/Clock.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <type_traits>

namespace obrisk::testing {

class SessionFixture : public ::testing::Test {
protected:
    SessionFixture() {
        makeSession(std::make_shared<FakeDeviceController>(ControlDeviceKind::simulator, &clock));
    }

    ~SessionFixture() override {
        endWaitingCoroutines(io);
        session.reset();
        runReady();
    }

    // A new session on `fake` (which should use `clock`); the old one is dropped.
    template <class Fake>
    void makeSession(std::shared_ptr<Fake> fake,
                     std::shared_ptr<ControlSessionDiagnostics> diagnostics = nullptr) {
        device = fake;
        session = ControlSession::create(io.get_executor(), "device-1", fake->kind(), fake, clock, nullptr,
                                         std::move(diagnostics));
    }

    // Runs every handler that is ready, until none is left; time does not move.
    void runReady() { runReadyHandlers(io); }

    template <class T>
    std::future<T> start(boost::asio::awaitable<T> operation) {
        return startOnLoop(io, std::move(operation));
    }

    // Lets virtual time run, deadline by deadline, until the operation ends (at most `limit` of it).
    template <class T>
    T finish(std::future<T>& future, Clock::Duration limit = std::chrono::minutes(10)) {
        const auto until = clock.now() + limit;
        pumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  until);
        return future.get();
    }

    // Runs ready handlers and moves virtual time, deadline by deadline, until `done` holds. Work
    // the session runs off its strand (the flow store, a file) comes back as a handler: time moves
    // only once it is back, so no deadline passes while it still runs.
    void pumpUntil(const std::function<bool()>& done, Clock::TimePoint until) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        runReady();
        while (!done()) {
            if (session && session->calls().offStrandWork() > 0) {
                if (std::chrono::steady_clock::now() > giveUp) {
                    ADD_FAILURE() << "work off the session's strand never came back";
                    throw std::runtime_error("still waiting");
                }
                io.restart();
                io.run_one_for(std::chrono::milliseconds(100));
                runReady();
                continue;
            }
            auto deadline = clock.nextDeadline();
            if (!deadline || *deadline > until) {
                ADD_FAILURE() << "the operation waits for something other than time";
                throw std::runtime_error("still waiting");
            }
            clock.advanceToNext();
            runReady();
        }
    }

    // Runs a session member to its end on the session's strand.
    template <class T>
    T onSession(boost::asio::awaitable<T> operation) {
        if constexpr (std::is_void_v<T>) {
            auto future = start(session->run(std::move(operation)));
            finish(future);
        } else {
            // Results travel boxed: the strand hop needs a default-constructible value.
            auto future = start(session->run(boxed(std::move(operation))));
            return std::move(*finish(future));
        }
    }
    template <class T>
    static boost::asio::awaitable<std::optional<T>> boxed(boost::asio::awaitable<T> operation) {
        co_return co_await std::move(operation);
    }

    // A fresh meter for the next call (kept for the test's lifetime).
    ControlMeter& meter() { return meters.emplace_back(); }

    std::future<ControlReply> startCall(std::string tool, JSONObject args = {},
                                        bool holdsActionGate = false) {
        ControlArgs arguments(std::move(args));
        arguments.holdsActionGate = holdsActionGate;
        return start(session->call(std::move(tool), std::move(arguments), meter(),
                                   CallContext(stops.emplace_back().get_token())));
    }

    ControlReply call(std::string tool, JSONObject args = {}) {
        auto future = startCall(std::move(tool), std::move(args));
        return finish(future);
    }

    // The failure of a call as "<kind>: <message>" (kind as in the error object); "no failure".
    std::string failure(std::string tool, JSONObject args = {}) {
        auto future = startCall(std::move(tool), std::move(args));
        try {
            finish(future);
        } catch (...) {
            return describe(std::current_exception());
        }
        return "no failure";
    }

    static std::string describe(const std::exception_ptr& error) {
        JSONValue object = controlErrorJSON(error);
        const JSONValue* data = object["data"];
        const JSONValue* kind = data ? (*data)["kind"] : nullptr;
        const JSONValue* message = object["message"];
        return (kind && kind->asString() ? *kind->asString() : "?") + ": " +
               (message && message->asString() ? *message->asString() : "?");
    }

    // A member of an object; null when absent.
    static JSONValue field(const JSONValue& value, std::string_view key) {
        const JSONValue* found = value[key];
        return found ? *found : JSONValue();
    }

    boost::asio::io_context io;
    VirtualClock clock;
    std::shared_ptr<FakeDeviceController> device;
    std::shared_ptr<ControlSession> session;
    std::deque<ControlMeter> meters;
    std::deque<std::stop_source> stops;
};

} // namespace obrisk::testing
