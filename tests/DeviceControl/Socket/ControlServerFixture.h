#pragma once

#include "ControlTestClient.h"
#include "DeviceControl/Socket/ControlServer.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "ScriptedControlCore.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace obrisk::testing {

// A control server on a private socket with a scripted core:
//   echo     replies with its params (or {})
//   hold     waits until the test releases it, or is cancelled
//   fail     fails with notFound "No such device."
//   picture  replies {"format":"png"} with a binary part
class ControlServerFixture : public ::testing::Test {
protected:
    ControlServerFixture() {
        core.on(
            "echo",
            [](auto, std::optional<JSONValue> params, auto&, auto) -> boost::asio::awaitable<ControlReply> {
                co_return ControlReply{params ? *params : JSONValue(JSONObject{}), {}};
            });
        core.on("hold",
                [this](auto, auto, auto&, CallContext context) -> boost::asio::awaitable<ControlReply> {
                    co_await hold.wait(context);
                    co_return ControlReply{JSONValue::object({{"held", true}}), {}};
                });
        core.on("fail", [](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
            throw ControlError::notFound("No such device.");
            co_return ControlReply{};
        });
        core.on("picture", [](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
            co_return ControlReply{JSONValue::object({{"format", "png"}}), std::string("\x89PNG\0\x01", 6)};
        });
    }

    void start(Clock& clock = Clock::live(), std::size_t maxClients = 64) {
        server = std::make_unique<ControlServer>(path, shared, maxClients, pool.executor(), clock);
        auto failure = server->start();
        ASSERT_FALSE(failure) << failure->description();
    }

    // Waits (briefly polling) until the server has registered `count` clients.
    void waitForClientCount(std::size_t count) {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
             server->clientCount() != count && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(server->clientCount(), count);
    }

    TempFolder folder;
    std::string path = folder / "devices.sock";
    // Declared before the server: a clock outlives everything that sleeps on it.
    VirtualClock virtualClock;
    ExecutorPool pool{2};
    Hold hold;
    // Shared with the server and its connections, which hold it while calls may reach it.
    std::shared_ptr<ScriptedControlCore> shared = std::make_shared<ScriptedControlCore>();
    ScriptedControlCore& core = *shared;
    std::unique_ptr<ControlServer> server;
};

} // namespace obrisk::testing
