#include "ControlCoreFixture.h"

#include <gtest/gtest.h>

namespace obrisk::testing {
namespace {

class ControlGrantsTest : public CoreFixture<> {
protected:
    std::future<void> authorize(const ControlDevice& d, bool isErase = false, bool requirePrompt = false) {
        return start(grants->authorize(d, "An agent", isErase, requirePrompt,
                                       CallContext(stops.emplace_back().get_token())));
    }
    std::string outcome(std::future<void>& pending) {
        try {
            finish(pending);
            return "allowed";
        } catch (...) {
            return errorText(std::current_exception());
        }
    }
    const std::string denied = "notGranted: The person hasn't allowed agent control of Name of sim-a.";
};

TEST_F(ControlGrantsTest, AllowIsRememberedForVirtualDevicesOnly) {
    installPresenter();
    struct Case {
        ControlDevice device;
        ControlGrants::Answer answer;
        bool remembered;
    } cases[] = {
        {device("sim-a"), ControlGrants::Answer::allow, true},
        {device("iphone-a", ControlDeviceKind::iPhone), ControlGrants::Answer::allow, false},
        {device("phone-a", ControlDeviceKind::androidPhone), ControlGrants::Answer::allowAllVirtual, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.id);
        presented.clear();
        auto first = authorize(c.device);
        ASSERT_EQ(presented.size(), 1u);
        EXPECT_EQ(presented[0].device.id, c.device.id);
        answerLast(c.answer);
        EXPECT_EQ(outcome(first), "allowed");
        EXPECT_EQ(dismissed.back(), presented[0].id);
        auto second = authorize(c.device);
        EXPECT_EQ(presented.size(), c.remembered ? 1u : 2u);
        if (!c.remembered) {
            answerLast(ControlGrants::Answer::deny);
        }
        outcome(second);
    }
    // An allow-all answer for a phone allowed that request only.
    EXPECT_FALSE(await(grants->allowsAllVirtual()));
}

TEST_F(ControlGrantsTest, EraseAndFreshGrantAlwaysAsk) {
    installPresenter();
    allowAll();
    auto erase = authorize(device("sim-a"), true);
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_TRUE(presented[0].isErase);
    answerLast(ControlGrants::Answer::allow);
    EXPECT_EQ(outcome(erase), "allowed");

    auto fresh = authorize(device("sim-a"), false, true);
    EXPECT_EQ(presented.size(), 2u);
    answerLast(ControlGrants::Answer::deny);
    EXPECT_EQ(outcome(fresh), denied);

    // Covered by allow-all without a prompt.
    auto plain = authorize(device("sim-a"));
    EXPECT_EQ(outcome(plain), "allowed");
    EXPECT_EQ(presented.size(), 2u);
}

TEST_F(ControlGrantsTest, NoAnswerWithinTheTimeOutDenies) {
    installPresenter();
    auto pending = authorize(device("sim-a"));
    clock.advance(119s);
    settle();
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    clock.advance(1s);
    EXPECT_EQ(outcome(pending), denied);
    EXPECT_EQ(dismissed.size(), 1u);
    // A late answer is ignored, and nothing waits any more.
    answerLast(ControlGrants::Answer::allow);
    EXPECT_TRUE(await(grants->pendingRequests()).empty());
    EXPECT_FALSE(await(grants->isGranted(device("sim-a"))));
}

TEST_F(ControlGrantsTest, DrainDeniesPendingRequestsAndRefusesUntilItEnds) {
    installPresenter();
    auto one = authorize(device("sim-a"));
    answerLast(ControlGrants::Answer::allow);
    EXPECT_EQ(outcome(one), "allowed");
    auto a = authorize(device("sim-a"), true);
    auto b = authorize(device("sim-a"), true);
    allowAll();
    await(grants->beginDrain());
    EXPECT_EQ(outcome(a), denied);
    EXPECT_EQ(outcome(b), denied);
    EXPECT_EQ(dismissed.size(), 3u);
    auto refused = authorize(device("sim-a"));
    EXPECT_EQ(outcome(refused), "unavailable: Device connections are being disconnected.");
    await(grants->endDrain());
    // The one-by-one grant is gone; allow-all survives the drain.
    EXPECT_TRUE(await(grants->allowsAllVirtual()));
    await(grants->setAllowAllVirtual(false));
    EXPECT_FALSE(await(grants->isGranted(device("sim-a"))));
}

TEST_F(ControlGrantsTest, WithoutPresenterOnlyCoveredRequestsPass) {
    auto asked = authorize(device("sim-a"));
    EXPECT_EQ(outcome(asked), "notGranted: Nothing can ask the person about Name of sim-a right now.");
    allowAll();
    auto covered = authorize(device("sim-a"));
    EXPECT_EQ(outcome(covered), "allowed");
}

TEST_F(ControlGrantsTest, LatePresenterSeesPendingRequestsAndCancelledCallerIsDismissed) {
    // A presenter that exists but is replaced: the request is pending before the new one comes.
    await(grants->setPresenter([](const ControlGrants::Request&) {}, {}));
    auto pending = authorize(device("sim-a"));
    installPresenter();
    ASSERT_EQ(presented.size(), 1u);
    stops.back().request_stop();
    EXPECT_EQ(outcome(pending), "other: The call was cancelled.");
    EXPECT_EQ(dismissed, std::vector<std::string>{presented[0].id});
    EXPECT_TRUE(await(grants->pendingRequests()).empty());
}

TEST_F(ControlGrantsTest, AllowAllAnswerSetsTheSwitchAndTellsTheListener) {
    std::vector<bool> changes;
    await(grants->setAllowAllChange([&](bool value) { changes.push_back(value); }));
    installPresenter();
    auto pending = authorize(device("emu-a", ControlDeviceKind::emulator), true);
    answerLast(ControlGrants::Answer::allowAllVirtual);
    EXPECT_EQ(outcome(pending), "allowed");
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_TRUE(await(grants->isGranted(device("sim-b"))));
    await(grants->revokeAll());
    EXPECT_TRUE(await(grants->allowsAllVirtual()));
}

} // namespace
} // namespace obrisk::testing
