#include "App/Model/DeviceState/StateTool.h"

#include "App/Model/FakeController.h"
#include "App/Model/ModelHarness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;
using Feature = ControlFeature;

// A controller that records the state calls it gets, one line each.
class StateController : public FakeController {
public:
    std::string clipboardHolds = "copied";
    std::vector<ControlApp> installed;
    std::exception_ptr listFailure;

    boost::asio::awaitable<void> setAppearance(ControlAppearance appearance, std::stop_token) override {
        co_await answer("appearance " + std::string(rawValue(appearance)));
    }
    boost::asio::awaitable<void> setLocation(double latitude, double longitude, std::stop_token) override {
        co_await answer(fmt::format("location {} {}", latitude, longitude));
    }
    boost::asio::awaitable<std::string> clipboard(std::stop_token) override {
        co_await answer("clipboard");
        co_return clipboardHolds;
    }
    boost::asio::awaitable<void> setClipboard(std::string text, std::stop_token) override {
        co_await answer("write [" + text + "]");
    }
    boost::asio::awaitable<void> setPermission(std::string permission, std::string app, bool granted,
                                               std::stop_token) override {
        co_await answer(fmt::format("permission {} [{}] {}", permission, app, granted));
    }
    boost::asio::awaitable<std::vector<ControlApp>> listApps(std::stop_token) override {
        calls.push_back("apps");
        if (listFailure) {
            std::rethrow_exception(listFailure);
        }
        co_return installed;
    }
};

struct StateToolTest : ::testing::Test {
    ModelHarness harness;
    DevicesModel* model = nullptr;
    StateTool tool;
    DeviceTarget row = simulatorRow("SIM-1", "iPhone 16");
    std::shared_ptr<StateController> device = std::make_shared<StateController>();

    void SetUp() override { model = &harness.make(); }
    void run(boost::asio::awaitable<void> operation) { harness.run(std::move(operation)); }
    std::optional<std::string> result(Feature feature) const {
        auto all = tool.results.get();
        auto found = all.find(feature);
        return found == all.end() ? std::nullopt : std::optional(found->second);
    }
};

TEST(StateToolCoordinates, BothTextsMustBeNumbersWithinTheGlobe) {
    struct Case {
        std::string latitude;
        std::string longitude;
        std::optional<Coordinate> place;
    };
    for (const Case& c : std::vector<Case>{
             {" 12.5\t", "\u00a0-0.1276 ", Coordinate{12.5, -0.1276}},
             {"90", "180", Coordinate{90, 180}},
             {"-90", "-180", Coordinate{-90, -180}},
             {"1e1", "+2", Coordinate{10, 2}},
             {"90.0001", "0", std::nullopt},
             {"0", "-180.5", std::nullopt},
             {"12,5", "0", std::nullopt},
             {"", "0", std::nullopt},
             {"nan", "0", std::nullopt},
             {"0", "inf", std::nullopt},
             {"1\n", "0", std::nullopt},
             {"0x10", "0", std::nullopt},
             {"+-5", "0", std::nullopt},
             {"0", "++5", std::nullopt},
         }) {
        EXPECT_EQ(StateTool::coordinates(c.latitude, c.longitude), c.place)
            << c.latitude << " | " << c.longitude;
    }
}

TEST_F(StateToolTest, ANewToolAsksForTheCameraAndHoldsNothing) {
    EXPECT_EQ(tool.permission.get(), "camera");
    EXPECT_TRUE(tool.latitude.get().empty() && tool.appID.get().empty() && tool.clipboardText.get().empty());
    EXPECT_TRUE(tool.apps.get().empty() && tool.appearances.get().empty() && tool.results.get().empty());
}

TEST_F(StateToolTest, EachActionReportsItsOutcomeInItsOwnLine) {
    harness.showLive(row, device);

    tool.latitude.set("abc");
    run(tool.setLocation(model->gate()));
    EXPECT_EQ(result(Feature::location), std::string(StateTool::outOfRange));
    tool.latitude.set(" 48.5 ");
    tool.longitude.set("2.25");
    run(tool.setLocation(model->gate()));
    EXPECT_EQ(result(Feature::location), "Set to  48.5 , 2.25");

    device->clipboardHolds = "";
    tool.clipboardText.set("typed");
    run(tool.readClipboard(model->gate()));
    EXPECT_EQ(tool.clipboardText.get(), "");
    EXPECT_EQ(result(Feature::clipboard), "The device's clipboard is empty.");
    run(tool.writeClipboard(model->gate()));
    EXPECT_EQ(result(Feature::clipboard), "Written to the device.");

    tool.appID.set("   ");
    run(tool.setPermission(true, model->gate()));
    EXPECT_EQ(result(Feature::permissions), std::string(StateTool::chooseAppFirst));
    tool.appID.set(" com.example.app\t");
    run(tool.setPermission(true, model->gate()));
    EXPECT_EQ(result(Feature::permissions), "Allowed camera for com.example.app.");
    run(tool.setPermission(false, model->gate()));
    EXPECT_EQ(result(Feature::permissions), "Refused camera for com.example.app.");

    EXPECT_EQ(device->calls, (std::vector<std::string>{"location 48.5 2.25", "clipboard", "write []",
                                                       "permission camera [com.example.app] true",
                                                       "permission camera [com.example.app] false"}));
}

TEST_F(StateToolTest, AFailureWritesItsTextAndARefusalClearsTheLine) {
    harness.showLive(row, device);
    device->failure = std::make_exception_ptr(ControlError::timedOut("The simulator didn't answer."));
    run(tool.setAppearance(ControlAppearance::dark, model->gate()));
    EXPECT_EQ(result(Feature::appearance), "The simulator didn't answer.");
    EXPECT_EQ(tool.appearance(row.id), std::nullopt);

    device->failure = refusal("simulator has no appearance yet.");
    run(tool.setAppearance(ControlAppearance::dark, model->gate()));
    EXPECT_EQ(result(Feature::appearance), std::nullopt);
    EXPECT_EQ(model->gate().unsupportedReason(Feature::appearance), "simulator has no appearance yet.");
}

TEST_F(StateToolTest, TheAppearanceIsRememberedPerDevice) {
    run(tool.setAppearance(ControlAppearance::dark, model->gate()));
    EXPECT_TRUE(tool.appearances.get().empty());

    harness.showLive(row, device);
    run(tool.setAppearance(ControlAppearance::dark, model->gate()));
    EXPECT_EQ(tool.appearance(row.id), ControlAppearance::dark);
    EXPECT_EQ(tool.appearance(std::string("sim:OTHER")), std::nullopt);
    EXPECT_EQ(tool.appearance(std::nullopt), std::nullopt);
    EXPECT_EQ(result(Feature::appearance), std::nullopt);
}

TEST_F(StateToolTest, LoadingListsTheDevicesOwnAppsByNameAndClearsEveryLine) {
    device->installed = {
        {"com.example.zebra", "zebra"}, {"com.apple.maps", "Maps", {}, true}, {"com.example.b", std::nullopt},
        {"com.example.first", "Same"},  {"com.example.second", "Same"},       {"com.example.apple", "apple"},
    };
    harness.showLive(row, device);
    tool.results.set({{Feature::location, "Set to 1, 2"}});
    run(tool.load(model->gate()));
    std::vector<std::string> ids;
    for (const auto& app : tool.apps.get()) {
        ids.push_back(app.id);
    }
    // Ordinal: upper case first; equal names keep the device's order; no name sorts by id.
    EXPECT_EQ(ids, (std::vector<std::string>{"com.example.first", "com.example.second", "com.example.apple",
                                             "com.example.b", "com.example.zebra"}));
    EXPECT_TRUE(tool.results.get().empty());

    // A listing that fails, or one the panel no longer waits for, leaves the list empty.
    device->listFailure = std::make_exception_ptr(ControlError::failed("No list."));
    run(tool.load(model->gate()));
    EXPECT_TRUE(tool.apps.get().empty());
    device->listFailure = nullptr;
    std::stop_source stop;
    stop.request_stop();
    run(tool.load(model->gate(), stop.get_token()));
    EXPECT_TRUE(tool.apps.get().empty());
    EXPECT_FALSE(model->gate().unsupportedReason(Feature::permissions));
}

} // namespace
} // namespace obrisk
