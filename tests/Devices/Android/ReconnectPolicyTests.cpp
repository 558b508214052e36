// The reconnect schedule of an Android stream: waits and attempts after a drop, the drop budget
// over two minutes, exhaustion and a device that is gone.

#include "Devices/Android/Link/ReconnectPolicy.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using P = ReconnectPolicy;

P::Duration at(double seconds) {
    return std::chrono::duration_cast<P::Duration>(std::chrono::duration<double>(seconds));
}

TEST(ReconnectPolicy, WaitsThenAttemptsOnTheSchedule) {
    P policy;
    EXPECT_EQ(policy.next(at(5), true), P::Decision(P::Wait{250ms})) << "nothing dropped yet";
    EXPECT_EQ(policy.next(at(6), true), P::Decision(P::Wait{250ms}));
    policy.dropped(at(100), "Frames stopped arriving");
    EXPECT_EQ(policy.next(at(100.1), true), P::Decision(P::Wait{at(0.15)}));
    EXPECT_EQ(policy.next(at(100.25), true), P::Decision(P::Attempt{1}));
    EXPECT_EQ(policy.due, at(100.75));
    EXPECT_EQ(policy.next(at(100.5), true), P::Decision(P::Wait{250ms}));
    // A drop while pending only replaces the reason.
    policy.dropped(at(100.6), "The agent closed its video socket");
    EXPECT_EQ(policy.drops.size(), 1u);
    EXPECT_EQ(policy.next(at(100.75), true), P::Decision(P::Attempt{2}));
    EXPECT_EQ(policy.next(at(101.75), true), P::Decision(P::Attempt{3}));
    EXPECT_EQ(policy.next(at(103.75), true), P::Decision(P::Attempt{4}));
    EXPECT_EQ(policy.next(at(105.75), true), P::Decision(P::Attempt{5}));
    EXPECT_EQ(policy.due, at(105.75)) << "the last attempt sets no due time";
    EXPECT_EQ(policy.next(at(106), true), P::Decision(P::Exhausted{"The agent closed its video socket"}));
    EXPECT_EQ(policy.next(at(106), false), P::Decision(P::Gone{}));
}

TEST(ReconnectPolicy, FiveDropsInTwoMinutesGiveUp) {
    struct Case {
        const char* name;
        std::vector<double> drops;
        double decided;
        bool givesUp;
    };
    const Case cases[] = {
        {"within two minutes", {0, 10, 20, 30, 40}, 40, true},
        {"the first has aged out", {0, 10, 20, 30, 130}, 130, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P policy;
        for (std::size_t i = 0; i < c.drops.size(); ++i) {
            policy.dropped(at(c.drops[i]), "drop " + std::to_string(i + 1));
            if (i + 1 < c.drops.size()) {
                EXPECT_EQ(policy.next(at(c.drops[i] + 0.25), true), P::Decision(P::Attempt{1}));
                policy.attempts = 0; // reconnected
                policy.due.reset();
            }
        }
        auto decision = policy.next(at(c.decided), true);
        if (c.givesUp) {
            EXPECT_EQ(decision,
                      P::Decision(P::TooManyDrops{"The connection dropped 5 times in 2 minutes: drop 5"}));
            EXPECT_EQ(policy.next(at(c.decided), false), P::Decision(P::Gone{}));
        } else {
            EXPECT_EQ(decision, P::Decision(P::Wait{250ms}));
        }
    }
}

} // namespace
} // namespace obrisk
