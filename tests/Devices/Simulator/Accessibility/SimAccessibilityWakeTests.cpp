#include "Devices/Simulator/Accessibility/SimAccessibilityWake.h"

#include "AccessibilityFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace obrisk {
namespace {

using namespace testing;
using ReadOutcome = std::variant<int, ControlError, std::runtime_error>;

// Scripted steps of one wake: each read gives the next outcome of `reads` (the last one repeats).
struct WakeScript {
    ReaderFixture f;
    std::vector<ReadOutcome> reads;
    std::optional<std::variant<ControlError, std::runtime_error>> enableFails;
    std::vector<Clock::Duration> readBudgets;
    std::vector<Clock::Duration> enableBudgets;
    std::optional<Clock::Duration> jumpAfterFirstRead;
    std::stop_source cancel;
    Clock::TimePoint began = f.clock.now();
    Clock::Duration jumped{};

    boost::asio::awaitable<int> read(Clock::Duration budget) {
        readBudgets.push_back(budget);
        ReadOutcome next = reads[std::min(readBudgets.size(), reads.size()) - 1];
        if (jumpAfterFirstRead && readBudgets.size() == 1) {
            jumped = *jumpAfterFirstRead;
        }
        if (auto* error = std::get_if<ControlError>(&next)) {
            throw *error;
        }
        if (auto* error = std::get_if<std::runtime_error>(&next)) {
            throw *error;
        }
        co_return std::get<int>(next);
    }

    boost::asio::awaitable<void> enable(Clock::Duration budget) {
        enableBudgets.push_back(budget);
        if (enableFails) {
            std::visit([](const auto& error) { throw error; }, *enableFails);
        }
        co_return;
    }

    // The loop's result, or its error's text.
    std::string run(Clock::Duration within) {
        SimAccessibilityWake::Now now = [this] { return f.clock.now() - began + jumped; };
        SimAccessibilityWake::Step sleep = [this](Clock::Duration d) {
            return f.clock.sleep(d, cancel.get_token());
        };
        SimAccessibilityWake::Read<int> readStep = [this](Clock::Duration b) { return read(b); };
        SimAccessibilityWake::Step enableStep = [this](Clock::Duration b) { return enable(b); };
        auto future = f.start(SimAccessibilityWake::frontmost<int>(within, now, sleep, readStep, enableStep,
                                                                   CallContext(cancel.get_token())));
        try {
            return std::to_string(f.finish(future));
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        } catch (const std::exception& error) {
            return error.what();
        }
    }
};

const ControlError notInFront = ControlError::unavailable("The simulator has no app in front yet.");
const ControlError silent = ControlError::timedOut("The simulator's accessibility service didn't answer.");

TEST(SimAccessibilityWake, NoBudgetFailsBeforeAnyRead) {
    for (Clock::Duration within : {Clock::Duration::zero(), Clock::Duration(-2s)}) {
        WakeScript w;
        w.reads = {7};
        EXPECT_EQ(w.run(within), "timedOut: The simulator's accessibility service didn't answer.");
        EXPECT_TRUE(w.readBudgets.empty());
        EXPECT_TRUE(w.enableBudgets.empty());
    }
}

TEST(SimAccessibilityWake, FirstReadDecidesWhetherToEnable) {
    struct Case {
        ReadOutcome first;
        std::string want;
        std::size_t enables;
    };
    for (const Case& c : std::vector<Case>{
             {7, "7", 0},
             {ControlError::notFound("gone"), "notFound: gone", 0},
             {std::runtime_error("broken"), "broken", 0},
             {notInFront, "7", 1},
             {silent, "7", 1},
         }) {
        WakeScript w;
        w.reads = {c.first, 7};
        EXPECT_EQ(w.run(8s), c.want);
        EXPECT_EQ(w.enableBudgets.size(), c.enables) << c.want;
    }
}

TEST(SimAccessibilityWake, AFailedEnableGivesTheFirstReadsError) {
    WakeScript w;
    w.reads = {notInFront, 7};
    w.enableFails = ControlError::failed("enable broke");
    EXPECT_EQ(w.run(8s), "unavailable: The simulator has no app in front yet.");
    EXPECT_EQ(w.readBudgets.size(), 1u);

    WakeScript cancelled;
    cancelled.reads = {notInFront, 7};
    cancelled.cancel.request_stop();
    EXPECT_EQ(cancelled.run(8s), "The call was cancelled.");
    EXPECT_TRUE(cancelled.enableBudgets.empty());
}

TEST(SimAccessibilityWake, AfterEnablingOnlyNothingInFrontIsRetried) {
    WakeScript w;
    w.reads = {notInFront, silent, 7};
    EXPECT_EQ(w.run(8s), "timedOut: The simulator's accessibility service didn't answer.");
    EXPECT_EQ(w.readBudgets.size(), 2u);
}

TEST(SimAccessibilityWake, PollsAbout150MillisecondsApartUntilTheBudgetIsSpent) {
    WakeScript w;
    w.reads = {notInFront, ControlError::unavailable("still nothing")};
    EXPECT_EQ(w.run(8s), "unavailable: still nothing");
    EXPECT_EQ(w.f.clock.now() - w.began, 8s);
    // One read at 0, then one after each pause of 150 ms until the pauses reach 8 s.
    EXPECT_EQ(w.readBudgets.size(), 55u);
    EXPECT_EQ(w.readBudgets.front(), 5s);
    EXPECT_EQ(w.enableBudgets, (std::vector<Clock::Duration>{5s}));
    EXPECT_EQ(w.readBudgets.back(), 8s - 150ms * 53);
}

TEST(SimAccessibilityWake, ATimeJumpPastTheDeadlineSkipsTheEnable) {
    WakeScript w;
    w.reads = {notInFront, 7};
    w.jumpAfterFirstRead = 9s;
    EXPECT_EQ(w.run(8s), "unavailable: The simulator has no app in front yet.");
    EXPECT_TRUE(w.enableBudgets.empty());
}

TEST(SimAccessibilityWake, ReaderBindingWakesAnAppThatAppearsAfterEnabling) {
    ReaderFixture f;
    SimAXModel later;
    later.frontmost = SimAXModelApplication{100, labelled("Notes", 2)};
    f.service->script().delay = [&f, later](const SimAXRequest& request) -> std::optional<Clock::Duration> {
        if (request.requestType == 11) {
            f.model = later; // the app becomes readable once accessibility is on
        }
        return Clock::Duration::zero();
    };
    auto future = f.start(f.reader->frontmostWaking(8s));
    EXPECT_TRUE(f.finish(future));
    EXPECT_EQ(f.service->requestCount(11), 1);
    EXPECT_EQ(f.service->requestCount(4), 2);
}

} // namespace
} // namespace obrisk
