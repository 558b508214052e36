// The fixture Xcode project built for real: the build service runs the testbed's xcodebuild through
// xcrun, reads the bundle it wrote through the build settings, and installs and launches it on a
// booted testbed simulator.

#include "DeviceManagement/BuildService.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "Platform/PropertyList.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

const fs::path xcodeShopFixture = fs::path(OBRISK_SOURCE_DIR) / "tests/DeviceManagement/fixtures/XcodeShop";

const fs::path testbedXcrun = fs::path(OBRISK_BIN_DIR).parent_path() / "testbed/Developer/usr/bin/xcrun";

// The testbed's xcrun on a device set of the fixture's own; the simulators it boots go down with it.
struct XcodeFixture : ::testing::Test {
    PrivateFolder scratch{"xcode-build"};
    fs::path project = scratch.path() / "XcodeShop";
    fs::path derived = scratch.path() / "DerivedData";
    fs::path xcrun = scratch.path() / "xcrun";
    boost::asio::io_context context;

    void SetUp() override {
        fs::copy(xcodeShopFixture, project, fs::copy_options::recursive);
        // The build service's children inherit the app's environment; this xcrun carries the
        // device set to the testbed's tools.
        std::ofstream(xcrun) << "#!/bin/sh\nexport OBRISK_TESTBED_DERIVED_DATA='" << derived.string()
                             << "'\nexport OBRISK_TESTBED_DEVICES='" << (scratch.path() / "devices").string()
                             << "'\nexport OBRISK_SIMULATOR_STORE_ROOT='" << scratch.path().string()
                             << "'\nexec '" << testbedXcrun.string() << "' \"$@\"\n";
        ::chmod(xcrun.c_str(), 0755);
        fs::create_directories(scratch.path() / "devices");
    }

    void TearDown() override {
        for (const std::string& udid : booted) {
            try {
                simctl({"shutdown", udid});
            } catch (const DeviceManagementError& error) {
                ADD_FAILURE() << error.errorDescription();
            }
        }
    }

    std::string simctl(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "simctl");
        ProcessRequest request(xcrun.string(), std::move(arguments), 60, 1 << 20);
        return SystemProcessRunner().runBlocking(request).standardOutput;
    }
    std::string createDevice() {
        return std::string(
            text::trim(simctl({"create", "Build Phone", "com.apple.CoreSimulator.SimDeviceType.iPhone-14",
                               "com.apple.CoreSimulator.SimRuntime.iOS-18-2"})));
    }
    std::string bootedDevice() {
        const std::string udid = createDevice();
        booted.push_back(udid);
        simctl({"bootstatus", udid, "-b"});
        return udid;
    }

    std::vector<std::string> booted;

    BuildService service() const {
        ToolPaths tools({}, "/nonexistent-home");
        tools.xcrun = xcrun;
        return BuildService(std::make_shared<SystemProcessRunner>(), tools);
    }

    template <typename T>
    T wait(boost::asio::awaitable<T> operation) {
        auto done = boost::asio::co_spawn(context, std::move(operation), boost::asio::use_future);
        context.restart();
        context.run();
        return done.get();
    }

    std::pair<std::vector<BuildEvent>, std::exception_ptr> run(const BuildProject& project,
                                                               const ManagedPlatform& target, bool launch) {
        BuildRun handle =
            service().startRun(context.get_executor(), project, "Shop", std::nullopt, target, launch);
        std::vector<BuildEvent> seen;
        auto take = [&]() -> boost::asio::awaitable<void> {
            while (auto event = co_await handle.events->next()) {
                seen.push_back(std::move(*event));
            }
        };
        std::exception_ptr failure;
        try {
            wait(take());
        } catch (...) {
            failure = std::current_exception();
        }
        return {seen, failure};
    }
};

std::string xcodeFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const DeviceManagementError& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        return error.what();
    }
}

TEST_F(XcodeFixture, TheWorkspaceBuildsAnAppTheSimulatorInstallsAndLaunches) {
    const std::string udid = bootedDevice();
    const auto found = wait(service().detect(project));
    ASSERT_EQ(
        found,
        (std::vector<BuildProject>{
            {project / "Shop.xcodeproj", BuildProject::Kind::xcodeProject, {"Shop"}, std::nullopt},
            {project / "Shop.xcworkspace", BuildProject::Kind::xcodeWorkspace, {"Shop"}, std::nullopt}}));

    const auto simulator = ManagedPlatform::iOSSimulator(udid);
    auto [events, failure] = run(found[1], simulator, true);
    ASSERT_FALSE(failure) << xcodeFailureText(failure);
    EXPECT_NE(std::find(events.begin(), events.end(), BuildEvent(BuildLogLine{"** BUILD SUCCEEDED **"})),
              events.end());
    std::vector<BuildEvent> phases;
    std::copy_if(events.begin(), events.end(), std::back_inserter(phases),
                 [](const BuildEvent& event) { return std::holds_alternative<BuildPhase>(event); });
    EXPECT_EQ(phases, (std::vector<BuildEvent>{BuildPhase::preparing, BuildPhase::building,
                                               BuildPhase::resolvingArtifact, BuildPhase::installing,
                                               BuildPhase::launching}));
    const auto& artifact = std::get<BuildArtifact>(events.back());
    EXPECT_EQ(artifact.identifier, "com.example.shop");
    EXPECT_EQ(artifact.platform, simulator);
    EXPECT_EQ(artifact.file.filename(), "Shop.app");
    EXPECT_EQ(artifact.file.parent_path().filename(), "Debug-iphonesimulator");
    EXPECT_TRUE(artifact.file.string().starts_with(derived.string()));
    // The bundle's Info.plist is the binary form a build writes, with the project's versions.
    auto plist = parsePropertyList(readWholeFile(artifact.file / "Info.plist").value_or(""));
    ASSERT_TRUE(plist);
    EXPECT_EQ(plist->find("CFBundleShortVersionString")->text(), "1.2");

    // Installed (its bundle copied into the device) and running.
    EXPECT_NE(simctl({"get_app_container", udid, "com.example.shop"}).find("Shop.app"), std::string::npos);
    EXPECT_NE(simctl({"spawn", udid, "launchctl", "list"}).find("com.example.shop"), std::string::npos);
}

TEST_F(XcodeFixture, AFailedCompileOrAnUnknownSimulatorEndsTheRunWithTheToolsError) {
    const BuildProject workspace{
        project / "Shop.xcworkspace", BuildProject::Kind::xcodeWorkspace, {"Shop"}, std::nullopt};
    auto [events, unknown] = run(workspace, ManagedPlatform::iOSSimulator("0000-NOT-A-DEVICE"), false);
    EXPECT_EQ(xcodeFailureText(unknown),
              "xcrun exited 70: xcodebuild: error: Unable to find a destination matching the "
              "provided destination specifier:\n\t\t{ id:0000-NOT-A-DEVICE }\n");

    std::ofstream(project / ".cue") << "fail";
    auto [seen, failed] = run(workspace, ManagedPlatform::iOSSimulator(createDevice()), false);
    EXPECT_TRUE(xcodeFailureText(failed).starts_with("xcrun exited 65: The following build commands failed:"))
        << xcodeFailureText(failed);
    EXPECT_NE(std::find(seen.begin(), seen.end(), BuildEvent(BuildLogLine{"** BUILD FAILED **"})),
              seen.end());
}

} // namespace
} // namespace obrisk
