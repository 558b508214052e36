#pragma once

// The controller over the in-process scripted runtime, on a loop of its own in virtual time, with
// a scripted control tool.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Common/Tools.h"
#include "Devices/Simulator/Controller/SimulatorController.h"
#include "Devices/Simulator/Input/SimKeyboard.h"
#include "Platform/OCR/TextRecognizer.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"
#include "Runtime/Paths.h"
#include "SimInputFixture.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <stdexcept>
#include <thread>

namespace obrisk::controllertest {

using namespace std::chrono_literals;

constexpr const char* udid = "0B7E0000-0000-4000-8000-00000000AB03";

// A simulator of 60 x 100 pixels on the direct input route (or the legacy one when asked), the
// controller on a loop of its own and the clock in virtual time.
struct ControllerFixture : ::testing::Test, SimInputWorld {
    VirtualClock clock;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::thread loop{[this] { io.run(); }};
    FakeSimDisplay display = FakeSimDisplay::install(*device, 60, 100);
    std::shared_ptr<TouchFeedbackLog> feedback = std::make_shared<TouchFeedbackLog>();
    std::shared_ptr<SimHID> hid;
    std::shared_ptr<SimFramebuffer> framebuffer;
    std::optional<bool> takenOver = false;
    std::shared_ptr<SimInputRoute> route;
    std::shared_ptr<SimulatorController> controller;

    void make(bool legacy = false) {
        SimHID::Options input;
        input.preferIndigo = legacy;
        input.clock = &clock;
        input.feedback = feedback;
        hid = advancing([&] { return std::make_shared<SimHID>(runtime, device, input); });
        SimFramebuffer::Options screen;
        screen.clock = &clock;
        framebuffer = std::make_shared<SimFramebuffer>(device, screen);
        route = SimInputRoute::make(
            udid, [this](std::string) -> boost::asio::awaitable<std::optional<bool>> { co_return takenOver; },
            io.get_executor(), clock);
        SimulatorController::Options options;
        options.clock = &clock;
        options.runtime = &runtime;
        options.run = [this](std::filesystem::path tool, std::vector<std::string> arguments,
                             Clock::Duration timeout) {
            return scriptedRun(std::move(tool), std::move(arguments), timeout);
        };
        options.runStoppable = [this](std::filesystem::path tool, std::vector<std::string> arguments,
                                      Clock::Duration timeout,
                                      std::stop_token stop) -> boost::asio::awaitable<std::string> {
            toolStops.push_back(stop);
            if (hangs && hangs(arguments)) {
                co_await hangUntilStopped(std::move(stop),
                                          std::make_exception_ptr(Tools::Failure("simctl", 9, "", true)));
                co_return std::string();
            }
            co_return co_await scriptedRun(std::move(tool), std::move(arguments), timeout);
        };
        options.runWithEnvironment = [this](std::filesystem::path tool, std::vector<std::string> arguments,
                                            Clock::Duration timeout,
                                            std::map<std::string, std::string> variables, std::stop_token) {
            for (const auto& [name, value] : variables) {
                arguments.push_back("[" + name + "=" + value + "]");
            }
            return scriptedRun(std::move(tool), std::move(arguments), timeout);
        };
        options.accessibilityWorker = SimAccessibilityProcess::Command{"/bin/false", {}};
        options.scratch = scratch.path();
        if (answer) {
            options.readAccessibility =
                [this](SimAccessibilityQuery::Kind kind, std::optional<std::int32_t> pid, bool prepare,
                       Clock::Duration within,
                       CallContext context) -> boost::asio::awaitable<SimAccessibilityReply> {
                {
                    std::lock_guard lock(queriesMutex);
                    queryStops.push_back(context.stopToken());
                    queries.push_back(
                        fmt::format("{} {} {}ms", static_cast<int>(kind), prepare ? "prepare" : "-",
                                    std::chrono::duration_cast<std::chrono::milliseconds>(within).count()));
                }
                if (kind == SimAccessibilityQuery::Kind::application && answerApplication) {
                    co_return answerApplication(pid.value_or(0));
                }
                if (holdQueries) {
                    co_await hangUntilStopped(context.stopToken(), std::make_exception_ptr(Cancelled()));
                }
                co_return answer(kind);
            };
        }
        options.makeRecognizer = makeRecognizer;
        SimulatorLiveParts parts{udid, device, hid, framebuffer, false, route};
        if (withRefresh) {
            parts.executor = io.get_executor();
        }
        if (configure) {
            configure(options);
        }
        controller = SimulatorController::make(parts, options);
    }

    // Before make(): answers the controller's accessibility queries (the worker is not asked), and
    // whether its background orientation re-reads run.
    std::function<SimAccessibilityReply(SimAccessibilityQuery::Kind)> answer;
    // With `answer`: answers application queries by the application's process.
    std::function<SimAccessibilityReply(std::int32_t pid)> answerApplication;
    bool withRefresh = false;
    std::function<std::unique_ptr<TextRecognizer>()> makeRecognizer;
    std::mutex queriesMutex;
    // "<kind> <prepare|-> <within>ms" of each query, in order.
    std::vector<std::string> queries;
    // The stop each of those queries was given.
    std::vector<std::stop_token> queryStops;
    std::vector<std::string> queriesSoFar() {
        std::lock_guard lock(queriesMutex);
        return queries;
    }
    ~ControllerFixture() override {
        controller.reset();
        if (framebuffer) {
            framebuffer->stop();
        }
        if (hid) {
            runToEnd(hid->stop());
        }
        guard.reset();
        loop.join();
    }

    // What the control tool answers: its output, or the failure it throws; every run is logged.
    std::string toolOutput;
    std::exception_ptr toolFailure;
    std::vector<std::string> toolRuns;
    // The stop each stoppable run was given, in order.
    std::vector<std::stop_token> toolStops;
    boost::asio::awaitable<std::string>
    scriptedRun(std::filesystem::path tool, std::vector<std::string> arguments, Clock::Duration timeout) {
        std::string line = tool.string() + " " + std::to_string(timeout / 1s) + "s";
        for (const auto& argument : arguments) {
            line += " " + argument;
        }
        toolRuns.push_back(line);
        if (toolFailure) {
            std::rethrow_exception(toolFailure);
        }
        if (script) {
            co_return script(arguments);
        }
        co_return toolOutput;
    }
    // Answers each run by its arguments when set (it may throw the tool's failure).
    std::function<std::string(const std::vector<std::string>&)> script;
    // The stoppable runs for which it holds never end by themselves; nor, when set, do the
    // accessibility queries.
    std::function<bool(const std::vector<std::string>&)> hangs;
    bool holdQueries = false;
    // Settled when a run or a query begins to hold; a case that holds again gives it a fresh latch.
    OneShot<> holding;
    // Waits until `stop`, then fails with what the live part fails with once its caller left: the
    // runner reports the tool it killed, the worker reports the query Cancelled.
    boost::asio::awaitable<void> hangUntilStopped(std::stop_token stop, std::exception_ptr ending) {
        OneShot<> stopped;
        std::stop_callback leaving(stop, [stopped] { stopped.settle(); });
        holding.settle();
        co_await stopped.value();
        std::rethrow_exception(ending);
    }
    // Starts `call` with time moving on until it holds (`holding` settled), asks for its stop and
    // gives it 30 s to end with the clock left where it was: the stop alone has to end it. Time moves
    // in steps far shorter than any limit a held call waits under: a limit the call sets as it
    // reaches what it waits on must not fall due before the hold is seen.
    template <class Call>
    std::future<void> stoppedOnceHeld(Call call) {
        std::stop_source leaving;
        auto pending = boost::asio::co_spawn(io, call(leaving.get_token()), boost::asio::use_future);
        auto reached = std::async(std::launch::async,
                                  [&] { return holding.waitFor(std::chrono::seconds(30)).has_value(); });
        while (reached.wait_for(1ms) != std::future_status::ready) {
            clock.advance(100ms);
        }
        EXPECT_TRUE(reached.get()) << "the call never reached the tool, the query or the runtime";
        leaving.request_stop();
        pending.wait_for(std::chrono::seconds(30));
        return pending;
    }
    // Changes the controller's options before it is made.
    std::function<void(SimulatorController::Options&)> configure;
    PrivateFolder scratch{"controller-test"};
    // The runs after the first `from`, without the tool path: "<timeout>s <arguments>".
    std::vector<std::string> runsFrom(std::size_t from = 0) const {
        std::vector<std::string> found;
        for (std::size_t at = from; at < toolRuns.size(); ++at) {
            found.push_back(toolRuns[at].substr(toolRuns[at].find(' ') + 1));
        }
        return found;
    }

    // Waits (bounded) until the screen has shown its first frame, moving virtual time meanwhile.
    bool awaitFirstFrame() {
        return advancing([&] {
            for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                 !framebuffer->currentSurface() && std::chrono::steady_clock::now() < until;) {
                std::this_thread::sleep_for(1ms);
            }
            return framebuffer->currentSurface() != nullptr;
        });
    }

    template <class F>
    auto advancing(F&& call) -> decltype(call()) {
        auto result = std::async(std::launch::async, std::forward<F>(call));
        while (result.wait_for(1ms) != std::future_status::ready) {
            clock.advanceToNext();
        }
        return result.get();
    }
    // Runs a controller call to its end, moving virtual time on whenever it waits.
    template <class T>
    T call(boost::asio::awaitable<T> operation) {
        auto result = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
        while (result.wait_for(1ms) != std::future_status::ready) {
            clock.advanceToNext();
        }
        return result.get();
    }
    // Runs a controller call to its end with virtual time standing still, for a call that must not
    // let a background sleeper (a route's next point) come due while it runs.
    template <class T>
    T callStill(boost::asio::awaitable<T> operation) {
        auto result = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            throw std::runtime_error("the call waited for virtual time");
        }
        return result.get();
    }
    template <class T>
    std::string failure(boost::asio::awaitable<T> operation) {
        try {
            call(std::move(operation));
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        }
        return "no error";
    }

    // The direct route's input messages: touches as "<phase> <edge> <x>,<y>", keys as "key <usage>
    // <state>", buttons as "button <page>:<usage> <state>".
    std::vector<std::string> sent() {
        hid->queue().sync([] {});
        std::vector<std::string> found;
        auto all = connection->sent();
        for (std::size_t at = seen; at < all.size(); ++at) {
            if (const auto* touch = std::get_if<SimTouch>(&all[at])) {
                found.push_back(fmt::format("{} {} {:.2f},{:.2f}", std::uint64_t(touch->phase),
                                            std::uint64_t(touch->edge), touch->point.x, touch->point.y));
            } else if (const auto* key = std::get_if<SimKeyboardKey>(&all[at])) {
                found.push_back(fmt::format("key {} {}", key->usage, key->pressed ? 1 : 2));
            } else if (const auto* button = std::get_if<SimButton>(&all[at])) {
                found.push_back(
                    fmt::format("button {}:{} {}", button->page, button->usage, button->pressed ? 1 : 2));
            }
        }
        return found;
    }
    // Later calls of sent() leave out what was sent so far.
    void mark() {
        hid->queue().sync([] {});
        seen = connection->sent().size();
    }
    std::size_t seen = 0;
    Clock::TimePoint began = clock.now();
    std::int64_t elapsedMilliseconds() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - began).count();
    }
};

} // namespace obrisk::controllertest
