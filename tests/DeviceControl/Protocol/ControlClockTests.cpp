#include "DeviceControl/Protocol/ControlClock.h"
#include "DeviceControl/Protocol/ControlGate.h"
#include "DeviceControl/Protocol/ControlMeter.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

TEST(ControlClockTime, MillisecondsAndLiveReadings) {
    EXPECT_EQ(controlMilliseconds(1500ms), 1500.0);
    EXPECT_EQ(controlMilliseconds(250us), 0.25);
    EXPECT_EQ(controlMilliseconds(-2ms), -2.0);
    ControlClock& clock = ControlClock::live();
    auto previous = clock.now();
    for (int i = 0; i < 1000; ++i) {
        auto next = clock.now();
        EXPECT_GE(next, previous);
        previous = next;
    }
}

TEST(ControlMeterTotals, StartAtZeroAndOnlyGrowFromAnyThread) {
    ControlMeter meter;
    EXPECT_EQ(meter.queued(), 0ns);
    EXPECT_EQ(meter.device(), 0ns);
    EXPECT_EQ(meter.recoveries(), 0);
    meter.addQueued(2ms);
    meter.addQueued(3ms);
    EXPECT_EQ(meter.queued(), 5ms);

    std::vector<std::jthread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                meter.addDevice(1us);
                meter.addRecoveries(1);
            }
        });
    }
    workers.clear();
    EXPECT_EQ(meter.device(), 4000us);
    EXPECT_EQ(meter.recoveries(), 4000);
}

class ControlGateOrder : public ::testing::Test {
protected:
    boost::asio::io_context io;
    ControlGate gate;
    std::vector<std::string> entered;
    std::map<std::string, ControlGate::Hold> holds;

    static boost::asio::awaitable<void> enterAndLog(ControlGate& gate, std::vector<std::string>& log,
                                                    std::map<std::string, ControlGate::Hold>& holds,
                                                    std::string name) {
        auto hold = co_await gate.enter();
        log.push_back(name);
        holds.insert_or_assign(std::move(name), std::move(hold));
    }

    void leave(const std::string& name) { holds.at(name).reset(); }

    void arrive(const std::string& name) {
        boost::asio::co_spawn(io, enterAndLog(gate, entered, holds, name), boost::asio::detached);
        io.poll();
        io.restart();
    }

    void run() {
        io.poll();
        io.restart();
    }
};

TEST_F(ControlGateOrder, FirstComeFirstServedWithoutOvertaking) {
    arrive("A");
    arrive("B");
    arrive("C");
    EXPECT_EQ(entered, (std::vector<std::string>{"A"}));

    leave("A"); // A hands over to B, which has not run yet...
    boost::asio::co_spawn(io, enterAndLog(gate, entered, holds, "D"), boost::asio::detached);
    run(); // ...so D, arriving now, still queues behind C.
    EXPECT_EQ(entered, (std::vector<std::string>{"A", "B"}));
    leave("B");
    run();
    EXPECT_EQ(entered, (std::vector<std::string>{"A", "B", "C"}));
    leave("C");
    run();
    EXPECT_EQ(entered, (std::vector<std::string>{"A", "B", "C", "D"}));

    leave("D"); // no waiters: the gate is free again
    arrive("E");
    EXPECT_EQ(entered.back(), "E");
}

TEST_F(ControlGateOrder, CancelledWaiterKeepsItsPlace) {
    arrive("A");
    boost::asio::cancellation_signal cancel;
    boost::asio::co_spawn(io, enterAndLog(gate, entered, holds, "B"),
                          boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::detached));
    run();
    arrive("C");
    cancel.emit(boost::asio::cancellation_type::all);
    run();
    leave("A");
    run();
    EXPECT_EQ(entered, (std::vector<std::string>{"A", "B"}));
    leave("B");
    run();
    EXPECT_EQ(entered, (std::vector<std::string>{"A", "B", "C"}));
}

// A waiter whose executor has ended (its loop gone, and the waiting task with it) is passed over:
// the gate goes to the next live waiter, or is free again, and is never held for good by nobody.
TEST_F(ControlGateOrder, AWaiterWhoseExecutorEndedIsPassedOver) {
    auto waitOnALoopThatEnds = [&](const std::string& name) {
        boost::asio::io_context ending;
        boost::asio::co_spawn(ending, enterAndLog(gate, entered, holds, name), boost::asio::detached);
        ending.poll();
    };
    arrive("A");
    waitOnALoopThatEnds("B");
    arrive("C");
    leave("A");
    run();
    EXPECT_EQ(entered, (std::vector<std::string>{"A", "C"}));

    waitOnALoopThatEnds("D");
    leave("C");
    run();
    arrive("E");
    EXPECT_EQ(entered, (std::vector<std::string>{"A", "C", "E"})) << "the gate is free again";
}

// The gate handed to a waiter whose loop then ends before the waiter has run: the hand-over went
// out while the loop still stood, and it is the dropped hand-over that passes the gate on.
TEST_F(ControlGateOrder, AWaiterWhoseExecutorEndsAfterTheHandOverPassesItOn) {
    arrive("A");
    auto ending = std::make_unique<boost::asio::io_context>();
    boost::asio::co_spawn(*ending, enterAndLog(gate, entered, holds, "B"), boost::asio::detached);
    ending->poll();
    ending->restart();
    arrive("C");
    leave("A"); // handed to B, whose loop does not run it...
    run();
    EXPECT_EQ(entered, (std::vector<std::string>{"A"}));
    ending.reset(); // ...and then ends
    run();
    EXPECT_EQ(entered, (std::vector<std::string>{"A", "C"}));
}

TEST(ControlGateThreads, OneHolderAtATimeAcrossThreads) {
    boost::asio::io_context io;
    ControlGate gate;
    int inside = 0;
    int most = 0;
    int done = 0;
    constexpr int tasks = 200;
    auto task = [](ControlGate& gate, int& inside, int& most, int& done) -> boost::asio::awaitable<void> {
        auto hold = co_await gate.enter();
        most = std::max(most, ++inside);
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        --inside;
        ++done;
        hold.reset();
    };
    for (int i = 0; i < tasks; ++i) {
        boost::asio::co_spawn(io, task(gate, inside, most, done), boost::asio::detached);
    }
    std::vector<std::jthread> runners;
    for (int t = 0; t < 4; ++t) {
        runners.emplace_back([&] { io.run(); });
    }
    runners.clear();
    EXPECT_EQ(done, tasks);
    EXPECT_EQ(most, 1);
}

} // namespace
} // namespace obrisk
