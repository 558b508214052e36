#include "DeviceManagement/BuildService.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "Platform/PropertyList.h"
#include "Runtime/JSONValue.h"

#include "BuildFixtures.h"
#include "ErrorSupport.h"
#include "StandInTool.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

BuildService serviceWith(std::shared_ptr<TableRunner> runner, fs::path adb = "/sdk/platform-tools/adb") {
    ToolPaths tools({}, "/nonexistent-home");
    tools.adb = std::move(adb);
    return BuildService(std::move(runner), tools);
}

std::shared_ptr<TableRunner> silentRunner() {
    return std::make_shared<TableRunner>([](const ProcessRequest&) { return ProcessOutput{}; });
}

struct Target {
    std::string name;
    std::string product;
    std::string folder;
    std::string platform = "iphonesimulator";
    std::optional<std::string> bundleID;
};

std::string settingsOf(const std::vector<Target>& targets) {
    JSONArray list;
    for (const Target& target : targets) {
        JSONObject settings{{"FULL_PRODUCT_NAME", JSONValue(target.product)},
                            {"TARGET_BUILD_DIR", JSONValue(target.folder)},
                            {"PLATFORM_NAME", JSONValue(target.platform)}};
        if (target.bundleID) {
            settings.insert_or_assign("PRODUCT_BUNDLE_IDENTIFIER", JSONValue(*target.bundleID));
        }
        list.push_back(
            JSONValue::object({{"target", JSONValue(target.name)}, {"buildSettings", JSONValue(settings)}}));
    }
    return JSONValue(std::move(list)).encoded();
}

std::string infoWith(PropertyList identifier) {
    return writeBinaryPropertyList(PropertyList::dictionary({{"CFBundleIdentifier", std::move(identifier)}}));
}

TEST(BuildArtifacts, TheXcodeProductIsTheOneAppOfTheSchemeWithItsOwnIdentifier) {
    ProjectTree tree;
    const std::string products = (tree / "Products").string();
    tree.write("Products/Shop.app/Info.plist", infoWith(PropertyList::string("com.example.shop")));
    tree.write("Products/Other.app/Info.plist",
               writeXMLPropertyList(PropertyList::dictionary(
                   {{"CFBundleIdentifier", PropertyList::string("com.example.other")}})));
    tree.write("Products/List.app/Info.plist", writeXMLPropertyList(PropertyList::array({})));
    tree.write("Products/Number.app/Info.plist", infoWith(PropertyList::integer(7)));
    const auto simulator = ManagedPlatform::iOSSimulator("SIM-1");
    const Target shop{"Shop", "Shop.app", products};
    const Target other{"Other", "Other.app", products};
    const std::string identify = "Build settings must identify one application product";
    struct Case {
        const char* name;
        std::vector<Target> targets;
        ManagedPlatform platform;
        std::string expected; // the identifier, or the failure's description
    };
    const std::vector<Case> cases{
        {"the app named like the scheme", {other, shop}, simulator, "com.example.shop"},
        {"the only app, whatever its name", {other}, simulator, "com.example.other"},
        {"a framework named like the scheme is never chosen",
         {{"Shop", "Shop.framework", products}, other},
         simulator,
         "com.example.other"},
        {"two apps, neither the scheme",
         {other, {"Third", "Other.app", products}},
         simulator,
         identify + " returned output this app couldn't read."},
        {"a relative build folder",
         {{"Shop", "Shop.app", "Products"}},
         simulator,
         identify + " returned output this app couldn't read."},
        {"a product name with a folder in it",
         {{"Shop", "Sub/Shop.app", products}},
         simulator,
         identify + " returned output this app couldn't read."},
        {"simulator settings for an iPhone",
         {shop},
         ManagedPlatform::iPhone("PHONE-1"),
         "Application platform differs from target returned output this app couldn't read."},
        {"an Android target",
         {shop},
         ManagedPlatform::android("emulator-5554"),
         "Xcode artifact cannot target Android"},
        {"no Info.plist",
         {{"Shop", "Missing.app", products}},
         simulator,
         "Built application Info.plist is unavailable returned output this app couldn't read."},
        {"an Info.plist that is a list",
         {{"Shop", "List.app", products}},
         simulator,
         "Application Info.plist returned output this app couldn't read."},
        {"a numeric identifier",
         {{"Shop", "Number.app", products}},
         simulator,
         "Application bundle identifier is missing returned output this app couldn't read."},
        {"settings that differ in letter case",
         {{"Shop", "Shop.app", products, "iphonesimulator", "com.example.Shop"}},
         simulator,
         "Built application identifier differs from build settings returned output this app couldn't read."},
        {"settings that agree",
         {{"Shop", "Shop.app", products, "iphonesimulator", "com.example.shop"}},
         simulator,
         "com.example.shop"},
    };
    const BuildService service = serviceWith(silentRunner());
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            BuildArtifact artifact = service.xcodeArtifact(settingsOf(row.targets), "Shop", row.platform);
            EXPECT_EQ(artifact.identifier, row.expected);
            EXPECT_EQ(artifact.platform, row.platform);
            EXPECT_EQ(artifact.file.filename(),
                      artifact.identifier == "com.example.shop" ? "Shop.app" : "Other.app");
        } catch (const DeviceManagementError& error) {
            EXPECT_EQ(error.errorDescription(), row.expected);
        }
    }
    EXPECT_EQ(failureOf([&] {
                  service.xcodeArtifact(R"([{"target":"T","buildSettings":{"A":1}}])", "T", simulator);
              }),
              DeviceManagementError::malformedOutput("xcodebuild build settings"));
}

std::string metadata(const std::string& variant, const std::string& outputFile, bool typed = true,
                     const std::string& extraElement = "", const std::string& filters = "[]",
                     const std::string& applicationId = "com.example.shop") {
    return std::string("{") + (typed ? R"("artifactType":{"type":"APK","kind":"Directory"},)" : "") +
           R"("applicationId":")" + applicationId + R"(","variantName":")" + variant +
           R"(","elements":[{"type":"SINGLE","outputFile":")" + outputFile + R"(","filters":)" + filters +
           "}" + extraElement + "]}";
}

TEST(BuildArtifacts, TheDebugAPKIsTheOneItsMetadataNamesInsideItsOwnFolder) {
    const std::string apkRoot = "app/build/outputs/apk/";
    const std::string unsafe =
        "Android metadata references an unavailable or unsafe APK returned output this app couldn't read.";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string expected; // the APK's path below the tree, or the failure's description
        std::string module = ":app";
    };
    const std::vector<Case> cases{
        {"one debug APK",
         {{apkRoot + "debug/output-metadata.json", metadata("debug", "app-debug.apk")},
          {apkRoot + "debug/app-debug.apk", "PK"},
          {apkRoot + "release/output-metadata.json", metadata("release", "app-release.apk")}},
         apkRoot + "debug/app-debug.apk"},
        {"the root module",
         {{"build/outputs/apk/debug/output-metadata.json", metadata("DEBUG", "a.apk")},
          {"build/outputs/apk/debug/a.apk", "PK"}},
         "build/outputs/apk/debug/a.apk",
         ":"},
        {"release only",
         {{apkRoot + "release/output-metadata.json", metadata("release", "r.apk")}},
         "Expected one debug APK; found 0 outputs returned output this app couldn't read."},
        {"two flavours",
         {{apkRoot + "free/debug/output-metadata.json", metadata("freeDebug", "f.apk")},
          {apkRoot + "free/debug/f.apk", "PK"},
          {apkRoot + "paid/debug/output-metadata.json", metadata("paidDebug", "p.apk")},
          {apkRoot + "paid/debug/p.apk", "PK"}},
         "Expected one debug APK; found 2 outputs returned output this app couldn't read."},
        {"hidden folders are not entered",
         {{apkRoot + ".cache/debug/output-metadata.json", metadata("debug", "a.apk")},
          {apkRoot + ".cache/debug/a.apk", "PK"}},
         "Expected one debug APK; found 0 outputs returned output this app couldn't read."},
        {"no artifact type",
         {{apkRoot + "debug/output-metadata.json", metadata("debug", "a.apk", false)}},
         "Split APK outputs require an explicit installation set"},
        {"two elements",
         {{apkRoot + "debug/output-metadata.json",
           metadata("debug", "a.apk", true, R"(,{"outputFile":"b.apk","filters":[]})")}},
         "Split APK outputs require an explicit installation set"},
        {"a filtered APK",
         {{apkRoot + "debug/output-metadata.json",
           metadata("debug", "a.apk", true, "", R"([{"filterType":"ABI","value":"x86"}])")}},
         "Split APK outputs require an explicit installation set"},
        {"../app.apk",
         {{apkRoot + "debug/output-metadata.json", metadata("debug", "../app.apk")},
          {apkRoot + "app.apk", "PK"}},
         unsafe},
        {"a folder named x.apk",
         {{apkRoot + "debug/output-metadata.json", metadata("debug", "x.apk")},
          {apkRoot + "debug/x.apk/inside", ""}},
         unsafe},
        {"an upper-case extension",
         {{apkRoot + "debug/output-metadata.json", metadata("debug", "app-debug.APK")},
          {apkRoot + "debug/app-debug.APK", "PK"}},
         unsafe},
        {"a missing APK", {{apkRoot + "debug/output-metadata.json", metadata("debug", "gone.apk")}}, unsafe},
        {"metadata that is not JSON",
         {{apkRoot + "debug/output-metadata.json", "{"}},
         "Android APK output metadata returned output this app couldn't read."},
        {"no output folder",
         {{"app/build.gradle", ""}},
         "Android APK output metadata is missing returned output this app couldn't read."},
    };
    const BuildService service = serviceWith(silentRunner());
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ProjectTree tree;
        for (const auto& [path, text] : row.files) {
            tree.write(path, text);
        }
        const BuildProject project{tree.root(), BuildProject::Kind::gradle, {row.module}, std::nullopt};
        try {
            auto found = service.androidOutput(project, row.module);
            EXPECT_EQ(found.apk, fs::canonical(tree / row.expected));
            EXPECT_EQ(found.applicationId, "com.example.shop");
        } catch (const DeviceManagementError& error) {
            EXPECT_EQ(error.errorDescription(), row.expected);
        }
    }

    // A link out of the folder is followed to where it leads, and refused.
    ProjectTree tree;
    tree.write(apkRoot + "debug/output-metadata.json", metadata("debug", "app-debug.apk"));
    fs::create_symlink(tree.write("elsewhere/app-debug.apk", "PK"), tree / (apkRoot + "debug/app-debug.apk"));
    const BuildProject project{tree.root(), BuildProject::Kind::gradle, {":app"}, std::nullopt};
    EXPECT_EQ(failureOf([&] { service.androidOutput(project, ":app"); }).errorDescription(), unsafe);
}

TEST(BuildArtifacts, TheOutputWalkStopsAfterTenThousandEntries) {
    ProjectTree tree;
    const fs::path debug = tree.folder("app/build/outputs/apk/debug");
    tree.write("app/build/outputs/apk/debug/output-metadata.json", metadata("debug", "app-debug.apk"));
    tree.write("app/build/outputs/apk/debug/app-debug.apk", "PK");
    // The debug folder and its two files, then fillers up to exactly the limit.
    for (std::size_t i = 3; i < BuildService::apkWalkLimit; ++i) {
        std::ofstream(debug / ("f" + std::to_string(i)));
    }
    const BuildService service = serviceWith(silentRunner());
    const BuildProject project{tree.root(), BuildProject::Kind::gradle, {":app"}, std::nullopt};
    EXPECT_EQ(service.androidOutput(project, ":app").apk.filename(), "app-debug.apk");
    std::ofstream(debug / "one-more");
    EXPECT_EQ(failureOf([&] { service.androidOutput(project, ":app"); }).kind(),
              DeviceManagementError::Kind::outputLimit);
}

// Folders the walk cannot open are passed over and the walk goes on: here twenty folders each end in
// a chain of long names deeper than a path may be, beside the debug folder.
TEST(BuildArtifacts, TheOutputWalkPassesOverFoldersItCannotOpen) {
    ProjectTree tree;
    tree.write("app/build/outputs/apk/debug/output-metadata.json", metadata("debug", "app-debug.apk"));
    tree.write("app/build/outputs/apk/debug/app-debug.apk", "PK");
    const std::string longName(250, 'n');
    for (int i = 0; i < 20; ++i) {
        int folder =
            ::open(tree.folder("app/build/outputs/apk/deep" + std::to_string(i)).c_str(), O_DIRECTORY);
        ASSERT_GE(folder, 0);
        for (int depth = 0; depth < 18; ++depth) {
            ASSERT_EQ(::mkdirat(folder, longName.c_str(), 0755), 0);
            int inner = ::openat(folder, longName.c_str(), O_DIRECTORY);
            ::close(folder);
            ASSERT_GE(inner, 0);
            folder = inner;
        }
        ::close(folder);
    }
    const BuildService service = serviceWith(silentRunner());
    const BuildProject project{tree.root(), BuildProject::Kind::gradle, {":app"}, std::nullopt};
    EXPECT_EQ(service.androidOutput(project, ":app").apk.filename(), "app-debug.apk");

    // The chains are taken down a folder at a time too: no path names their deepest folders.
    std::function<void(int, const std::string&)> takeDown = [&](int parent, const std::string& name) {
        int folder = ::openat(parent, name.c_str(), O_DIRECTORY);
        if (folder >= 0) {
            takeDown(folder, longName);
            ::close(folder);
        }
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    };
    int apk = ::open((tree / "app/build/outputs/apk").c_str(), O_DIRECTORY);
    for (int i = 0; i < 20; ++i) {
        takeDown(apk, "deep" + std::to_string(i));
    }
    ::close(apk);
}

TEST(BuildArtifacts, ThePackageNameComesFromTheNewestBuildToolsThatHaveAapt) {
    auto tool = [](const fs::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), 0755);
    };
    ProjectTree sdk;
    sdk.folder("build-tools/35.0.0"); // neither tool
    tool(sdk / "build-tools/34.0.0/aapt2");
    tool(sdk / "build-tools/34.0.0/aapt");
    tool(sdk / "build-tools/9.0.0/aapt2");
    sdk.write("build-tools/34.0.1/aapt2", "not executable");
    std::string badging = "package: name='com.example.shop' versionCode='1'\nsdkVersion:'24'\n";
    auto runner = std::make_shared<TableRunner>([&](const ProcessRequest&) {
        return ProcessOutput{badging, "", 0};
    });
    const BuildService service = serviceWith(runner, sdk / "platform-tools/adb");
    EXPECT_EQ(runToEnd(service.androidPackageID("/tmp/app.apk")), "com.example.shop");
    ASSERT_EQ(runner->requests.size(), 1u);
    EXPECT_EQ(runner->requests[0].executable(), (sdk / "build-tools/34.0.0/aapt2").string());
    EXPECT_EQ(runner->requests[0].arguments(), (std::vector<std::string>{"dump", "badging", "/tmp/app.apk"}));
    EXPECT_EQ(runner->requests[0].timeout, 60);

    tool(sdk / "build-tools/36.0.0/aapt"); // only aapt, but first in the order
    badging = "warning: name='x'\n  package: name='com.example.late'\n";
    EXPECT_EQ(failureOf([&] { runToEnd(service.androidPackageID("/tmp/app.apk")); }),
              DeviceManagementError::malformedOutput("aapt package identifier"));
    EXPECT_EQ(runner->requests.back().executable(), (sdk / "build-tools/36.0.0/aapt").string());

    ProjectTree empty;
    EXPECT_EQ(failureOf([&] {
                  runToEnd(serviceWith(runner, empty / "platform-tools/adb").androidPackageID("/a.apk"));
              }),
              DeviceManagementError::unsupported(
                  "Android metadata omitted applicationId and no SDK aapt tool is available"));
}

} // namespace
} // namespace obrisk
