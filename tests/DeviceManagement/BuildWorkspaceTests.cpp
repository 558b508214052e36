#include "DeviceManagement/BuildAppIdentifier.h"
#include "DeviceManagement/BuildWorkspace.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Settings.h"

#include "BuildFixtures.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

ScannedProject scanned(std::string folder, std::string name,
                       std::set<BuildPlatform> platforms = {BuildPlatform::apple, BuildPlatform::android}) {
    return ScannedProject{std::move(folder), std::move(name), ScannedProject::Kind::reactNative,
                          std::move(platforms)};
}

std::vector<std::string> names(const std::vector<ScannedProject>& projects) {
    std::vector<std::string> out;
    for (const auto& project : projects) {
        out.push_back(project.name);
    }
    return out;
}

TEST(BuildWorkspace, FoldersAreKeptOnceAndProjectsComeRecentlyUsedFirstThenByName) {
    BuildWorkspace workspace;
    EXPECT_TRUE(workspace.add("/projects/Shop/"));
    EXPECT_FALSE(workspace.add("/projects/./Shop"));
    EXPECT_TRUE(workspace.add("/projects/x/../Cafe"));
    EXPECT_EQ(workspace.folders, (std::vector<std::string>{"/projects/Shop", "/projects/Cafe"}));

    const auto today = std::chrono::system_clock::now();
    const std::vector<ScannedProject> projects{
        scanned("/p/ten", "Shop 10"),
        scanned("/p/nine", "shop 9"),
        scanned("/p/old", "Yesterday"),
        scanned("/p/new", "Today"),
        scanned("/p/ios", "Apple only", {BuildPlatform::apple}),
        scanned("/p/new", "Today again"), // the same folder: only the first counts
        scanned("/p/same-b", "Bravo"),
        scanned("/p/same-a", "Alpha"),
    };
    workspace.used(projects[2], today - 24h);
    workspace.used(projects[3], today - 1h);
    workspace.used(projects[3], today);
    workspace.used(projects[6], today - 2h);
    workspace.used(projects[7], today - 2h);
    EXPECT_EQ(names(workspace.ordered(projects, BuildPlatform::android)),
              (std::vector<std::string>{"Today", "Alpha", "Bravo", "Yesterday", "shop 9", "Shop 10"}));
    EXPECT_EQ(workspace.ordered(projects, std::nullopt).size(), 7u);

    workspace.appIDs["/projects/Shop|android"] = "com.example.shop";
    workspace.remove("/projects/Shop");
    EXPECT_EQ(workspace.folders, std::vector<std::string>{"/projects/Cafe"});
    EXPECT_EQ(workspace.appIDs.size(), 1u);
    EXPECT_EQ(BuildWorkspace::key(scanned("/projects/Shop", "Shop"), BuildPlatform::android),
              "/projects/Shop|android");
}

TEST(BuildWorkspace, ProjectsLieInAFolderOnlyBelowItsPath) {
    BuildWorkspace workspace;
    workspace.add("/src");
    workspace.add("/src/app");
    const std::vector<ScannedProject> projects{scanned("/src/app/mobile", "Mobile"),
                                               scanned("/src/apple", "Apple"), scanned("/elsewhere", "Gone")};
    workspace.remove("/src/app");
    EXPECT_EQ(names(workspace.within(projects)), (std::vector<std::string>{"Mobile", "Apple"}));
    workspace.remove("/src");
    workspace.add("/src/app");
    EXPECT_EQ(names(workspace.within(projects)), std::vector<std::string>{"Mobile"});
}

// What agents may build unasked: the folder itself or below it, judged on the real paths, so
// neither ".." nor a link inside the folder reaches out of it.
TEST(BuildWorkspace, HoldsOnlyWhatReallyLiesInAFolder) {
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "workspace-holds";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "added/Shop");
    std::filesystem::create_directories(root / "addedToo/Other");
    std::filesystem::create_directories(root / "outside/Secret");
    std::filesystem::create_directory_symlink(root / "outside", root / "added/link-out");
    std::filesystem::create_directory_symlink(root / "added", root / "link-in");
    BuildWorkspace workspace;
    workspace.add(root / "added/");
    const struct {
        std::filesystem::path path;
        bool held;
    } cases[] = {
        {root / "added", true},
        {root / "added/Shop", true},
        {root / "added/Shop/android", true}, // not made yet: still below the folder
        {root / "link-in/Shop", true},
        {root / "addedToo/Other", false},
        {root / "added/../outside/Secret", false},
        {root / "added/link-out/Secret", false},
        {root / "outside", false},
        {"relative/added/Shop", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(workspace.holds(c.path), c.held) << c.path;
    }
    EXPECT_FALSE(BuildWorkspace{}.holds(root / "added"));
    std::filesystem::remove_all(root);
}

TEST(BuildWorkspace, SettingsKeepItAsJSONWithDatesInSecondsSince2001) {
    BuildWorkspace stored;
    stored.add("/projects/Shop");
    stored.lastUsed["/projects/Shop"] = std::chrono::system_clock::from_time_t(978307200 + 100);
    stored.selections["/projects/Shop|apple"] = "App";
    MemorySettings settings;
    ASSERT_TRUE(stored.save(settings));
    const JSONValue json = JSONValue::parse(*settings.string("buildWorkspace"));
    EXPECT_EQ((*json["lastUsed"])["/projects/Shop"]->asDouble(), 100.0);
    EXPECT_EQ(BuildWorkspace::restore(settings), stored);

    BuildWorkspace current;
    current.add("/kept");
    struct Case {
        const char* name;
        std::optional<std::string> workspace;
        std::optional<std::string> oldFolder;
        std::vector<std::string> folders;
    };
    const std::vector<Case> cases{
        {"nothing stored", std::nullopt, std::nullopt, {"/kept"}},
        {"the stored workspace", stored.toJSON().encoded(), std::nullopt, {"/projects/Shop"}},
        {"the old folder joins the stored workspace",
         stored.toJSON().encoded(),
         "/old/App/",
         {"/projects/Shop", "/old/App"}},
        {"undecodable data: the old folder still moves in",
         "{\"folders\":[]}",
         "/old/App",
         {"/kept", "/old/App"}},
        {"a mistyped member",
         R"({"folders":"/x","lastUsed":{},"appIDs":{},"selections":{}})",
         std::nullopt,
         {"/kept"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        MemorySettings store;
        if (row.workspace) {
            store.setValue("buildWorkspace", *row.workspace);
        }
        if (row.oldFolder) {
            store.setValue("buildFolder", *row.oldFolder);
        }
        const BuildWorkspace restored = BuildWorkspace::restore(store, current);
        EXPECT_EQ(restored.folders, row.folders);
        EXPECT_FALSE(store.value("buildFolder"));
        if (row.oldFolder) {
            EXPECT_EQ(BuildWorkspace::fromJSON(JSONValue::parse(*store.string("buildWorkspace"))), restored);
        } else {
            EXPECT_EQ(store.string("buildWorkspace"), row.workspace);
        }
    }
}

TEST(BuildAppIdentifier, GuessesFromExpoThenTheNativeProjectFiles) {
    const std::string pbx = "PRODUCT_BUNDLE_IDENTIFIER = com.example.shop;\n"
                            "PRODUCT_BUNDLE_IDENTIFIER = \"com.example.shopTests\";\n"
                            "PRODUCT_BUNDLE_IDENTIFIER = com.example.shopUITests;\n";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        BuildPlatform platform;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"Expo's ios section",
         {{"app.json", R"({"expo":{"ios":{"bundleIdentifier":"com.expo.app"}}})"},
          {"ios/App.xcodeproj/project.pbxproj", pbx}},
         BuildPlatform::apple,
         "com.expo.app"},
        {"an app.json without expo",
         {{"app.json", R"({"android":{"package":"com.top.app"}})"}},
         BuildPlatform::android,
         "com.top.app"},
        {"an expo member that is not an object",
         {{"app.json", R"({"expo":"x","ios":{"bundleIdentifier":"com.top.ios"}})"}},
         BuildPlatform::apple,
         "com.top.ios"},
        {"test targets left out, in the ios folder",
         {{"ios/App.xcodeproj/project.pbxproj", pbx}},
         BuildPlatform::apple,
         "com.example.shop"},
        {"two identifiers tell nothing; the next project does",
         {{"A.xcodeproj/project.pbxproj",
           "PRODUCT_BUNDLE_IDENTIFIER = a.one;\nPRODUCT_BUNDLE_IDENTIFIER = a.two;"},
          {"ios/B.xcodeproj/project.pbxproj", "PRODUCT_BUNDLE_IDENTIFIER = b.only;"}},
         BuildPlatform::apple,
         "b.only"},
        {"a build variable and Pods",
         {{"App.xcodeproj/project.pbxproj", "PRODUCT_BUNDLE_IDENTIFIER = \"$(BASE).app\";"},
          {"Pods.xcodeproj/project.pbxproj", "PRODUCT_BUNDLE_IDENTIFIER = pods.id;"}},
         BuildPlatform::apple,
         std::nullopt},
        {"applicationId with = and double quotes",
         {{"android/app/build.gradle.kts", "applicationId = \"com.kts.app\""}},
         BuildPlatform::android,
         "com.kts.app"},
        {"applicationId in parentheses",
         {{"build.gradle", "applicationId('com.paren.app')"}},
         BuildPlatform::android,
         "com.paren.app"},
        {"debug and release ids: the next file",
         {{"app/build.gradle", "applicationId 'com.a.debug'\napplicationId 'com.a.release'"},
          {"build.gradle", "applicationId 'com.root.app'"}},
         BuildPlatform::android,
         "com.root.app"},
        {"nothing to go on", {{"README", "applicationId 'com.no'"}}, BuildPlatform::android, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ProjectTree tree;
        for (const auto& [path, text] : row.files) {
            tree.write(path, text);
        }
        EXPECT_EQ(BuildAppIdentifier::guess(scanned(tree.root(), "P"), row.platform), row.expected);
    }
}

} // namespace
} // namespace obrisk
