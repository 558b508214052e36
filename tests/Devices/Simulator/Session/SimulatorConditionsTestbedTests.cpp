#include "DeviceControl/Protocol/ControlErrors.h"

#include "App/Model/Conditions/ConditionsTool.h"
#include "App/Model/DeviceState/StateTool.h"
#include "App/Model/SimulatorTestbedModel.h"

#include <gtest/gtest.h>

#include <fstream>

namespace obrisk {
namespace {

using namespace modeltest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A testbed phone's session whose controller builds with a stand-in xcodebuild: it leaves an app
// bundle named by the test in the derived-data folder it is given.
struct ConditionsTestbed : ::testing::Test, SimulatorTestbedModel {
    ConditionsTestbed() : SimulatorTestbedModel("Conditions Phone") { }

    void SetUp() override {
        // The script below wraps this text in single quotes, so it must not contain a single quote
        // itself.
        std::string built = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.example.built</string>
<key>CFBundleName</key><string>Built</string><key>CFBundleExecutable</key><string>Built</string></dict></plist>)";
        DevicesModelServices services = harness.services();
        // The real conditions tool: teardown puts back what it set.
        services.conditions = std::make_shared<ConditionsTool>();
        // The loop shifts through the arguments until none are left and keeps the one after
        // -derivedDataPath as the output folder. The bundle gets the Info.plist and an empty file
        // named Built, matching CFBundleExecutable. Commands other than xcodebuild fall past the
        // fi.
        start(services, "if [ \"$1\" = xcodebuild ]; then\n"
                        "  while [ $# -gt 0 ]; do [ \"$1\" = -derivedDataPath ] && out=\"$2\"; shift; done\n"
                        "  app=\"$out/Build/Products/Debug-iphonesimulator/Built.app\"\n"
                        "  mkdir -p \"$app\" && printf '%s' '" +
                            built +
                            "' > \"$app/Info.plist\" && : > \"$app/Built\" && exit 0\n"
                            "fi\n");
    }
    void TearDown() override { stop(); }
    // Turns a ControlError into "kind: reason" so that a test can compare both in one string. A
    // call that succeeds gives "no error", and other exception types pass through and fail the
    // test.
    template <class T>
    std::string failure(boost::asio::awaitable<T> operation) {
        try {
            harness.run(std::move(operation));
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        }
        return "no error";
    }
};

// The panes' tools against the testbed phone's own controller: what they set shows on the phone,
// and the conditions tool's restore puts back what it set.
TEST_F(ConditionsTestbed, ThePanesToolsChangeThePhoneAndTheConditionsArePutBack) {
    // Asks the phone through simctl and not through the controller, so a value the tools merely
    // remember cannot satisfy the checks. The trailing newline is cut; for output of newlines
    // alone, npos + 1 wraps to 0 and the result is empty.
    auto ui = [&](const std::string& setting) {
        std::string value =
            harness.run(harness.tools.run(harness.fake.xcrun, {"simctl", "ui", device.udid, setting}, 30s));
        return value.substr(0, value.find_last_not_of("\n") + 1);
    };
    // Read before anything is changed, since the restore is later judged against the phone's own
    // size and not a fixed default.
    std::string ownSize = ui("content_size");
    ConditionsTool& conditions = model->conditions();
    harness.run(conditions.setEnvironment(
        [](ConditionValues& values, ControlEnvironment& request) {
            values.fontScale = 2.0;
            request.fontScale = 2.0;
        },
        model->gate()));
    EXPECT_TRUE(conditions.results.get().empty());
    EXPECT_EQ(conditions.current(id).fontScale, 2.0);
    EXPECT_NE(ui("content_size"), ownSize);

    // The simulator has no network of its own: refused, no line, the device's reason recorded.
    harness.run(conditions.setNetwork(ControlNetworkCondition::edge, model->gate()));
    EXPECT_FALSE(conditions.results.get().contains(ControlFeature::network));
    EXPECT_EQ(model->gate().unsupportedReason(ControlFeature::network),
              "A simulator uses this computer's network and has none of its own to condition.");

    StateTool& state = model->deviceState();
    harness.run(state.setAppearance(ControlAppearance::dark, model->gate()));
    EXPECT_EQ(ui("appearance"), "dark");
    EXPECT_EQ(state.appearance(id), ControlAppearance::dark);

    // What teardown runs first, on the phone's own controller: the size comes back, and the
    // refused network is nothing to put back.
    EXPECT_TRUE(harness.run(conditions.restore(id, agent)));
    EXPECT_EQ(ui("content_size"), ownSize);
    EXPECT_FALSE(conditions.values.get().contains(id));

    // Dropped before the disconnect, as the test's own pointer would otherwise still hold the
    // controller afterwards.
    agent.reset();
    harness.run(model->teardown().disconnect(id));
    EXPECT_FALSE(model->teardown().isRetained(id));
}

TEST_F(ConditionsTestbed, AnAppsFilesStayInsideItsContainerOnTheDevice) {
    // File listing belongs to a separate interface, so the cast gives null for a controller
    // without it and the assertion ends the test there.
    auto conditions = std::dynamic_pointer_cast<DeviceEnvironmentController>(agent);
    ASSERT_TRUE(conditions);
    const std::string app = "com.apple.mobilenotes";
    fs::path local = scratch.path() / "note.txt";
    std::ofstream(local) << "hello";
    harness.run(agent->pushFile(local, app, "Documents/note.txt"));
    auto entries = harness.run(conditions->listFiles(app, "Documents"));
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const ControlFileEntry& entry) {
        // The path counts from the container and not from the listed folder, and "hello" is 5
        // bytes long.
        return entry.path == "Documents/note.txt" && entry.size == 5U;
    }));

    // The app makes a link to a folder outside its container; nothing reaches through it.
    std::string container = harness.run(harness.tools.run(
        harness.fake.xcrun, {"simctl", "get_app_container", device.udid, app, "data"}, 30s));
    // The newline that ends the command's output would otherwise become part of the folder name
    // when the link's path is built.
    container.erase(container.find_last_not_of("\n") + 1);
    fs::path outside = scratch.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
    // The link is made straight in the container's folder on this computer. The text of its path
    // stays inside the container, so only resolving the link shows that it leads out.
    fs::create_directory_symlink(outside, fs::path(container) / "Library/escape");
    EXPECT_EQ(failure(conditions->listFiles(app, "Library/escape")),
              "failed: Library/escape is outside the place it can be reached from.");
    EXPECT_EQ(failure(agent->pullFile(app, "Library/escape/secret.txt", scratch.path() / "stolen.txt")),
              "failed: Library/escape/secret.txt is outside the place it can be reached from.");
    EXPECT_EQ(failure(agent->pushFile(local, app, "Library/escape/secret.txt")),
              "failed: Library/escape/secret.txt is outside the place it can be reached from.");
    // The refused push carried "hello", so unchanged content shows that it was turned down before
    // writing. The next check shows the same for the refused pull, which left no local file.
    EXPECT_EQ(readWholeFile(outside / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(scratch.path() / "stolen.txt"));

    // A leading slash still means the container's root, so this is the file pushed above. The
    // local folder "back" does not exist yet and has to be created by the pull.
    harness.run(agent->pullFile(app, "/Documents/note.txt", scratch.path() / "back/note.txt"));
    EXPECT_EQ(readWholeFile(scratch.path() / "back/note.txt"), "hello");
    // The folder's contents land directly in "pulled", with no "Documents" level between.
    harness.run(agent->pullFile(app, "Documents", scratch.path() / "pulled"));
    EXPECT_EQ(readWholeFile(scratch.path() / "pulled/note.txt"), "hello") << "a folder comes whole";
}

TEST_F(ConditionsTestbed, BuildAndRunInstallsAndLaunchesWhatTheBuildMade) {
    auto utilities = std::dynamic_pointer_cast<DeviceUtilityController>(agent);
    ASSERT_TRUE(utilities);
    JSONValue answer = harness.run(utilities->utility(
        "device_build_run", {{"app", "com.example.built"}, {"project", "/src/Built/Built.xcodeproj"}}));
    EXPECT_EQ(*answer["status"]->asString(), "done") << answer.encoded();
    std::vector<ControlApp> apps = harness.run(agent->listApps());
    EXPECT_TRUE(std::any_of(apps.begin(), apps.end(), [](const ControlApp& app) {
        return app.id == "com.example.built" && !app.isSystem;
    }));
    // A log that cannot be read counts as empty text, so the expectation fails in the ordinary
    // way.
    EXPECT_TRUE(readWholeFile(device.logFile()).value_or("").find("Launched com.example.built") !=
                std::string::npos);
}

} // namespace
} // namespace obrisk
