#pragma once

// An emulator service whose guest readings wait until the test answers them, one by one: with a
// report (the JSON the service would hand back) or with a failure (as the app's service throws it).
// Every call is kept with the row it was given, so a test can answer an old read after a new one.
//
//   auto guest = std::make_shared<ScriptedGuestReadings>();
//   state.read();  main.poll();                        // guest->calls.size() == 1, still waiting
//   guest->answer(0, ScriptedGuestReadings::report(R"({"capacity_percent":400,...})"));

#include "App/Performance/PerformanceServices.h"
#include "DeviceManagement/BackendFailure.h"
#include "Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

namespace obrisk {

struct ScriptedGuestReadings final : EmulatorPerformance {
    struct Outcome {
        std::optional<std::string> report;
        std::string failure; // thrown when there is no report
    };
    static Outcome report(std::string json) { return {std::move(json), {}}; }
    static Outcome failure(std::string text) { return {std::nullopt, std::move(text)}; }

    // A guest of four cores, 37 % of them in use, with six threads (one of them named as markup).
    static inline const std::string sixThreads = R"({"capacity_percent":400,"idle_percent":363,"threads":[
        {"tid":812,"name":"system_server","cpu_percent":12.345},
        {"tid":1190,"name":"<pre-initialized>","cpu_percent":9.96},
        {"tid":640,"name":"surfaceflinger","cpu_percent":4},
        {"tid":2201,"name":"RenderThread","cpu_percent":2.5},
        {"tid":2202,"name":"binder:812_3","cpu_percent":1.26},
        {"tid":77,"name":"kswapd0","cpu_percent":1}]})";

    struct Call {
        std::string reading; // "cpu" or "memory"
        AgentTarget row;
        OneShot<Outcome> answer;
    };
    std::deque<Call> calls;

    void answer(std::size_t index, Outcome outcome) {
        ASSERT_LT(index, calls.size());
        calls[index].answer.settle(std::move(outcome));
    }

    boost::asio::awaitable<GuestReading> guestCPU(AgentTarget row) override {
        return held("cpu", std::move(row));
    }
    boost::asio::awaitable<GuestReading> guestMemory(AgentTarget row) override {
        return held("memory", std::move(row));
    }
    boost::asio::awaitable<GuestReading> guestHealth(AgentTarget row) override {
        return held("health", std::move(row));
    }
    boost::asio::awaitable<Profile> profile(std::string) override {
        co_return Profile{"standard", "Standard"};
    }
    boost::asio::awaitable<std::string> watch(std::string, std::string) override { co_return "{}"; }
    boost::asio::awaitable<void> change(std::string, std::string, bool, std::optional<std::string>) override {
        co_return;
    }

private:
    boost::asio::awaitable<GuestReading> held(std::string reading, AgentTarget row) {
        OneShot<Outcome> answer;
        calls.push_back({std::move(reading), std::move(row), answer});
        Outcome outcome = co_await answer.value();
        if (!outcome.report) {
            throw BackendFailure::unavailable(outcome.failure);
        }
        co_return GuestReading{"0b8f5c2e-aaaa-4000-8000-00000000000f", *outcome.report};
    }
};

} // namespace obrisk
