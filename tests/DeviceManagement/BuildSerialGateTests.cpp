#include "DeviceManagement/BuildSerialGate.h"

#include "Runtime/Cancellation.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrisk {
namespace {

// Takes the gate, notes it, and keeps it until the test lets it go.
boost::asio::awaitable<BuildSerialGate::Hold> take(BuildSerialGate& gate, std::vector<std::string>& order,
                                                   std::string name, std::stop_token stop) {
    BuildSerialGate::Hold hold = co_await gate.hold(stop);
    order.push_back(name);
    co_return hold;
}

struct GateRun {
    boost::asio::io_context context;
    BuildSerialGate gate;
    std::vector<std::string> order;

    std::future<BuildSerialGate::Hold> start(std::string name, std::stop_token stop = {},
                                             boost::asio::io_context* on = nullptr) {
        auto future = boost::asio::co_spawn(on ? *on : context, take(gate, order, std::move(name), stop),
                                            boost::asio::use_future);
        settle(on);
        return future;
    }
    void settle(boost::asio::io_context* on = nullptr) {
        auto& loop = on ? *on : context;
        loop.restart();
        loop.poll();
    }
};

TEST(BuildSerialGate, WaitersAreServedInArrivalOrderAndTheLastReleaseFreesTheGate) {
    GateRun run;
    auto holder = run.start("holder").get();
    EXPECT_TRUE(run.gate.occupied());
    EXPECT_EQ(run.gate.waiting(), 0u);
    auto a = run.start("A");
    auto b = run.start("B");
    EXPECT_EQ(run.order, std::vector<std::string>{"holder"});
    EXPECT_EQ(run.gate.waiting(), 2u);

    holder.release();
    run.settle();
    EXPECT_EQ(run.order, (std::vector<std::string>{"holder", "A"}));
    auto holdA = a.get();
    holdA.release();
    run.settle();
    EXPECT_EQ(run.order, (std::vector<std::string>{"holder", "A", "B"}));
    EXPECT_TRUE(run.gate.occupied());
    auto holdB = b.get();
    BuildSerialGate::Hold moved = std::move(holdB); // moving hands the holding on, once
    EXPECT_FALSE(holdB.holds());
    holdB.release();
    EXPECT_TRUE(run.gate.occupied());
    moved.release();
    EXPECT_FALSE(run.gate.occupied());
    moved.release(); // a second release frees nothing more
    EXPECT_FALSE(run.gate.occupied());
}

// Every way a holder or a waiter can end: the gate ends up free, with nobody queued, and the next
// caller takes it at once.
TEST(BuildSerialGate, NoWayOutLeavesTheGateHeld) {
    struct Case {
        const char* name;
        std::function<void(GateRun&)> scene;
    };
    const std::vector<Case> cases{
        {"cancelled while waiting",
         [](GateRun& run) {
             auto holder = run.start("holder").get();
             std::stop_source stop;
             auto waiter = run.start("W", stop.get_token());
             auto other = run.start("B");
             stop.request_stop();
             run.settle();
             EXPECT_THROW(waiter.get(), Cancelled);
             EXPECT_EQ(run.gate.waiting(), 1u);
             EXPECT_TRUE(run.gate.occupied());
             holder.release();
             run.settle();
             EXPECT_EQ(run.order, (std::vector<std::string>{"holder", "B"}));
             other.get();
         }},
        {"cancelled as the gate is handed over",
         [](GateRun& run) {
             auto holder = run.start("holder").get();
             std::stop_source stop;
             auto waiter = run.start("W", stop.get_token());
             holder.release(); // the waiter is handed the gate, but has not run yet
             stop.request_stop();
             run.settle();
             EXPECT_THROW(waiter.get(), Cancelled);
         }},
        {"already cancelled at a free gate",
         [](GateRun& run) {
             std::stop_source stop;
             stop.request_stop();
             auto late = run.start("late", stop.get_token());
             EXPECT_THROW(late.get(), Cancelled);
         }},
        {"a holder that throws",
         [](GateRun& run) {
             auto work = [&]() -> boost::asio::awaitable<void> {
                 BuildSerialGate::Hold hold = co_await run.gate.hold();
                 throw std::runtime_error("build failed");
             };
             auto failed = boost::asio::co_spawn(run.context, work(), boost::asio::use_future);
             run.settle();
             EXPECT_THROW(failed.get(), std::runtime_error);
         }},
        {"a waiter whose loop ends while it waits",
         [](GateRun& run) {
             auto holder = run.start("holder").get();
             auto loop = std::make_unique<boost::asio::io_context>();
             auto waiter = run.start("W", {}, loop.get());
             EXPECT_EQ(run.gate.waiting(), 1u);
             loop.reset();
             EXPECT_EQ(run.gate.waiting(), 0u);
             EXPECT_TRUE(run.gate.occupied());
         }},
        {"a waiter whose loop ends just after the hand-over",
         [](GateRun& run) {
             auto holder = run.start("holder").get();
             auto loop = std::make_unique<boost::asio::io_context>();
             auto waiter = run.start("W", {}, loop.get());
             holder.release();
             EXPECT_TRUE(run.gate.occupied()); // handed over, not yet taken
             loop.reset();
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        GateRun run;
        row.scene(run);
        EXPECT_FALSE(run.gate.occupied());
        EXPECT_EQ(run.gate.waiting(), 0u);
        auto next = run.start("next");
        ASSERT_EQ(next.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_TRUE(next.get().holds());
    }
}

TEST(BuildTypes, RawValuesAndEquality) {
    EXPECT_EQ(buildProjectKind("gradle"), BuildProject::Kind::gradle);
    EXPECT_EQ(buildProjectKind("Gradle"), std::nullopt);
    EXPECT_EQ(buildPhase("resolvingArtifact"), BuildPhase::resolvingArtifact);
    EXPECT_EQ(rawValue(BuildPhase::launching), "launching");

    EXPECT_EQ(BuildEvent(BuildLogLine{"x"}), BuildEvent(BuildLogLine{"x"}));
    EXPECT_NE(BuildEvent(BuildPhase::building), BuildEvent(BuildPhase::installing));
    BuildArtifact apk{"/a.apk", "com.example", ManagedPlatform::android("emulator-5554")};
    BuildArtifact other = apk;
    other.platform = ManagedPlatform::android("emulator-5556");
    EXPECT_EQ(BuildEvent(apk), BuildEvent(apk));
    EXPECT_NE(BuildEvent(apk), BuildEvent(other));

    BuildProject project{"/p", BuildProject::Kind::gradle, {":app"}, std::nullopt};
    BuildProject unavailable = project;
    unavailable.unavailableReason = "No wrapper.";
    EXPECT_NE(project, unavailable);
}

} // namespace
} // namespace obrisk
