#include "DeviceManagement/BuildSerialGate.h"

#include "Runtime/Cancellation.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace obrisk {
namespace {

// Takes the gate, notes it, and keeps it until the test releases.
boost::asio::awaitable<void> take(BuildSerialGate& gate, std::vector<std::string>& order, std::string name,
                                  std::stop_token stop) {
    co_await gate.acquire(stop);
    order.push_back(name);
}

struct GateRun {
    boost::asio::io_context context;
    BuildSerialGate gate;
    std::vector<std::string> order;

    std::future<void> start(std::string name, std::stop_token stop = {}) {
        auto future =
            boost::asio::co_spawn(context, take(gate, order, std::move(name), stop), boost::asio::use_future);
        settle();
        return future;
    }
    void settle() {
        context.restart();
        context.poll();
    }
};

TEST(BuildSerialGate, WaitersAreServedInArrivalOrderAndTheLastReleaseFreesTheGate) {
    GateRun run;
    auto holder = run.start("holder");
    EXPECT_TRUE(run.gate.occupied());
    EXPECT_EQ(run.gate.waiting(), 0u);
    auto a = run.start("A");
    auto b = run.start("B");
    EXPECT_EQ(run.order, std::vector<std::string>{"holder"});
    EXPECT_EQ(run.gate.waiting(), 2u);

    run.gate.release();
    run.settle();
    EXPECT_EQ(run.order, (std::vector<std::string>{"holder", "A"}));
    run.gate.release();
    run.settle();
    EXPECT_EQ(run.order, (std::vector<std::string>{"holder", "A", "B"}));
    EXPECT_TRUE(run.gate.occupied());
    run.gate.release();
    EXPECT_FALSE(run.gate.occupied());
    run.gate.release(); // a free gate stays free
    EXPECT_FALSE(run.gate.occupied());
}

TEST(BuildSerialGate, ACancelledWaiterLeavesTheQueueAndTheNextOneIsWoken) {
    GateRun run;
    auto holder = run.start("holder");
    std::stop_source stopA;
    auto a = run.start("A", stopA.get_token());
    auto b = run.start("B");
    stopA.request_stop();
    run.settle();
    EXPECT_THROW(a.get(), Cancelled);
    EXPECT_EQ(run.gate.waiting(), 1u);
    run.gate.release();
    run.settle();
    EXPECT_EQ(run.order, (std::vector<std::string>{"holder", "B"}));

    // The only waiter cancelled: the holder keeps the gate, and its release frees it.
    std::stop_source stopC;
    auto c = run.start("C", stopC.get_token());
    stopC.request_stop();
    run.settle();
    EXPECT_THROW(c.get(), Cancelled);
    EXPECT_TRUE(run.gate.occupied());
    run.gate.release();
    EXPECT_FALSE(run.gate.occupied());
}

TEST(BuildSerialGate, AnAlreadyCancelledCallerNeverTakesAFreeGate) {
    GateRun run;
    std::stop_source stop;
    stop.request_stop();
    auto late = run.start("late", stop.get_token());
    EXPECT_THROW(late.get(), Cancelled);
    EXPECT_FALSE(run.gate.occupied());
}

TEST(BuildTypes, RawValuesAndEquality) {
    EXPECT_EQ(buildProjectKind("gradle"), BuildProject::Kind::gradle);
    EXPECT_EQ(buildProjectKind("Gradle"), std::nullopt);
    EXPECT_EQ(buildPhase("resolvingArtifact"), BuildPhase::resolvingArtifact);
    EXPECT_EQ(rawValue(BuildPhase::launching), "launching");

    EXPECT_EQ(BuildEvent(BuildLogLine{"x"}), BuildEvent(BuildLogLine{"x"}));
    EXPECT_NE(BuildEvent(BuildPhase::building), BuildEvent(BuildPhase::installing));
    BuildArtifact apk{"file:///a.apk", "com.example", ManagedPlatform::android("emulator-5554")};
    BuildArtifact other = apk;
    other.platform = ManagedPlatform::android("emulator-5556");
    EXPECT_EQ(BuildEvent(apk), BuildEvent(apk));
    EXPECT_NE(BuildEvent(apk), BuildEvent(other));

    BuildProject project{"file:///p", BuildProject::Kind::gradle, {":app"}, std::nullopt};
    BuildProject unavailable = project;
    unavailable.unavailableReason = "No wrapper.";
    EXPECT_NE(project, unavailable);
}

} // namespace
} // namespace obrisk
