// The fleet tool inside the app model: a shut-down closes the device's live session first and the
// inventory is read again before the phase text goes.

#include "../ModelHarness.h"

namespace obrisk {
namespace fleetToolModelTests {

using namespace modeltest;

TEST(FleetToolInTheModel, ShutDownLetsGoOfTheLiveSessionBeforeItClaimsTheDevice) {
    ModelHarness h;
    h.simulators({{"AAAA-1111", "Test Phone", "Booted"}});
    DevicesModel& model = h.make();
    model.inventory().startRefreshing();
    ASSERT_TRUE(h.runUntil([&] { return model.inventory().hasLoaded.get(); }));
    h.settle();
    DeviceTarget row = model.inventory().targets.get().front();
    h.live(row);
    ASSERT_TRUE(model.sessions().live().contains(row.id));

    model.fleet().shutDown(row);
    EXPECT_EQ(model.fleet().activity(row.id), "shutting down");
    ASSERT_TRUE(h.runUntil([&] { return model.fleet().inFlight.empty(); }));
    EXPECT_FALSE(model.sessions().live().contains(row.id));
    EXPECT_EQ(h.calls("xcrun", "simctl shutdown AAAA-1111"), 1);
    EXPECT_EQ(model.fleet().error.get(), std::nullopt);
    EXPECT_FALSE(model.fleet().activity(row.id));
}

} // namespace fleetToolModelTests
} // namespace obrisk
