/*
 * Tests how SimHID picks the direct or the legacy input route and turns touches, buttons, key
 * usages and crown turns into events on it. The fakes at the end of both routes keep what was sent
 * in order, and the clock is virtual, so holds and gaps can be measured exactly. Calls that return
 * nothing leave their work to a queue, so a test syncs that queue before it looks at what was
 * sent, while awaited calls go through runToEnd. Touches from a person and from an agent compete
 * for the same screen, and an epoch number ties an agent's touches to the sequence it began.
 */
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Simulator/Input/SimKeyboard.h"
#include "Runtime/Actor.h"
#include "SimInputFixture.h"
#include "VirtualTime.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using Phase = SimHID::Phase;

// The base class supplies the platform, the device and the fakes with both routes working, so a
// test only breaks the part it is about, and does so before it calls make.
struct HIDFixture : testing::Test, SimInputWorld {
    VirtualClock clock;
    std::shared_ptr<TouchFeedbackLog> feedback = std::make_shared<TouchFeedbackLog>();

    // requireDirect wins over preferIndigo: the direct route is tried and its failure is final.
    // preferIndigo alone goes straight to the legacy route. With neither, the direct route is
    // tried first and the legacy one is the fallback. Construction may wait on the clock, hence
    // runAdvancing.
    std::unique_ptr<SimHID> make(bool requireDirect, bool preferIndigo) {
        SimHID::Options options;
        options.requireDirect = requireDirect;
        options.preferIndigo = preferIndigo;
        options.clock = &clock;
        options.feedback = feedback;
        return runAdvancing(clock, [&] { return std::make_unique<SimHID>(runtime, device, options); });
    }
    std::string makeFailure(bool requireDirect, bool preferIndigo) {
        try {
            make(requireDirect, preferIndigo);
        } catch (const BackendFailure& failure) {
            return failure.message();
        }
        return "made";
    }

    // The touches sent on the direct route, in order.
    std::vector<SimTouch> touches() const { return only<SimTouch>(connection->sent()); }

    // Keeps the events of one type in the order they were sent and silently drops the rest. A test
    // that must know nothing else was sent has to compare the totals as well, as the crown test
    // does.
    template <class Event, class Variant>
    static std::vector<Event> only(const std::vector<Variant>& sent) {
        std::vector<Event> found;
        for (const auto& event : sent) {
            if (const auto* one = std::get_if<Event>(&event)) {
                found.push_back(*one);
            }
        }
        return found;
    }
};

TEST_F(HIDFixture, RouteChoice) {
    // An iPhone that prefers the legacy route never tries the direct one.
    auto legacy = make(false, true);
    EXPECT_FALSE(legacy->usesDTUHID());
    EXPECT_EQ(platform.connectionRequests(), 0);
    // A watch tries the direct route anyway, and its failure is fatal.
    connection->setReplies(FakeMessageConnection::Barrier::fail);
    EXPECT_EQ(makeFailure(true, true),
              "This simulator's input service didn't answer. Try again once it finishes starting.");
    // An iPhone falls back to the legacy route when the direct one fails.
    auto fallback = make(false, false);
    EXPECT_FALSE(fallback->usesDTUHID());
    // Without the legacy route's pieces, input does not start.
    device->setLegacyHIDClient(nullptr);
    EXPECT_EQ(makeFailure(false, false), "Input for this simulator didn't start.");
    // A new connection replaces the one scripted to fail. The legacy client is still gone, so this
    // shows that the direct route is enough by itself.
    platform.setConnection(digitizerPort, std::make_shared<FakeMessageConnection>());
    EXPECT_TRUE(make(false, false)->usesDTUHID());
}

TEST_F(HIDFixture, TheLegacyRouteNeedsItsMessageFunctions) {
    // The legacy client is still in place; only the platform's part of that route is taken away,
    // and that alone keeps input from starting.
    platform.setLegacyInputRoute(false);
    EXPECT_EQ(makeFailure(false, true), "Input for this simulator didn't start.");
}

// A one-finger touch-down at the very bottom marks the whole sequence as an edge gesture; with a
// second finger it does not.
TEST_F(HIDFixture, BottomEdgeIsLatchedAtTouchDown) {
    auto hid = make(false, false);
    // A height of 0.99 counts as the bottom edge. The mark is decided here and kept, so the move
    // to 0.5 and the lift at 0.4 still carry it.
    hid->touch(Phase::down, 0.5, 0.99);
    hid->touch(Phase::move, 0.5, 0.5);
    hid->touch(Phase::up, 0.5, 0.4);
    hid->touch(Phase::down, 0.3, 0.99, SimHID::Point{0.6, 0.99});
    hid->touch(Phase::up, 0.3, 0.5, SimHID::Point{0.6, 0.5});
    hid->queue().sync([] {});
    auto sent = touches();
    ASSERT_EQ(sent.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].edge, SimEdge::bottom) << i;
        // Relies on down, move and up having the values 0, 1 and 2.
        EXPECT_EQ(sent[i].phase, Phase(i));
    }
    EXPECT_EQ(sent[3].edge, SimEdge::none);
    EXPECT_TRUE(sent[3].second);

    // The legacy route keeps one identity from touch-down to lift, and holds points to the screen.
    auto legacy = make(false, true);
    legacy->touch(Phase::down, 0.5, 0.99);
    // 1.2 and -0.1 lie off the screen and are held to 1 and 0.
    legacy->touch(Phase::move, 1.2, -0.1);
    legacy->touch(Phase::up, 0.5, 0.99);
    legacy->touch(Phase::down, 0.5, 0.5);
    legacy->queue().sync([] {});
    auto legacyTouches = only<SimLegacyTouch>(legacySent());
    ASSERT_EQ(legacyTouches.size(), 4u);
    // The first number is the identity, the first flag says the finger is lifted and the second
    // marks an edge gesture. The identity stays 1 up to the lift, and the next touch-down gets 2.
    EXPECT_EQ(legacyTouches[0], (SimLegacyTouch{1, {0.5, 0.99}, false, true, SimHID::touchTarget}));
    EXPECT_EQ(legacyTouches[1], (SimLegacyTouch{1, {1, 0}, false, true, SimHID::touchTarget}));
    EXPECT_EQ(legacyTouches[2], (SimLegacyTouch{1, {0.5, 0.99}, true, true, SimHID::touchTarget}));
    EXPECT_EQ(legacyTouches[3], (SimLegacyTouch{2, {0.5, 0.5}, false, false, SimHID::touchTarget}));
}

// The person wins: their touch-down lifts the agent's finger first, the agent's old sequence is
// refused from then on, and no new one begins until the person lifts.
TEST_F(HIDFixture, APersonsTouchLiftsAndLocksOutTheAgent) {
    auto hid = make(false, false);
    // The epoch must be handed back with each of the agent's touches; an empty answer means the
    // agent may not begin now.
    auto epoch = runToEnd(hid->agentBegin());
    ASSERT_TRUE(epoch);
    EXPECT_TRUE(runToEnd(
        hid->agentTouch(Phase::down, {0.2, 0.2}, SimHID::Point{0.4, 0.2}, SimHID::Edge::none, *epoch)));
    EXPECT_TRUE(runToEnd(
        hid->agentTouch(Phase::move, {0.3, 0.3}, SimHID::Point{0.5, 0.3}, SimHID::Edge::none, *epoch)));
    hid->touch(Phase::down, 0.7, 0.7);
    hid->queue().sync([] {});
    auto sent = touches();
    ASSERT_EQ(sent.size(), 4u);
    // The agent's fingers are lifted where its last move left them, not where they first touched,
    // and the lift goes out before the person's touch-down, so the two sequences don't overlap.
    EXPECT_EQ(sent[2], (SimTouch{Phase::up, {0.3, 0.3}, SimHID::Point{0.5, 0.3}, SimEdge::none}));
    EXPECT_EQ(sent[3].phase, Phase::down);
    EXPECT_EQ(sent[3].point.x, 0.7);
    // One cancel for each of the agent's two fingers, numbered 0 and 1. The down and the move
    // before them leave no entry.
    EXPECT_EQ(feedback->entries(),
              (std::vector<TouchFeedbackLog::Entry>{{TouchPhase::cancel, TouchSource::agent, 0, 0, 0},
                                                    {TouchPhase::cancel, TouchSource::agent, 1, 0, 0}}));

    // The function passed with a touch runs only when the touch is accepted, so a refused one must
    // return false and leave this flag alone.
    bool ran = false;
    EXPECT_FALSE(runToEnd(hid->agentTouch(Phase::up, {0.3, 0.3}, std::nullopt, SimHID::Edge::none, *epoch,
                                          [&] { ran = true; })));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(runToEnd(hid->agentBegin()));
    hid->touch(Phase::up, 0.7, 0.7);
    auto next = runToEnd(hid->agentBegin());
    ASSERT_TRUE(next);
    // The next epoch is exactly one above the first, although a begin was refused in between.
    EXPECT_EQ(*next, *epoch + 1);
    EXPECT_TRUE(runToEnd(hid->agentTouch(Phase::down, {0.5, 0.99}, std::nullopt, SimHID::Edge::bottom, *next,
                                         [&] { ran = true; })));
    EXPECT_TRUE(ran);
    EXPECT_EQ(touches().back().edge, SimEdge::bottom);
}

TEST_F(HIDFixture, HeldPressesReleaseAfter100msOrAtStop) {
    auto hid = make(false, false);
    // Lists the button events as usage and pressed state, and checks on the way that each is on
    // the consumer page.
    auto usages = [&] {
        std::vector<std::pair<std::uint32_t, bool>> found;
        for (const auto& button : only<SimButton>(connection->sent())) {
            EXPECT_EQ(button.page, SimKeyboard::consumerPage);
            found.emplace_back(button.usage, button.pressed);
        }
        return found;
    };
    hid->button(0);
    // The hold must have begun before the clock moves. Advancing earlier would start the 100 ms
    // from a later time, and the release would miss its mark.
    clock.waitForSleepers(1);
    clock.advance(99ms);
    hid->queue().sync([] {});
    EXPECT_EQ(usages(), (std::vector<std::pair<std::uint32_t, bool>>{{64, true}}));
    clock.advance(1ms);
    hid->queue().sync([] {});
    EXPECT_EQ(usages(), (std::vector<std::pair<std::uint32_t, bool>>{{64, true}, {64, false}}));

    hid->button(1);
    hid->queue().sync([] {});
    // No time has passed since the second press, so its release can only come from the stop. The
    // second that passes afterwards must not bring another one, which leaves four events: a press
    // and a release for each button.
    EXPECT_TRUE(runToEnd(hid->stop()));
    EXPECT_EQ(usages().back(), std::make_pair(std::uint32_t{48}, false));
    clock.advance(1s);
    EXPECT_EQ(usages().size(), 4u);
    EXPECT_TRUE(connection->isCancelled());
}

TEST_F(HIDFixture, UsagesOnTheKeyboardPageAreKeysOthersAreButtons) {
    auto hid = make(false, false);
    // The number 40 is the same in both calls; the page alone decides whether it goes out as a key
    // or as a button.
    hid->usage(SimKeyboard::keyboardPage, 40, true);
    hid->usage(SimKeyboard::consumerPage, 40, false);
    hid->queue().sync([] {});
    EXPECT_EQ(connection->sent(),
              (std::vector<SimInput>{SimKeyboardKey{40, true}, SimButton{12, 40, false}}));

    auto legacy = make(false, true);
    legacy->usage(SimKeyboard::keyboardPage, 4, true);
    legacy->button(0);
    legacy->queue().sync([] {});
    // The legacy route sends key usages to the touch target and buttons to the button target. The
    // clock hasn't moved, so the button's release isn't due yet and only the press is listed.
    EXPECT_EQ(legacySent(), (std::vector<SimInput>{SimLegacyUsage{7, 4, true, SimHID::touchTarget},
                                                   SimLegacyButton{0, true, SimHID::buttonTarget}}));
}

TEST_F(HIDFixture, CrownTurnsArriveInPieces16msApart) {
    auto hid = make(false, false);
    // Collects the turns and also checks that nothing but turns was sent.
    auto turns = [&] {
        std::vector<double> found;
        for (const auto& turn : only<SimCrownTurn>(connection->sent())) {
            found.push_back(turn.delta);
        }
        EXPECT_EQ(found.size(), connection->sent().size());
        return found;
    };
    // 100 in 5 pieces is 20 at once and four more at 16, 32, 48 and 64 ms. Those four wait on the
    // clock, so all of them must be asleep before it is moved.
    hid->crown(100, 5);
    clock.waitForSleepers(4);
    hid->queue().sync([] {});
    EXPECT_EQ(turns(), (std::vector<double>{20}));
    clock.advance(16ms);
    hid->queue().sync([] {});
    EXPECT_EQ(turns().size(), 2u);
    clock.advance(48ms);
    hid->queue().sync([] {});
    EXPECT_EQ(turns(), (std::vector<double>{20, 20, 20, 20, 20}));

    // Zero pieces neither divides by zero nor loses the turn: the whole 100 goes out at once.
    hid->crown(100, 0);
    hid->queue().sync([] {});
    EXPECT_EQ(turns().back(), 100);

    // The legacy route sends nothing for the crown, even after ample time for the pieces to
    // arrive.
    auto legacy = make(false, true);
    legacy->crown(100, 2);
    clock.advance(1s);
    legacy->queue().sync([] {});
    EXPECT_TRUE(legacySent().empty());
}

TEST(SimCrownTest, ScrollsBecomeTurns) {
    // The sign turns over. With the flag set the amount is kept, 12.5 giving -12.5; without it the
    // amount is multiplied by ten, -3 giving 30, and 30 would give -300 but is held to -200. A
    // scroll as small as 0.005, or one that isn't finite, gives no turn.
    EXPECT_EQ(SimCrown::delta(0.005, true), std::nullopt);
    EXPECT_EQ(SimCrown::delta(30, false), -200.0);
    EXPECT_EQ(SimCrown::delta(-3, false), 30.0);
    EXPECT_EQ(SimCrown::delta(12.5, true), -12.5);
    EXPECT_EQ(SimCrown::delta(std::numeric_limits<double>::infinity(), true), std::nullopt);
}

// Stopping lifts what is held, and the route's last barrier decides whether clean-up is confirmed.
TEST_F(HIDFixture, StopLiftsEverythingAndReportsTheLastBarrier) {
    auto hid = make(false, false);
    hid->touch(Phase::down, 0.4, 0.4, SimHID::Point{0.6, 0.6});
    hid->queue().sync([] {});
    connection->setReplies(FakeMessageConnection::Barrier::silent);
    // The barrier gets no answer from here on, and stop waits for it on the virtual clock. It
    // therefore runs on another thread, while this one lets the time pass.
    auto stopped = std::async(std::launch::async, [&] { return runToEnd(hid->stop()); });
    // Time that passes before stop is asleep wouldn't count towards its wait.
    clock.waitForSleepers(1);
    clock.advance(2s);
    EXPECT_FALSE(stopped.get());
    auto sent = touches();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (SimTouch{Phase::up, {0.4, 0.4}, SimHID::Point{0.6, 0.6}, SimEdge::none}));
    EXPECT_EQ(feedback->generation(), 1u);

    // A second stop returns true although the barrier is still silent. After a stop both the agent
    // and the person are refused, so the touches stay at the first touch-down and its lift.
    EXPECT_TRUE(runToEnd(hid->stop()));
    EXPECT_FALSE(runToEnd(hid->agentBegin()));
    hid->touch(Phase::down, 0.1, 0.1);
    hid->queue().sync([] {});
    EXPECT_EQ(touches().size(), 2u);

    // The legacy route doesn't use the silent connection, so its stop is confirmed.
    auto legacy = make(false, true);
    EXPECT_TRUE(runToEnd(legacy->stop()));
}

} // namespace
} // namespace obrisk
