#include "App/Model/Conditions/ConditionRoute.h"
#include "App/Model/Conditions/ConditionsTool.h"

#include "App/Model/FakeController.h"
#include "App/Model/ModelHarness.h"

#include "Devices/Android/Controller/AndroidController.h"
#include "Devices/Android/Link/AndroidShell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace obrisk {
namespace {

using namespace modeltest;
using Feature = ControlFeature;
using Features = std::set<ControlFeature>;

std::exception_ptr timedOut() {
    return std::make_exception_ptr(ControlError::timedOut("The device didn't answer in 10 seconds."));
}

struct ConditionsToolTest : ::testing::Test {
    ModelHarness harness;
    DevicesModel* model = nullptr;
    std::shared_ptr<ConditionsTool> shared = std::make_shared<ConditionsTool>();
    ConditionsTool& tool = *shared;
    DeviceTarget row = simulatorRow("SIM-1", "iPhone 16");
    std::shared_ptr<RecordingEnvironmentController> device =
        std::make_shared<RecordingEnvironmentController>();

    // The model's teardown puts conditions back through this very tool.
    void SetUp() override {
        auto services = harness.services();
        services.conditions = shared;
        harness.model =
            std::make_unique<DevicesModel>(harness.main, harness.settings, services, harness.clock);
        model = harness.model.get();
    }

    void show(std::shared_ptr<DeviceController> controller) { harness.showLive(row, std::move(controller)); }

    void run(boost::asio::awaitable<void> operation) { harness.run(std::move(operation)); }
    bool restore(std::shared_ptr<DeviceController> controller) {
        return harness.run(tool.restore(row.id, std::move(controller)));
    }
    void bold(bool on) {
        run(tool.setEnvironment(
            [on](ConditionValues& values, ControlEnvironment& request) {
                values.boldText = on;
                request.boldText = on;
            },
            model->gate()));
    }
    std::optional<std::string> result(Feature feature) const {
        auto all = tool.results.get();
        auto found = all.find(feature);
        return found == all.end() ? std::nullopt : std::optional(found->second);
    }
};

TEST_F(ConditionsToolTest, WithNoDeviceShownNothingIsCalledOrWritten) {
    tool.results.set({{Feature::network, "earlier"}});
    bold(true);
    run(tool.resetEnvironment(model->gate()));
    run(tool.setNetwork(ControlNetworkCondition::edge, model->gate()));
    run(tool.playRoute({{1, 2, 0}}, model->gate()));
    run(tool.stopRoute(model->gate()));
    run(tool.setCleanStatusBar(true, model->gate()));
    EXPECT_EQ(tool.results.get(), (ConditionsTool::Results{{Feature::network, "earlier"}}));
    EXPECT_TRUE(tool.values.get().empty());
    EXPECT_EQ(tool.current(std::nullopt), ConditionValues{});
}

TEST_F(ConditionsToolTest, EachOperationRemembersItsValueAndWhatMustBePutBack) {
    show(device);
    bold(true);
    ASSERT_TRUE(device->lastEnvironment);
    EXPECT_EQ(*device->lastEnvironment, ControlEnvironment{.boldText = true}); // only the changed field
    run(tool.setNetwork(ControlNetworkCondition::edge, model->gate()));
    run(tool.playRoute(ConditionRoute::circle(ConditionRoute::fallbackCentre, ConditionRoute::walk),
                       model->gate()));
    run(tool.setCleanStatusBar(true, model->gate()));
    EXPECT_EQ(device->lastStatusBar, ConditionsTool::cleanBar());

    ConditionValues expected;
    expected.boldText = true;
    expected.network = ControlNetworkCondition::edge;
    expected.isRouteRunning = true;
    expected.cleanStatusBar = true;
    EXPECT_EQ(tool.current(row.id), expected);
    EXPECT_EQ(tool.changed(row.id),
              (Features{Feature::environment, Feature::network, Feature::route, Feature::statusBar}));

    // Putting each back by hand takes it off the list; another network condition keeps it there.
    run(tool.setNetwork(ControlNetworkCondition::lte, model->gate()));
    EXPECT_TRUE(tool.changed(row.id).contains(Feature::network));
    run(tool.setNetwork(ControlNetworkCondition::full, model->gate()));
    run(tool.stopRoute(model->gate()));
    run(tool.setCleanStatusBar(false, model->gate()));
    EXPECT_EQ(tool.changed(row.id), Features{Feature::environment});
    EXPECT_EQ(device->calls,
              (std::vector<std::string>{"environment", "network edge", "route 121", "status bar",
                                        "network lte", "network full", "stop route", "status bar clear"}));
    EXPECT_TRUE(tool.results.get().empty());
}

TEST_F(ConditionsToolTest, AFailureKeepsTheLastValueAndTheFeatureToPutBack) {
    show(device);
    device->failure = timedOut();
    bold(true);
    EXPECT_EQ(result(Feature::environment), "The device didn't answer in 10 seconds.");
    EXPECT_FALSE(tool.current(row.id).boldText);
    EXPECT_EQ(tool.changed(row.id), Features{Feature::environment});

    // The next call for the feature clears the line when it starts.
    device->failure = nullptr;
    bold(true);
    EXPECT_EQ(result(Feature::environment), std::nullopt);
    EXPECT_TRUE(tool.current(row.id).boldText);
}

TEST_F(ConditionsToolTest, ARefusalWritesNoLineAndLeavesTheReasonToTheModel) {
    show(device);
    device->failures["network"] =
        refusal("A simulator uses the Mac's network and has none of its own to condition.");
    run(tool.setNetwork(ControlNetworkCondition::edge, model->gate()));
    EXPECT_EQ(result(Feature::network), std::nullopt);
    EXPECT_TRUE(tool.changed(row.id).empty());
    EXPECT_EQ(model->gate().unsupportedReason(Feature::network),
              "A simulator uses the Mac's network and has none of its own to condition.");
    EXPECT_EQ(model->gate().unsupportedReason(Feature::environment), std::nullopt);

    // A device without environment overrides refuses the feature as a whole: the sections go.
    device->failures["environment"] = refusal("simulator has no environment overrides yet.");
    bold(true);
    EXPECT_EQ(result(Feature::environment), std::nullopt);
    EXPECT_EQ(model->gate().unsupportedReason(Feature::environment),
              "simulator has no environment overrides yet.");
}

TEST_F(ConditionsToolTest, ARefusedSettingIsTheSectionsLineAndLeavesTheOthersAndResetUsable) {
    show(device);
    const std::string inversion =
        "A simulator doesn't render display inversion, so setting it would show nothing.";
    device->refuses = [&](const ControlEnvironment& request) {
        return request.invertColors ? std::optional(inversion) : std::nullopt;
    };
    auto invert = [&] {
        run(tool.setEnvironment(
            [](ConditionValues& values, ControlEnvironment& request) {
                values.invertColors = true;
                request.invertColors = true;
            },
            model->gate()));
    };
    // Refused first: nothing reached the device, so there is nothing to put back.
    invert();
    EXPECT_EQ(result(Feature::environment), inversion);
    EXPECT_TRUE(tool.changed(row.id).empty());
    EXPECT_FALSE(tool.current(row.id).invertColors);
    EXPECT_EQ(model->gate().unsupportedReason(Feature::environment), std::nullopt);
    EXPECT_TRUE(device->calls.empty());

    // Refused after an earlier change went through: bold text is still on the device and can still be
    // turned off, reset, and put back when the device goes.
    bold(true);
    invert();
    EXPECT_EQ(result(Feature::environment), inversion);
    EXPECT_EQ(tool.changed(row.id), Features{Feature::environment});
    bold(false);
    EXPECT_EQ(result(Feature::environment), std::nullopt);
    EXPECT_FALSE(tool.current(row.id).boldText);
    run(tool.resetEnvironment(model->gate()));
    EXPECT_EQ(result(Feature::environment), "Back to the device's own settings.");
    EXPECT_EQ(device->calls, (std::vector<std::string>{"environment", "environment", "reset environment"}));
    bold(true);
    auto undoing = std::make_shared<RecordingEnvironmentController>();
    EXPECT_TRUE(restore(undoing));
    EXPECT_EQ(undoing->calls, (std::vector<std::string>{"reset environment"}));
}

TEST_F(ConditionsToolTest, ADeviceWithoutConditionsRefusesEveryOperation) {
    show(std::make_shared<FakeController>());
    bold(true);
    run(tool.setCleanStatusBar(true, model->gate()));
    EXPECT_TRUE(tool.results.get().empty());
    EXPECT_TRUE(tool.changed(row.id).empty());
    EXPECT_EQ(model->gate().unsupportedReason(Feature::statusBar), "This device doesn't offer this yet.");
}

TEST_F(ConditionsToolTest, ResetPutsBackOnlyTheEnvironment) {
    show(device);
    bold(true);
    run(tool.setNetwork(ControlNetworkCondition::threeG, model->gate()));
    run(tool.resetEnvironment(model->gate()));
    ConditionValues expected;
    expected.network = ControlNetworkCondition::threeG;
    EXPECT_EQ(tool.current(row.id), expected);
    EXPECT_EQ(tool.changed(row.id), Features{Feature::network});
    EXPECT_EQ(result(Feature::environment), "Back to the device's own settings.");
}

TEST_F(ConditionsToolTest, RestoreUndoesWhatWasTouchedInOrderAndForgetsTheDevice) {
    show(device);
    struct Case {
        std::string name;
        std::map<std::string, std::exception_ptr> failures;
        bool restored;
    };
    for (const Case& c : std::vector<Case>{
             {"all put back", {}, true},
             {"no route on this device",
              {{"stop route", refusal("simulator has no location routes yet.")}},
              true},
             {"the network undo timed out", {{"network", timedOut()}}, false},
             {"the status bar stayed",
              {{"status bar", std::make_exception_ptr(std::runtime_error("simctl died"))}},
              false},
         }) {
        SCOPED_TRACE(c.name);
        bold(true);
        run(tool.setNetwork(ControlNetworkCondition::edge, model->gate()));
        run(tool.playRoute({{1, 2, 0}}, model->gate()));
        run(tool.setCleanStatusBar(true, model->gate()));
        auto undoing = std::make_shared<RecordingEnvironmentController>();
        undoing->failures = c.failures;
        EXPECT_EQ(restore(undoing), c.restored);
        // A failed step does not stop the later ones.
        EXPECT_EQ(undoing->calls, (std::vector<std::string>{"stop route", "reset environment", "network full",
                                                            "status bar clear"}));
        EXPECT_TRUE(tool.changed(row.id).empty());
        EXPECT_FALSE(tool.values.get().contains(row.id));
    }
    EXPECT_TRUE(tool.results.get().empty());
}

TEST_F(ConditionsToolTest, RestoreCallsNothingForAnUntouchedDeviceAndFailsWithoutAController) {
    EXPECT_TRUE(restore(device));
    EXPECT_TRUE(device->calls.empty());

    show(device);
    run(tool.setNetwork(ControlNetworkCondition::edge, model->gate()));
    EXPECT_FALSE(restore(nullptr));
    EXPECT_FALSE(tool.values.get().contains(row.id));
    EXPECT_TRUE(tool.changed(row.id).empty());
    // Forgotten: the next teardown has nothing to put back.
    EXPECT_TRUE(restore(nullptr));
}

TEST_F(ConditionsToolTest, AnAndroidDeviceIsPutBackInOnePassByItsController) {
    show(device);
    run(tool.setNetwork(ControlNetworkCondition::edge, model->gate()));
    run(tool.setCleanStatusBar(true, model->gate()));

    std::vector<std::string> steps;
    std::optional<std::string> problem;
    AndroidTeardownSteps teardown{
        .restoreConditions = [&]() -> boost::asio::awaitable<std::optional<std::string>> {
            steps.push_back("conditions");
            co_return problem;
        },
    };
    auto android = AndroidController::make(
        {.shell = AndroidShell("emulator-5554"), .teardown = std::move(teardown), .clock = &harness.clock});
    EXPECT_TRUE(restore(android));
    EXPECT_EQ(steps, std::vector<std::string>{"conditions"});

    run(tool.setNetwork(ControlNetworkCondition::edge, model->gate()));
    problem = "The status bar couldn't leave its demo mode.";
    EXPECT_FALSE(restore(android));
    EXPECT_TRUE(tool.changed(row.id).empty());
}

TEST_F(ConditionsToolTest, TeardownWaitsForTheRealRestoreAndKeepsTheLeaseWhenItFails) {
    struct Case {
        DeviceTarget row;
        bool undoFails;
    };
    for (const Case& c :
         {Case{simulatorRow("SIM-A", "iPhone 16"), false}, Case{simulatorRow("SIM-B", "iPhone 16"), true}}) {
        SCOPED_TRACE(c.row.id);
        row = c.row;
        auto shownDevice = std::make_shared<RecordingEnvironmentController>();
        show(shownDevice);
        run(tool.setNetwork(ControlNetworkCondition::edge, model->gate()));
        if (c.undoFails) {
            shownDevice->failures["network full"] = timedOut();
        }
        run(model->teardown().disconnect(row.id));
        harness.settle();
        EXPECT_EQ(shownDevice->calls.back(), "network full");
        auto resource = DeviceOwnership::resource(ControlPlatform::iOS, row.deviceID);
        bool held = false;
        try {
            harness.store.release(harness.store.claim(resource, "probe"));
        } catch (const DeviceOwnershipFailure&) {
            held = true;
        }
        EXPECT_EQ(held, c.undoFails);
    }
}

// --- The moving location ---------------------------------------------------------------------------

TEST(ConditionRoute, ALapIsACircleOfTwoMinutesThatClosesOnItsStart) {
    auto points = ConditionRoute::circle({48.85, 2.35}, ConditionRoute::drive);
    ASSERT_EQ(points.size(), 121u);
    double radius = ConditionRoute::drive * 120 / (2 * std::numbers::pi);
    EXPECT_NEAR(points[0].latitude, 48.85, 1e-12);
    EXPECT_NEAR(points[0].longitude, 2.35 + radius, 1e-12);
    EXPECT_NEAR(points[30].latitude, 48.85 + radius, 1e-12);
    EXPECT_EQ(points[120].atMilliseconds, 120000);
    EXPECT_EQ(points[120].latitude, points[0].latitude);
    EXPECT_EQ(points[120].longitude, points[0].longitude);
}

TEST(ConditionRoute, NearTheAntimeridianAndThePolesEveryPointIsACoordinate) {
    // A large radius (speed) so that the circle really crosses both.
    for (Coordinate centre :
         {Coordinate{0, 179.99}, Coordinate{0, -179.99}, Coordinate{89.99, 0}, Coordinate{-89.99, 100}}) {
        auto points = ConditionRoute::circle(centre, 0.02);
        bool wrapped = false;
        for (const auto& point : points) {
            EXPECT_GE(point.latitude, -90);
            EXPECT_LE(point.latitude, 90);
            EXPECT_GE(point.longitude, -180);
            EXPECT_LE(point.longitude, 180);
            wrapped = wrapped || std::signbit(point.longitude) != std::signbit(centre.longitude);
        }
        if (std::abs(centre.longitude) > 179) {
            EXPECT_TRUE(wrapped) << centre.longitude;
        }
    }
    EXPECT_NEAR(ConditionRoute::wrapLongitude(180.25), -179.75, 1e-12);
    EXPECT_NEAR(ConditionRoute::wrapLongitude(-180.25), 179.75, 1e-12);
    EXPECT_EQ(ConditionRoute::wrapLongitude(180), 180);
}

} // namespace
} // namespace obrisk
