#include "App/Model/ModelHarness.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

TEST(SessionReconnectRecord, StepsFollowPresenceAndTime) {
    VirtualClock clock;
    auto t = clock.now();
    SessionReconnect record = SessionReconnect::begin("Pixel", "Unplugged\nby hand", t);
    using Kind = SessionReconnect::Step::Kind;
    EXPECT_EQ(record.next(t, SessionReconnect::Presence::present()).kind, Kind::attempt);
    EXPECT_EQ(record.next(t, SessionReconnect::Presence::present()).kind, Kind::wait) << "a try runs";
    record.isAttempting = false;
    EXPECT_EQ(record.detail(), "Pixel, try 1 of 4.");

    EXPECT_EQ(record.next(t, SessionReconnect::Presence::absent()).kind, Kind::wait);
    EXPECT_EQ(record.detail(), "Waiting for Pixel to come back.");
    auto parked = record.next(t + 60s, SessionReconnect::Presence::absent());
    EXPECT_EQ(parked.kind, Kind::park);
    EXPECT_EQ(parked.message,
              "Connection lost\nUnplugged. by hand Pixel didn't come back within a minute. Obrisk "
              "connects again when it returns.");
    EXPECT_TRUE(record.parkedAbsent);

    // Back: a fresh budget one second later.
    EXPECT_EQ(record.next(t + 61s, SessionReconnect::Presence::present()).kind, Kind::wait);
    EXPECT_EQ(record.attempts, 0);
    EXPECT_EQ(record.next(t + 62s, SessionReconnect::Presence::present()).attempt, 1);
    record.isAttempting = false;

    auto unusable = record.next(t + 63s, SessionReconnect::Presence::unusable("Unlock the phone"));
    EXPECT_EQ(unusable.kind, Kind::park);
    EXPECT_EQ(unusable.message, "Unlock the phone");
    EXPECT_FALSE(record.parkedAbsent);

    record = SessionReconnect::begin("Pixel", "Unplugged", t);
    record.attempts = 4;
    record.lastFailure = "Device is in use\nQuit it.";
    auto gaveUp = record.next(t, SessionReconnect::Presence::present());
    EXPECT_EQ(gaveUp.kind, Kind::giveUp);
    EXPECT_EQ(gaveUp.message,
              "Couldn't reconnect\nPixel didn't reconnect after 4 tries. Device is in use. Quit it.");
}

struct SessionReconnectTest : ::testing::Test {
    ModelHarness harness;
    DevicesModel* model = nullptr;

    void SetUp() override {
        harness.android("R5 device model:Pixel_R5\n", "");
        model = &harness.make();
        model->inventory().startRefreshing();
        EXPECT_TRUE(harness.runUntil([&] { return model->inventory().hasLoaded.get(); }));
        harness.settle();
    }

    DeviceTarget phone() { return model->inventory().targets.get().front(); }

    std::shared_ptr<FakeAndroidBackend> connect() {
        auto backend = harness.prepare<FakeAndroidBackend>("R5");
        model->selection().select(phone());
        EXPECT_TRUE(harness.runUntil([&] { return model->sessions().live().contains("android:R5"); }));
        harness.settle();
        return backend;
    }

    // Backends whose starts all fail with a retryable failure.
    std::vector<std::shared_ptr<FakeAndroidBackend>> failingStarts(int count) {
        std::vector<std::shared_ptr<FakeAndroidBackend>> backends;
        for (int i = 0; i < count; ++i) {
            auto backend = harness.prepare<FakeAndroidBackend>("R5");
            backend->startFailure = unavailable("The agent did not answer.");
            backends.push_back(backend);
        }
        return backends;
    }

    int startsOf(const std::vector<std::shared_ptr<FakeAndroidBackend>>& backends) {
        int starts = 0;
        for (auto& backend : backends) {
            starts += backend->starts;
        }
        return starts;
    }
};

TEST_F(SessionReconnectTest, AShownDeviceIsTriedFourTimesWithGrowingPausesThenGivenUp) {
    auto live = connect();
    auto tries = failingStarts(4);
    live->end("The phone went to sleep.");
    harness.settle();
    EXPECT_EQ(startsOf(tries), 1) << "the first try starts at once";
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::lost("The phone went to sleep."));
    EXPECT_EQ(model->reconnector().reconnectStatus("android:R5")->detail(), "Pixel R5, try 1 of 4.");
    const std::pair<std::chrono::milliseconds, int> schedule[] = {{1999ms, 1}, {1ms, 2},    {3999ms, 2},
                                                                  {1ms, 3},    {7999ms, 3}, {1ms, 4}};
    for (auto [by, starts] : schedule) {
        harness.advance(by);
        EXPECT_EQ(startsOf(tries), starts);
    }
    EXPECT_EQ(model->shown().phase.get(),
              ConnectionPhase::failed("Couldn't reconnect\nPixel R5 didn't reconnect after 4 "
                                      "tries. The agent did not answer."));
    EXPECT_EQ(model->reconnector().reconnectStatus("android:R5"), std::nullopt);
    EXPECT_TRUE(harness.loggedLine("android:R5 reconnect 4: Connecting again"));
}

TEST_F(SessionReconnectTest, ATryThatConnectsEndsTheReconnect) {
    auto live = connect();
    auto again = harness.prepare<FakeAndroidBackend>("R5");
    live->end("The phone went to sleep.");
    harness.settle();
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::live());
    EXPECT_EQ(model->shown().currentSurface(), again->surfaceValue);
    EXPECT_TRUE(model->reconnector().records.get().empty());
    EXPECT_TRUE(harness.loggedLine("android:R5 reconnected: Live again after try 1"));
}

TEST_F(SessionReconnectTest, AMissingDeviceIsParkedAfterAMinuteAndTriedWhenItReturns) {
    connect();
    harness.android("", "");
    harness.advance(4s);
    harness.advance(4s); // the second read without it ends the session
    ASSERT_FALSE(model->sessions().live().contains("android:R5"));
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::lost("The device disconnected."));
    EXPECT_EQ(model->reconnector().reconnectStatus("android:R5")->detail(),
              "Waiting for android:R5 to come back.");
    for (int i = 0; i < 15; ++i) {
        harness.advance(4s);
    }
    EXPECT_EQ(model->reconnector().reconnectStatus("android:R5"), std::nullopt) << "parked";
    EXPECT_EQ(model->shown().phase.get().text,
              "Connection lost\nThe device disconnected. android:R5 didn't come back "
              "within a minute. Obrisk connects again when it returns.");

    auto back = harness.prepare<FakeAndroidBackend>("R5");
    harness.android("R5 device model:Pixel_R5\n", "");
    harness.advance(4s);
    EXPECT_EQ(back->starts, 0);
    harness.advance(1s);
    EXPECT_EQ(back->starts, 1) << "tried a second after it was seen again";
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::live());
}

TEST_F(SessionReconnectTest, WakeTriesAParkedMissingDeviceAtOnce) {
    connect();
    harness.android("", "");
    for (int i = 0; i < 18; ++i) {
        harness.advance(4s);
    }
    ASSERT_TRUE(model->reconnector().records.get().at("android:R5").parkedAbsent);
    auto back = harness.prepare<FakeAndroidBackend>("R5");
    harness.android("R5 device model:Pixel_R5\n", "");
    ASSERT_TRUE(harness.wake);
    harness.wake();
    harness.settle();
    EXPECT_EQ(back->starts, 1);
    // The log's count began with the session's first line, 18 steps of 4 s before the wake.
    auto lines = harness.log->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "72.000 seconds This computer wake: Checking devices after sleep"),
              lines.end())
        << ::testing::PrintToString(lines);
}

TEST_F(SessionReconnectTest, OnlyShownDevicesAreBroughtBackAndThePersonCanStop) {
    DeviceTarget other = phoneRow("R9");
    auto live = connect();
    auto warm = harness.live(other);
    warm->end("Unplugged");
    EXPECT_FALSE(model->reconnector().records.get().contains("android:R9"))
        << "a warm device is not brought back";

    auto held = harness.prepare<FakeAndroidBackend>("R5");
    held->holdStart = true;
    live->end("The phone went to sleep.");
    ASSERT_TRUE(harness.runUntil([&] { return held->starts == 1; }));
    live->end("Again");
    EXPECT_EQ(model->reconnector().records.get().at("android:R5").reason, "The phone went to sleep.");
    model->reconnector().stopReconnectingByPerson("android:R5");
    held->startGate.settle();
    harness.settle();
    EXPECT_TRUE(model->reconnector().records.get().empty());
    EXPECT_FALSE(model->sessions().live().contains("android:R5"));
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::lost("The phone went to sleep."));
}

} // namespace
} // namespace obrisk
