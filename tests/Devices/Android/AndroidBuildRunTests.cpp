// Building and running for agents on the fixture Gradle project: its wrapper packages a real APK
// with aapt and the stand-in SDK reads its package; install and launch are recorded instead of
// reaching a device.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Controller/AndroidBuildRun.h"
#include "RunStep.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

const fs::path gradleShop = fs::path(OBRISK_SOURCE_DIR) / "tests/DeviceManagement/fixtures/GradleShop";

struct BuildRunRig {
    PrivateFolder scratch{"android-build-run"};
    fs::path project = scratch.path() / "Shop";
    std::vector<std::string> calls;

    BuildRunRig() { fs::copy(gradleShop, project, fs::copy_options::recursive); }

    AndroidBuildRun builder() {
        ToolPaths tools(
            {{"ANDROID_HOME", (fs::path(OBRISK_BIN_DIR).parent_path() / "testbed/Android/Sdk").string()}},
            "/nonexistent-home");
        return AndroidBuildRun{"emulator-5554", tools, std::make_shared<SystemProcessRunner>(),
                               [this](fs::path apk, std::stop_token) -> boost::asio::awaitable<void> {
                                   calls.push_back("install " + apk.filename().string());
                                   co_return;
                               },
                               [this](std::string app, std::stop_token) -> boost::asio::awaitable<void> {
                                   calls.push_back("launch " + app);
                                   co_return;
                               }};
    }

    JSONValue run(JSONObject arguments) {
        AndroidBuildRun build = builder();
        return obrisk::testing::runStep(build.run(std::move(arguments)));
    }

    // A second application module beside :app.
    void addModule(const std::string& name) {
        std::ofstream(project / "settings.gradle", std::ios::app) << "include ':" << name << "'\n";
        fs::create_directories(project / name / "src/main");
        fs::copy_file(project / "app/build.gradle", project / name / "build.gradle");
        std::ofstream(project / name / "src/main/AndroidManifest.xml")
            << "<manifest package=\"com.example." << name << "\"><application/></manifest>\n";
    }
};

TEST(AndroidBuildRun, TheAppIsBuiltInstalledAndLaunched) {
    BuildRunRig rig;
    JSONValue answer = rig.run({{"app", "com.example.shop"}, {"project", rig.project.string()}});
    EXPECT_EQ(*answer["status"]->asString(), "done") << answer.encoded();
    EXPECT_EQ(*answer["module"]->asString(), ":app");
    EXPECT_EQ(*answer["buildPath"]->asString(),
              fs::canonical(rig.project / "app/build/outputs/apk/debug/app-debug.apk").string());
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"install app-debug.apk", "launch com.example.shop"}));

    // Without a project the installed app is launched.
    BuildRunRig launchOnly;
    JSONValue launched = launchOnly.run({{"app", "com.example.shop"}});
    EXPECT_EQ(launched, JSONValue(JSONObject{{"status", "done"},
                                             {"stage", "launch"},
                                             {"app", "com.example.shop"},
                                             {"errors", JSONValue(JSONArray{})}}));
    EXPECT_EQ(launchOnly.calls, std::vector<std::string>{"launch com.example.shop"});
}

TEST(AndroidBuildRun, AWrapperOnlyInTheAndroidFolderBuildsThere) {
    BuildRunRig rig;
    const fs::path outer = rig.scratch.path() / "Mobile";
    fs::create_directories(outer);
    fs::rename(rig.project, outer / "android");
    JSONValue answer = rig.run({{"app", "com.example.shop"}, {"project", outer.string()}});
    EXPECT_EQ(*answer["status"]->asString(), "done") << answer.encoded();
    EXPECT_TRUE(answer["buildPath"]->asString()->starts_with(fs::canonical(outer / "android").string()));
}

TEST(AndroidBuildRun, StageFailuresAnswerWithoutTouchingTheDevice) {
    struct Case {
        std::string name;
        std::function<void(BuildRunRig&)> arrange;
        JSONObject arguments; // "project" is added
        std::string stage;
        std::string error; // the start of the one error text
        std::vector<std::string> modules;
    };
    const std::vector<Case> cases{
        {"no executable wrapper",
         [](BuildRunRig& rig) { ::chmod((rig.project / "gradlew").c_str(), 0644); },
         {{"app", "com.example.shop"}},
         "detect",
         "A Gradle wrapper (gradlew) was not found in ",
         {}},
        {"unknown module",
         {},
         {{"app", "com.example.shop"}, {"module", ":tv"}},
         "detect",
         ":tv is not an Android application module here.",
         {":app"}},
        {"several modules, no :app",
         [](BuildRunRig& rig) {
             rig.addModule("phone");
             rig.addModule("wear");
             std::ofstream(rig.project / "settings.gradle", std::ios::trunc)
                 << "include ':phone'\ninclude ':wear'\n";
             fs::remove_all(rig.project / "app");
         },
         {{"app", "com.example.shop"}},
         "detect",
         "Several application modules. Choose one with module.",
         {":phone", ":wear"}},
        {"failing build",
         [](BuildRunRig& rig) { std::ofstream(rig.project / ".cue") << "fail"; },
         {{"app", "com.example.shop"}},
         "build",
         "Gradle exited with 1. FAILURE: Build failed with an exception.\n\n",
         {":app"}},
        {"another app built",
         {},
         {{"app", "com.example"}},
         "resolveArtifact",
         "The build produced com.example.shop, not com.example.",
         {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        BuildRunRig rig;
        if (test.arrange) {
            test.arrange(rig);
        }
        JSONObject arguments = test.arguments;
        arguments["project"] = rig.project.string();
        JSONValue answer = rig.run(arguments);
        EXPECT_EQ(*answer["status"]->asString(), "failed") << answer.encoded();
        EXPECT_EQ(*answer["stage"]->asString(), test.stage);
        ASSERT_EQ(answer["errors"]->asArray()->size(), 1u);
        EXPECT_TRUE(answer["errors"]->asArray()->front().asString()->starts_with(test.error))
            << answer.encoded();
        const JSONValue* modules = answer["modules"];
        EXPECT_EQ(modules ? *modules : JSONValue(JSONArray{}),
                  JSONValue(JSONArray(test.modules.begin(), test.modules.end())));
        EXPECT_TRUE(rig.calls.empty());
    }
}

TEST(AndroidBuildRun, ModuleChoice) {
    using Modules = std::vector<std::string>;
    auto chosen = [](std::optional<std::string> requested, Modules modules) {
        auto out = AndroidBuildRun::module(requested, modules);
        return std::holds_alternative<std::string>(out) ? std::get<std::string>(out)
                                                        : "problem: " + std::get<1>(out).message;
    };
    EXPECT_EQ(chosen(std::nullopt, {":app", ":wear"}), ":app");
    EXPECT_EQ(chosen(std::nullopt, {":phone"}), ":phone");
    EXPECT_EQ(chosen(std::nullopt, {":phone", ":wear"}),
              "problem: Several application modules. Choose one with module.");
    EXPECT_EQ(chosen(":wear", {":app", ":wear"}), ":wear");
    EXPECT_EQ(chosen(":tv", {":app"}), "problem: :tv is not an Android application module here.");
}

TEST(AndroidBuildRun, ArgumentErrorsAreThrown) {
    BuildRunRig rig;
    EXPECT_THROW(rig.run({{"project", rig.project.string()}}), ControlInvalid);
    try {
        rig.run({{"app", "shop"}});
        ADD_FAILURE() << "a malformed package name was accepted";
    } catch (const ControlError& error) {
        EXPECT_EQ(error, ControlError::notFound("shop isn't an Android package name."));
    }
    EXPECT_TRUE(rig.calls.empty());
}

} // namespace
} // namespace obrisk
