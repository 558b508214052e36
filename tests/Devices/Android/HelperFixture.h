#pragma once

// A UI helper client on its own loop thread, reaching the stand-in helper through the scripted
// bridge, with time limits on a virtual clock.
//
//   HelperFixture f("hang");                    // the stand-in's mode
//   std::string clip = f.call(AndroidHelper::Op::clipboardRead);
//   f.requests();                               // what the stand-in saw: "<id> <op> <payload>"

#include "BoundedWait.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/AdbRoutes.h"
#include "Devices/Android/Link/AndroidHelper.h"
#include "Devices/Common/Tools.h"
#include "FakeBridge.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

namespace obrisk::testing {

using Op = AndroidHelper::Op;

inline constexpr const char* helperSerial = "SERIAL1";

struct HelperFixture {
    FakeBridge bridge;
    Tools tools{bridge.paths()};
    VirtualClock clock;
    AdbRoutes routes;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::thread runner;
    std::shared_ptr<AndroidHelper> helper;

    explicit HelperFixture(std::string mode = "normal", std::uint32_t firstID = 1) {
        bridge.file("mode", mode + "\n");
        bridge.file("agent.jar", "helper classes");
        helper = std::make_shared<AndroidHelper>(
            io.get_executor(), AndroidHelper::Options{.serial = helperSerial,
                                                      .tools = &tools,
                                                      .helperFile = bridge.path("agent.jar"),
                                                      .routes = &routes,
                                                      .clock = &clock,
                                                      .firstRequestID = firstID});
        runner = std::thread([this] { io.run(); });
    }

    ~HelperFixture() {
        helper.reset();
        guard.reset();
        io.stop();
        runner.join();
    }

    std::future<WireBytes> start(Op op, std::string payload,
                                 Clock::Duration timeout = std::chrono::seconds(10),
                                 std::stop_token stop = {}) {
        return boost::asio::co_spawn(
            io,
            [this, op, payload, timeout, stop]() -> boost::asio::awaitable<WireBytes> {
                WireBytes bytes(payload.begin(), payload.end());
                co_return co_await helper->call(op, bytes, timeout, stop);
            },
            boost::asio::use_future);
    }

    std::string call(Op op, std::string payload = {}) {
        WireBytes body = settled(start(op, std::move(payload)), "the helper's reply");
        return std::string(body.begin(), body.end());
    }

    // The error a call fails with, as "<kind>: <reason>".
    static std::string failure(std::future<WireBytes> reply) {
        try {
            settled(std::move(reply), "the helper's reply");
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        }
        return "answered";
    }

    // The error an operation run on the client's loop fails with, as "<kind>: <reason>"; "done"
    // when it succeeds.
    template <class Task>
    std::string refusal(Task task) {
        try {
            run(std::move(task));
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        }
        return "done";
    }

    // Runs a coroutine on the client's loop and gives its result (or throws its error).
    template <class Task>
    auto run(Task task) {
        return settled(boost::asio::co_spawn(io, std::move(task), boost::asio::use_future), "the operation");
    }

    std::future<std::optional<std::string>> stop(std::stop_token quitting = {}) {
        return boost::asio::co_spawn(io, helper->stop(std::move(quitting)), boost::asio::use_future);
    }

    // Every line of the bridge's log holding `text`.
    std::vector<std::string> bridgeCalls(const std::string& text) const {
        std::vector<std::string> found;
        for (auto& line : bridge.log()) {
            if (line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

    // The requests the stand-in saw, as "<id> <op> <payload>" (session id dropped).
    std::vector<std::string> requests() const {
        std::vector<std::string> seen;
        for (auto& line : bridge.lines("helper.log")) {
            auto space = line.find(' ');
            std::string rest = line.substr(space + 1);
            if (rest != "start" && rest != "eof") {
                seen.push_back(rest);
            }
        }
        return seen;
    }

    std::string sid() const { return helper->status().sid.value_or(""); }

    void waitUntil(const std::function<bool()>& condition, const char* what) {
        for (int i = 0; i < 3000 && !condition(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(condition()) << what;
    }
};

} // namespace obrisk::testing
