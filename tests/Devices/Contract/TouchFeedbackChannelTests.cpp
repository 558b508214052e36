#include "Devices/Contract/TouchFeedbackChannel.h"

#include "Runtime/MainExecutor.h"

#include "Devices/Contract/ShellGeometryPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace obrisk {
namespace {

using Phase = TouchFeedbackChannel::Phase;
using Source = TouchFeedbackChannel::Source;

struct ChannelFixture {
    ChannelFixture() : channel(TouchFeedbackChannel::create(main, [this] { return now; })) {
        channel->setEnabled(true);
        main.poll();
    }
    void record(Phase phase, double x, double y, int pointer = 0, Source source = Source::human) {
        channel->record(phase, source, pointer, x, y, channel->generation());
    }
    // Subscribes an observer that counts its wake-ups.
    Subscription counting(int& wakes) {
        std::optional<Subscription> s = channel->subscribe([&wakes] { ++wakes; });
        EXPECT_TRUE(s);
        return std::move(*s);
    }

    LoopMainExecutor main;
    double now = 100;
    std::shared_ptr<TouchFeedbackChannel> channel;
};

TEST(TouchFeedbackChannel, RecordsAreDroppedWhenDisabledStaleOrMalformed) {
    ChannelFixture f;
    int wakes = 0;
    Subscription s = f.counting(wakes);
    std::uint64_t old = f.channel->generation();
    f.channel->clear();
    f.main.poll();
    wakes = 0;
    f.channel->record(Phase::down, Source::human, 0, 0.5, 0.5, old); // cut off by the clear
    f.record(Phase::down, 0.5, 0.5, -1);
    f.record(Phase::down, std::nan(""), 0.5);
    f.record(Phase::down, 0.5, std::numeric_limits<double>::infinity());
    f.record(Phase::move, 0.5, 0.5); // no contact to move
    f.channel->setEnabled(false);
    f.main.poll();
    wakes = 0;
    f.record(Phase::down, 0.5, 0.5);
    f.main.poll();
    EXPECT_TRUE(f.channel->snapshot().empty());
    EXPECT_EQ(wakes, 0);
}

TEST(TouchFeedbackChannel, AContactFollowsItsPhasesWithClampedPoints) {
    ChannelFixture f;
    f.record(Phase::down, 1.3, -0.2);
    f.now = 100.5;
    f.record(Phase::move, 0.4, 0.6);
    f.now = 101;
    f.record(Phase::cancel, 0, 0); // a cancel without a position ends at the last point
    f.record(Phase::move, 0.9, 0.9); // the contact has ended
    std::vector<TouchFeedbackChannel::Contact> contacts = f.channel->snapshot();
    ASSERT_EQ(contacts.size(), 1u);
    const auto& c = contacts[0];
    ASSERT_EQ(c.points.size(), 3u);
    EXPECT_EQ(c.points[0], (TouchFeedbackChannel::Point{1, 0, 100}));
    EXPECT_EQ(c.points[2].x, 0.4);
    EXPECT_EQ(c.points[2].y, 0.6);
    EXPECT_EQ(c.phase, Phase::cancel);
    EXPECT_EQ(c.endedAt, 101);
    EXPECT_EQ(c.downAt, 100);

    // A cancel beyond the top-left corner ends there, clamped, rather than at its last point.
    f.record(Phase::down, 0.4, 0.6, 1);
    f.record(Phase::cancel, -0.3, -0.1, 1);
    contacts = f.channel->snapshot();
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[1].points.back(), (TouchFeedbackChannel::Point{0, 0, 101}));
}

TEST(TouchFeedbackChannel, LimitsContactsAndPointsAndReplacesARepeatedDown) {
    ChannelFixture f;
    for (int pointer = 0; pointer < 9; ++pointer) {
        f.record(Phase::down, 0.1 * pointer, 0.5, pointer);
    }
    std::vector<TouchFeedbackChannel::Contact> contacts = f.channel->snapshot();
    ASSERT_EQ(contacts.size(), 8u);
    EXPECT_EQ(contacts.front().pointer, 1); // the oldest went
    for (int i = 0; i < 40; ++i) {
        f.record(Phase::move, 0.01 * i, 0.5, 1);
    }
    contacts = f.channel->snapshot();
    ASSERT_EQ(contacts.front().points.size(), 32u);
    EXPECT_DOUBLE_EQ(contacts.front().points.back().x, 0.39);
    f.record(Phase::down, 0.7, 0.7, 1, Source::agent); // another source: another contact
    f.record(Phase::down, 0.2, 0.2, 1); // same source and pointer: replaces, at the end
    contacts = f.channel->snapshot();
    EXPECT_EQ(contacts.back().pointer, 1);
    EXPECT_EQ(contacts.back().source, Source::human);
    EXPECT_EQ(contacts.back().points.size(), 1u);
}

TEST(TouchFeedbackChannel, AnEndedContactIsForgottenAtExactly042Seconds) {
    ChannelFixture f;
    f.record(Phase::down, 0.5, 0.5);
    f.record(Phase::up, 0.5, 0.5);
    f.now += 0.41;
    EXPECT_EQ(f.channel->snapshot().size(), 1u);
    f.now += 0.01;
    EXPECT_TRUE(f.channel->snapshot().empty());
}

TEST(TouchFeedbackChannel, GenerationsAndWakeUps) {
    ChannelFixture f;
    int wakes = 0;
    Subscription s = f.counting(wakes);
    std::uint64_t start = f.channel->generation();
    f.channel->setEnabled(true); // unchanged: no new generation
    EXPECT_EQ(f.channel->generation(), start);
    f.channel->setEnabled(false);
    f.channel->clear(); // on an empty, disabled channel too
    EXPECT_EQ(f.channel->generation(), start + 2);
    f.main.poll();
    EXPECT_EQ(wakes, 1); // both changes shared one wake-up
    f.channel->setEnabled(true);
    f.main.poll();
    wakes = 0;
    for (int i = 0; i < 50; ++i) {
        f.record(i == 0 ? Phase::down : Phase::move, 0.5, 0.5);
    }
    f.main.poll();
    EXPECT_EQ(wakes, 1);
}

TEST(TouchFeedbackChannel, AtMostEightObserversAndARecordFromAnotherThreadWakesOnMain) {
    ChannelFixture f;
    int wakes = 0;
    std::vector<Subscription> subscriptions;
    for (int i = 0; i < 8; ++i) {
        subscriptions.push_back(f.counting(wakes));
    }
    EXPECT_FALSE(f.channel->subscribe([] {}));
    subscriptions.pop_back();
    std::optional<Subscription> again = f.channel->subscribe([] {});
    EXPECT_TRUE(again);
    std::thread input([&] { f.record(Phase::down, 0.5, 0.5); });
    input.join();
    EXPECT_EQ(wakes, 0); // never inline on the input thread
    f.main.poll();
    EXPECT_EQ(wakes, 7);
}

} // namespace
} // namespace obrisk
