#include "App/Studio/Overlay/AuditState.h"

#include <gtest/gtest.h>

namespace obrisk::studio {
namespace auditStateTests {

const AuditFinding finding{AuditFinding::Rule::missingLabel,
                           "e1",
                           {0, 0, 0.1, 0.1},
                           "This button has nothing for a screen reader to say."};
const ReadingStop stop{1, "e1", {0, 0, 0.1, 0.1}, "Unlabeled button"};

TEST(AuditState, OneAuditAtATimeAndAFailureClearsTheResults) {
    AuditState state;
    auto first = state.begin();
    ASSERT_TRUE(first);
    EXPECT_FALSE(state.begin()); // dropped, not queued
    EXPECT_TRUE(state.finish(*first, {finding}, {stop}));
    EXPECT_TRUE(state.hasAudited.get());
    EXPECT_FALSE(state.isAuditing.get());
    state.selectedFinding.set(finding.id());

    auto second = state.begin();
    ASSERT_TRUE(second);
    EXPECT_FALSE(state.selectedFinding.get()); // deselected at every start
    EXPECT_EQ(state.findings.get().size(), 1U); // the old results stay shown meanwhile
    EXPECT_TRUE(state.fail(*second, "This device doesn't offer a UI tree yet."));
    EXPECT_TRUE(state.findings.get().empty());
    EXPECT_TRUE(state.stops.get().empty());
    EXPECT_FALSE(state.hasAudited.get());
    EXPECT_EQ(state.message.get(), "This device doesn't offer a UI tree yet.");

    auto third = state.begin();
    EXPECT_FALSE(state.message.get()); // the next audit clears the failure
    EXPECT_TRUE(state.finish(*third, {}, {}));
    EXPECT_TRUE(state.hasAudited.get());
}

TEST(AuditState, ResultsOfTheOldDeviceAreDroppedAfterADeviceChange) {
    AuditState state;
    auto earlier = state.begin();
    ASSERT_TRUE(state.finish(*earlier, {finding}, {stop}));
    auto running = state.begin();
    ASSERT_TRUE(running);
    state.deviceChanged();
    EXPECT_TRUE(state.findings.get().empty());
    EXPECT_FALSE(state.hasAudited.get());
    EXPECT_FALSE(state.isAuditing.get()); // the new device can be audited at once

    auto fresh = state.begin();
    ASSERT_TRUE(fresh);
    // The audit of the old screen ends late: neither its results nor its failure land.
    EXPECT_FALSE(state.finish(*running, {finding}, {stop}));
    EXPECT_FALSE(state.fail(*running, "gone"));
    EXPECT_TRUE(state.findings.get().empty());
    EXPECT_FALSE(state.message.get());
    EXPECT_TRUE(state.isAuditing.get()); // still the fresh audit's
    EXPECT_TRUE(state.finish(*fresh, {}, {stop}));
    EXPECT_EQ(state.stops.get().size(), 1U);
}

} // namespace auditStateTests
} // namespace obrisk::studio
