/*
 * Runs project detection and the Gradle and manifest readers over small folder trees written to
 * disk, and compares whole results. In the detection tests a `TableRunner` stands in for
 * xcodebuild: it answers each scheme listing from a table and records the request, so a case can
 * check both what was found and which commands were asked for. The later tests call the readers
 * directly on a tree or on script text. Each table row gets a tree of its own, so no row sees
 * another's files.
 */
#include "DeviceManagement/BuildService.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/GradleScripts.h"

#include "BuildFixtures.h"
#include "ErrorSupport.h"
#include "StandInTool.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

// Both tool paths are plain text here: the detection tests hand every request to a `TableRunner`,
// so neither program has to exist.
ToolPaths testTools() {
    ToolPaths tools({}, "/nonexistent-home");
    tools.xcrun = "/usr/bin/xcrun";
    tools.adb = "/sdk/platform-tools/adb";
    return tools;
}

// A runner whose scheme list for a bundle is looked up by the bundle's file name.
std::shared_ptr<TableRunner> listing(std::map<std::string, std::string> outputs) {
    // The table is captured by value because the runner outlives this call.
    return std::make_shared<TableRunner>([outputs](const ProcessRequest& request) {
        // Argument 2 is the bundle path, as in {"xcodebuild", "-project", "/x/Shop.xcodeproj",
        // "-list", "-json"}, which gives the key "Shop.xcodeproj". A shorter request makes `at`
        // throw.
        auto found = outputs.find(fs::path(request.arguments().at(2)).filename().string());
        // A bundle that is not in the table gets the single scheme App, so `listing({})` answers
        // every bundle alike.
        return ProcessOutput{found == outputs.end() ? R"({"project":{"schemes":["App"]}})" : found->second,
                             "", 0};
    });
}

// The caller keeps its own reference to the runner, so the recorded requests can still be read
// after the service is gone.
std::vector<BuildProject> detect(std::shared_ptr<TableRunner> runner, const fs::path& folder) {
    BuildService service(std::move(runner), testTools());
    return runToEnd(service.detect(folder));
}

TEST(BuildDetection, FindsXcodeAndGradleProjectsAndWhatAJavaScriptFolderLacks) {
    // Projects are compared field by field, problem text included, so a change to either wording
    // has to be made here as well.
    const std::string missingIOS = "iOS native project is missing; generate it before building";
    const std::string missingAndroid =
        "Android native project or Gradle wrapper is missing; generate it before building";
    const std::string reactNative = R"({"dependencies":{"react-native":"0.74"}})";
    const std::string gradleApp = "plugins { id 'com.android.application' }";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<BuildProject> expected; // urls relative to the folder
        std::vector<std::string> listedIn; // the folder each list command ran in, relative ("": the folder)
    };
    // The order of `expected` counts. Side by side, the .xcodeproj comes before the .xcworkspace,
    // and a native side that exists comes before the one that is missing, so android leads in the
    // last row. The second row shows that names are matched by exact case: Pods.xcodeproj is
    // passed over, pods.xcodeproj is a project, and Shop.XCODEPROJ is not recognised. It needs a
    // file system that tells the two Pods folders apart.
    const std::vector<Case> cases{
        {"an empty folder", {{"README", ""}}, {}, {}},
        {"Pods and an upper-case extension are passed over",
         {{"Pods.xcodeproj/project.pbxproj", ""},
          {"pods.xcodeproj/project.pbxproj", ""},
          {"Shop.XCODEPROJ/x", ""}},
         {{"pods.xcodeproj", BuildProject::Kind::xcodeProject, {"App"}, std::nullopt}},
         {""}},
        {"a project and a workspace side by side",
         {{"Shop.xcworkspace/contents.xcworkspacedata", ""}, {"Shop.xcodeproj/project.pbxproj", ""}},
         {{"Shop.xcodeproj", BuildProject::Kind::xcodeProject, {"App"}, std::nullopt},
          {"Shop.xcworkspace", BuildProject::Kind::xcodeWorkspace, {"App"}, std::nullopt}},
         {"", ""}},
        {"native subfolders without a manifest",
         {{"ios/App.xcworkspace/x", ""},
          {"android/gradlew", ""},
          {"android/app/build.gradle", gradleApp},
          {"android/settings.gradle", "include ':app'"}},
         {{"ios/App.xcworkspace", BuildProject::Kind::xcodeWorkspace, {"App"}, std::nullopt},
          {"android", BuildProject::Kind::gradle, {":app"}, std::nullopt}},
         {"ios"}},
        {"React Native with no native side",
         {{"package.json", reactNative}},
         {{"ios", BuildProject::Kind::xcodeProject, {}, missingIOS},
          {"android", BuildProject::Kind::gradle, {}, missingAndroid}},
         {}},
        {"React Native with only the Android side",
         {{"package.json", reactNative}, {"android/gradlew", ""}},
         {{"android", BuildProject::Kind::gradle, {}, std::nullopt},
          {"ios", BuildProject::Kind::xcodeProject, {}, missingIOS}},
         {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ProjectTree tree;
        for (const auto& [path, text] : row.files) {
            tree.write(path, text);
        }
        auto runner = listing({});
        auto found = detect(runner, tree.root());
        std::vector<BuildProject> expected = row.expected;
        // The tree's location is known only at run time, so the relative urls of the table are
        // made absolute here.
        for (BuildProject& project : expected) {
            project.url = tree.root() / project.url;
        }
        EXPECT_EQ(found, expected);
        // Stops the test on a mismatch, because the loop below indexes the requests by the row's
        // length.
        ASSERT_EQ(runner->requests.size(), row.listedIn.size());
        for (std::size_t i = 0; i < row.listedIn.size(); ++i) {
            const ProcessRequest& request = runner->requests[i];
            // Request i is matched with expected project i, which works only while a row lists its
            // Xcode bundles first and in the order they are queried. In the row with native
            // subfolders, index 0 is the workspace under ios, and the Gradle project at index 1
            // has no request.
            const bool workspace = expected[i].kind == BuildProject::Kind::xcodeWorkspace;
            EXPECT_EQ(request.arguments(),
                      (std::vector<std::string>{"xcodebuild", workspace ? "-workspace" : "-project",
                                                expected[i].url.string(), "-list", "-json"}));
            // The command runs in the folder that holds the bundle. The root needs its own branch:
            // appending an empty path would add a trailing slash, and the two paths would no
            // longer compare equal.
            EXPECT_EQ(fs::path(*request.currentDirectory),
                      row.listedIn[i].empty() ? tree.root() : tree.root() / row.listedIn[i]);
            EXPECT_EQ(request.timeout, 120);
            // 4194304 is 4 * 1024 * 1024.
            EXPECT_EQ(request.maxOutputBytes, 4194304);
        }
    }
}

TEST(BuildDetection, SchemeListsAndFoldersThatCannotBeRead) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<std::vector<std::string>> schemes; // else the failure's subject
        std::string failure;
    };
    // Sorting goes by character code, so App comes before a. Once a workspace entry is present it
    // decides alone: without schemes it fails even if the project entry has some. An empty list is
    // a valid answer, unlike an absent one. The two failure subjects separate JSON that lacks
    // schemes from output that cannot be decoded at all.
    const std::vector<Case> cases{
        {"the workspace's schemes win, sorted",
         R"({"workspace":{"schemes":["b","App","a"]},"project":{"schemes":["P"]}})",
         std::vector<std::string>{"App", "a", "b"}, ""},
        {"an empty list", R"({"project":{"schemes":[],"targets":["T"]}})", std::vector<std::string>{}, ""},
        {"neither container", R"({"other":{}})", std::nullopt, "xcodebuild list omitted schemes"},
        {"a workspace without schemes", R"({"workspace":{"name":"W"},"project":{"schemes":["P"]}})",
         std::nullopt, "xcodebuild list omitted schemes"},
        {"not JSON", "xcodebuild: error", std::nullopt, "xcodebuild project list"},
        {"a mistyped scheme", R"({"project":{"schemes":[1]}})", std::nullopt, "xcodebuild project list"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ProjectTree tree;
        tree.write("Shop.xcodeproj/project.pbxproj");
        auto runner = listing({{"Shop.xcodeproj", row.output}});
        if (row.schemes) {
            // Even an empty scheme list must leave one project in the result, or `at(0)` throws.
            EXPECT_EQ(detect(runner, tree.root()).at(0).selections, *row.schemes);
        } else {
            EXPECT_EQ(failureOf([&] { detect(runner, tree.root()); }),
                      DeviceManagementError::malformedOutput(row.failure));
        }
    }

    ProjectTree tree;
    const auto file = tree.write("file.txt");
    // A regular file and a path that does not exist are refused with the same error.
    for (const fs::path& notAFolder : {file, tree / "missing"}) {
        EXPECT_EQ(failureOf([&] { detect(listing({}), notAFolder); }),
                  DeviceManagementError::invalidInput("Project folder must be an existing directory"));
    }
    // Written only after the loop, so that the root is a proper folder and the error can come only
    // from the entry inside it. An ios entry that is not a folder ends detection instead of
    // counting as absent.
    tree.write("ios", "a plain file where a folder belongs");
    EXPECT_THROW(detect(listing({}), tree.root()), fs::filesystem_error);
}

TEST(GradleScripts, ApplicationModulesFollowTheSettingsAndThePlugins) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> modules;
    };
    const std::string app = "apply plugin: 'com.android.application'\n";
    // Modules that must be left out mostly have a script that applies the plugin, so only the rule
    // under test can exclude them. In the comment row, a and b are dropped because their includes
    // are commented out, while c survives only if the // in the URL is not taken for a comment. A
    // name maps to folders at its colons: ':feature:login' is read from feature/login. It is
    // included twice but reported once, and ':ghost', which has no script, is skipped without an
    // error.
    const std::vector<Case> cases{
        {"no settings: the root project alone", {{"build.gradle", app}}, {":"}},
        {"the .kts script wins",
         {{"settings.gradle", "include ':old'"},
          {"settings.gradle.kts", "include(\":app\")"},
          {"app/build.gradle", app},
          {"old/build.gradle", app}},
         {":app"}},
        {"commented modules are not listed; a // inside a string starts no comment",
         {{"settings.gradle", "/* include ':a' */\n// include ':b'\nurl 'https://x.org'; include ':c'\n"},
          {"a/build.gradle", app},
          {"b/build.gradle", app},
          {"c/build.gradle", app}},
         {":c"}},
        {"two levels, a module without a script, a library, duplicates",
         {{"settings.gradle", "include ':feature:login', ':ghost', ':lib', \":feature:login'"},
          {"feature/login/build.gradle.kts", "plugins {\n  id(\"com.android.application\")\n}"},
          {"lib/build.gradle", "plugins { id 'com.android.library' }"}},
         {":feature:login"}},
        {"libraries only",
         {{"settings.gradle", "include ':lib'"}, {"lib/build.gradle", "apply plugin: 'java'"}},
         {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ProjectTree tree;
        for (const auto& [path, text] : row.files) {
            tree.write(path, text);
        }
        EXPECT_EQ(gradleModules(tree.root()), row.modules);
    }

    ProjectTree unreadable;
    unreadable.write("settings.gradle", "include ':app'");
    // The bytes 0xff and 0xfe never occur in UTF-8. The space after them also ends the hex escape,
    // which would otherwise run on into "bad", since b, a and d are hex digits. Undecodable text
    // must raise an error, not pass for a script without the plugin.
    unreadable.write("app/build.gradle", std::string("\xff\xfe bad", 6));
    EXPECT_THROW(gradleModules(unreadable.root()), std::system_error);
}

TEST(GradleScripts, TheApplicationPluginIsTheOneThatCounts) {
    // `apply false` cancels only the declaration it belongs to, even from the following line, so a
    // script that declares the plugin once with it and once without still counts. The alias row
    // has no plugin id at all and is recognised by its catalog name.
    const std::vector<std::pair<std::string, bool>> cases{
        {"apply plugin: 'com.android.application'", true},
        {"apply(plugin = \"com.android.application\")", true},
        {"// apply plugin: 'com.android.application'", false},
        {"/* apply plugin: 'com.android.application' */", false},
        {"plugins {\n  id 'com.android.application' version '8.5.0'\n}", true},
        {"plugins {\n  id 'com.android.application' version '8.5.0' apply false\n}", false},
        {"plugins {\n  id(\"com.android.application\")\n    apply false\n}", false},
        {"plugins {\n  alias(libs.plugins.android.application)\n}", true},
        {"plugins {\n  id 'com.android.application' apply false\n  id 'com.android.application'\n}", true},
        {"plugins { id 'com.android.library' }", false},
    };
    for (const auto& [script, expected] : cases) {
        EXPECT_EQ(hasApplicationPlugin(script), expected) << script;
    }
}

TEST(GradleScripts, JavaScriptMobileFolders) {
    // Only `dependencies` and `devDependencies` of these rows count, and only as objects keyed by
    // package name. A manifest that does not parse gives false instead of an error.
    const std::vector<std::pair<std::string, bool>> cases{
        {R"({"devDependencies":{"react-native":"*"}})", true},
        {R"({"dependencies":{"expo":"51"}})", true},
        {R"({"peerDependencies":{"react-native":"*"}})", false},
        {R"({"dependencies":["react-native"]})", false},
        {"{not json", false},
    };
    for (const auto& [manifest, expected] : cases) {
        ProjectTree tree;
        tree.write("package.json", manifest);
        EXPECT_EQ(isJavaScriptMobile(tree.root()), expected) << manifest;
    }
    // A folder without a package.json is likewise a plain no.
    ProjectTree none;
    EXPECT_FALSE(isJavaScriptMobile(none.root()));
}

} // namespace
} // namespace obrisk

#include "DeviceManagement/ProjectFiles.h"

#include <sys/stat.h>

namespace obrisk {
namespace {

TEST(ProjectFiles, ReadingStopsAtTheCapAndNeverWaitsOnAPipe) {
    ProjectTree tree;
    // Nine bytes, so a cap of 9 just fits and a cap of 8 is one too few: the cap itself is still
    // allowed. A longer file is refused, not cut short.
    const auto file = tree.write("build.gradle", "123456789");
    EXPECT_EQ(readProjectFile(file, 9), "123456789");
    EXPECT_EQ(failureOf([&] { readProjectFile(file, 8); }).kind(), DeviceManagementError::Kind::unsupported);
    // A file that does not exist is an empty result, while the pipe and the folder below are
    // errors, so callers can tell absent from unreadable.
    EXPECT_EQ(readProjectFile(tree / "missing"), std::nullopt);
    // An ordinary blocking open of a pipe for reading waits until something opens it for writing.
    // Nothing does here, so a reader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((tree / "settings.gradle").c_str(), 0600), 0);
    EXPECT_THROW(readProjectFile(tree / "settings.gradle"), std::system_error);
    EXPECT_THROW(readProjectFile(tree.root()), std::system_error);
}

} // namespace
} // namespace obrisk
