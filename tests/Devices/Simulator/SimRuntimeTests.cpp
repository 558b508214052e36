#include "DeviceManagement/BackendFailure.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Platform/Simulator/Fake/FakeSimPlatform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace obrisk {
namespace {

constexpr const char* runtimeUDID = "5A1B2C3D-0000-4000-8000-00000000A1B2";

std::string lookupFailure(const SimRuntime& runtime, std::string_view udid) {
    try {
        runtime.device(udid);
    } catch (const BackendFailure& failure) {
        EXPECT_EQ(failure.kind(), BackendFailure::Kind::unavailable);
        return failure.message();
    }
    return "found";
}

std::string sharedKit(const std::string& dir) {
    return dir + "/../SharedFrameworks/SimulatorKit.framework/SimulatorKit";
}
std::string privateKit(const std::string& dir) {
    return dir + "/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit";
}

struct DeveloperDirCase {
    const char* name;
    std::function<void(FakeSimPlatform&)> script;
    std::string expected;
};

// DEVELOPER_DIR counts only with SimulatorKit under it; then the selected Xcode; then the fallback,
// unchecked, which the load failure then names.
TEST(SimRuntimeTest, DeveloperDirectoryFollowsWhereSimulatorKitIs) {
    std::vector<DeveloperDirCase> cases{
        {"environment with the kit",
         [](FakeSimPlatform& p) {
             p.setEnvironment("DEVELOPER_DIR", "/X/Dev");
             p.addFile(privateKit("/X/Dev"));
         },
         "/X/Dev"},
        {"environment without the kit, selected Xcode with it",
         [](FakeSimPlatform& p) {
             p.setEnvironment("DEVELOPER_DIR", "/Empty");
             p.setLink(SimRuntime::selectedXcodeLink, "/Sel/Dev");
             p.addFile(sharedKit("/Sel/Dev"));
         },
         "/Sel/Dev"},
        {"neither usable",
         [](FakeSimPlatform& p) {
             p.setEnvironment("DEVELOPER_DIR", "/Empty");
             p.setLink(SimRuntime::selectedXcodeLink, "/AlsoEmpty");
         },
         SimRuntime::fallbackDeveloperDir},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeSimPlatform platform;
        platform.setLoadable(SimRuntime::coreSimulatorPath);
        testCase.script(platform);
        SimRuntime runtime(platform);
        EXPECT_EQ(runtime.developerDir(), testCase.expected);
    }
    FakeSimPlatform platform;
    platform.setLoadable(SimRuntime::coreSimulatorPath);
    SimRuntime runtime(platform);
    EXPECT_EQ(lookupFailure(runtime, runtimeUDID), std::string("SimulatorKit wasn't found in ") +
                                                       SimRuntime::fallbackDeveloperDir +
                                                       ". Select a full Xcode.");
}

TEST(SimRuntimeTest, SharedFrameworksKitWinsOverPrivateFrameworksKit) {
    FakeSimPlatform platform;
    FakeSimRuntime::install(platform, "/Dev");
    platform.addFile(privateKit("/Dev"));
    SimRuntime runtime(platform);
    EXPECT_EQ(runtime.simulatorKit("/Dev"), sharedKit("/Dev"));
    EXPECT_FALSE(runtime.loadFailure());
    EXPECT_EQ(platform.loadCount(sharedKit("/Dev")), 1);
    EXPECT_EQ(platform.loadCount(privateKit("/Dev")), 0);
}

// A failed load is the answer for the life of the process: never retried, same message each time.
TEST(SimRuntimeTest, LoadFailuresAreStickyAndNotRetried) {
    FakeSimPlatform platform;
    FakeSimRuntime runtimeWorld = FakeSimRuntime::install(platform, "/Dev");
    runtimeWorld.addDevice(runtimeUDID);
    platform.setLoadable(SimRuntime::coreSimulatorPath, false);
    SimRuntime runtime(platform);
    const std::string message = "CoreSimulator isn't installed. Open Xcode once to install it.";
    EXPECT_EQ(lookupFailure(runtime, runtimeUDID), message);
    platform.setLoadable(SimRuntime::coreSimulatorPath, true);
    EXPECT_EQ(lookupFailure(runtime, runtimeUDID), message);
    EXPECT_EQ(platform.loadCount(SimRuntime::coreSimulatorPath), 1);
    platform.setLegacyInputRoute(true);
    EXPECT_FALSE(runtime.hasLegacyInputRoute());

    FakeSimPlatform kitless;
    kitless.setLoadable(SimRuntime::coreSimulatorPath);
    kitless.setEnvironment("DEVELOPER_DIR", "/Dev");
    kitless.addFile(sharedKit("/Dev"));
    kitless.setLoadable(sharedKit("/Dev"), false);
    SimRuntime broken(kitless);
    EXPECT_EQ(lookupFailure(broken, runtimeUDID), "SimulatorKit wasn't found in /Dev. Select a full Xcode.");
}

struct LookupCase {
    const char* name;
    std::function<void(FakeSimPlatform&, FakeSimRuntime&)> script;
    std::string udid;
    std::string expected;
};

TEST(SimRuntimeTest, DeviceLookupRefusesWithTheReasonOfEachMissingStep) {
    std::string gone = "This simulator no longer exists.";
    std::vector<LookupCase> cases{
        {"no service", [](FakeSimPlatform& p, FakeSimRuntime&) { p.setService(std::nullopt); }, runtimeUDID,
         "This Xcode has no simulator service."},
        {"no context", [](FakeSimPlatform& p, FakeSimRuntime&) { p.setService(SimServiceStart{}); },
         runtimeUDID, "The simulator service didn't start: no reason given."},
        {"no context, with a reason",
         [](FakeSimPlatform& p, FakeSimRuntime&) {
             p.setService(SimServiceStart{nullptr, "Xcode is busy"});
         },
         runtimeUDID, "The simulator service didn't start: Xcode is busy."},
        {"no default set", [](FakeSimPlatform&, FakeSimRuntime& r) { r.context->setHasDefaultSet(false); },
         runtimeUDID, gone},
        {"lower-case identifier", [](FakeSimPlatform&, FakeSimRuntime&) {},
         "5a1b2c3d-0000-4000-8000-00000000a1b2", gone},
        {"unknown identifier", [](FakeSimPlatform&, FakeSimRuntime&) {},
         "00000000-0000-4000-8000-000000000000", gone},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeSimPlatform platform;
        FakeSimRuntime world = FakeSimRuntime::install(platform, "/Dev");
        world.addDevice(runtimeUDID);
        testCase.script(platform, world);
        SimRuntime runtime(platform);
        EXPECT_EQ(lookupFailure(runtime, testCase.udid), testCase.expected);
    }
}

// Devices without an identifier are skipped, and every lookup asks the platform afresh.
TEST(SimRuntimeTest, LookupSkipsDevicesWithoutAUUIDAndFindsTheMatch) {
    FakeSimPlatform platform;
    FakeSimRuntime world = FakeSimRuntime::install(platform, "/Dev");
    world.context->add(std::make_shared<FakeSimDevice>());
    world.context->add(nullptr);
    SimRuntime runtime(platform);
    EXPECT_EQ(lookupFailure(runtime, runtimeUDID), "This simulator no longer exists.");
    auto device = world.addDevice(runtimeUDID, 1);
    EXPECT_EQ(runtime.device(runtimeUDID), device);
    EXPECT_EQ(platform.serviceRequests(), (std::vector<std::string>{"/Dev", "/Dev"}));
}

// The legacy functions are asked for once, and never after a failed load.
TEST(SimRuntimeTest, LegacyFunctionsAreAskedForOnceAfterALoad) {
    FakeSimPlatform platform;
    FakeSimRuntime::install(platform, "/Dev");
    platform.setLegacyInputRoute(true);
    SimRuntime runtime(platform);
    EXPECT_TRUE(runtime.hasLegacyInputRoute());
    platform.setLegacyInputRoute(false);
    EXPECT_TRUE(runtime.hasLegacyInputRoute());

    FakeSimPlatform missing;
    FakeSimRuntime::install(missing, "/Dev");
    EXPECT_FALSE(SimRuntime(missing).hasLegacyInputRoute());
}

TEST(SimRuntimeTest, BootedOnlyForAStateOfThree) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> state;
        bool booted;
    };
    std::vector<Case> cases{{"3", 3, true}, {"1 (shutdown)", 1, false}, {"missing", std::nullopt, false}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeSimDevice device;
        device.setState(testCase.state);
        EXPECT_EQ(SimRuntime::isBooted(device), testCase.booted);
    }
}

} // namespace
} // namespace obrisk
