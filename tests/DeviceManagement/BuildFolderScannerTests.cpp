/*
 * Checks the walk that finds projects below a folder, and the bookkeeping that keeps only the
 * latest of several scans. The first test writes a tree per row, scans it within a depth and a
 * count, and compares the projects as short strings. The second starts two overlapping scans
 * through `begin`, does the work once with `run`, and hands the result to `finish`, which accepts
 * it only for the newest scan and keeps only projects still in the workspace.
 */
#include "DeviceManagement/BuildFolderScanner.h"
#include "DeviceManagement/BuildScans.h"
#include "Runtime/JSONCoding.h"

#include "BuildFixtures.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using Kind = ScannedProject::Kind;

// "name kind platforms" per project, for compact expectations: "Shop xcode apple+android".
std::vector<std::string> described(const std::vector<ScannedProject>& projects, const fs::path& root) {
    // Each string begins with the project's folder relative to `root`, "." for the root itself, so
    // a project in Shop/ios reads "Shop/ios Shop xcode apple".
    std::vector<std::string> out;
    for (const auto& project : projects) {
        std::string platforms;
        for (BuildPlatform platform : project.platforms) {
            platforms += (platforms.empty() ? "" : "+") + std::string(rawValue(platform));
        }
        out.push_back(project.folder.lexically_relative(root).string() + " " + project.name + " " +
                      std::string(rawValue(project.kind)) + " " + platforms);
    }
    return out;
}

TEST(BuildFolderScanner, FindsProjectsBreadthFirstWithoutEnteringThem) {
    const std::string rn = R"({"dependencies":{"react-native":"0.74"}})";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        // The root is depth 0. With a bound of 2, a/b is tested, but a/x/c at depth 3 is never
        // reached.
        int maxDepth;
        // The number of projects after which the walk ends; 0 finds nothing.
        int limit;
        std::vector<std::string> expected;
    };
    // Results come level by level, sorted by character code within a level: Beta and alpha come
    // before Build/B, which lies one level deeper. Build is entered because only the exact name
    // build is skipped. The manifest in Big is padded with spaces to exactly 1000000 bytes: the
    // text without its last brace, 1000000 minus its length in spaces, then the brace. It is still
    // valid JSON, so only its size keeps it from making the folder a React Native project, and the
    // workspace decides instead.
    const std::vector<Case> cases{
        {"the root is the project, its native folders are not reported",
         {{"package.json", rn}, {"ios/App.xcodeproj/x", ""}, {"android/gradlew", ""}},
         4,
         300,
         {". obrisk-build-fixture reactNative apple+android"}},
        {"an Xcode project with a Gradle wrapper; Pods alone is none",
         {{"Both/Shop.xcodeproj/x", ""},
          {"Both/gradlew", ""},
          {"Pods/Pods.xcodeproj/x", ""},
          {"PodsOnly/Pods.xcodeproj/x", ""}},
         4,
         300,
         {"Both Both xcode apple+android"}},
        {"native folders are named after their parent",
         {{"Shop/ios/Shop.xcworkspace/x", ""},
          {"Cafe/IOS/C.xcodeproj/x", ""},
          {"Mall/android/gradlew", ""},
          {"Mall/iosapp/M.xcodeproj/x", ""}},
         4,
         300,
         {"Cafe/IOS Cafe xcode apple", "Mall/android Mall gradle android", "Mall/iosapp iosapp xcode apple",
          "Shop/ios Shop xcode apple"}},
        {"Flutter by an indented line; without one, the wrapper decides",
         {{"F/pubspec.yaml", "name: f\ndependencies:\n  flutter:\n    sdk: flutter\n"},
          {"G/pubspec.yaml", "name: g\nFlutter: no\n"},
          {"G/gradlew", ""}},
         4,
         300,
         {"F F flutter apple+android", "G G gradle android"}},
        {"Expo wins over React Native; a manifest of a million bytes is not read",
         {{"E/package.json", R"({"dependencies":{"react-native":"1"},"devDependencies":{"expo":"51"}})"},
          {"Big/package.json", rn.substr(0, rn.size() - 1) + std::string(1000000 - rn.size(), ' ') + "}"},
          {"Big/Big.xcworkspace/x", ""}},
         4,
         300,
         {"Big Big xcode apple", "E E expo apple+android"}},
        {"skipped names are exact; bundles are not entered; capitals sort first",
         {{"build/A/gradlew", ""},
          {"Build/B/gradlew", ""},
          {"pods/C/gradlew", ""},
          {"node_modules/D/gradlew", ""},
          {"Art.xcassets/E/gradlew", ""},
          {"Kit.framework/F/gradlew", ""},
          {"alpha/gradlew", ""},
          {"Beta/gradlew", ""}},
         4,
         300,
         {"Beta Beta gradle android", "alpha alpha gradle android", "Build/B B gradle android",
          "pods/C C gradle android"}},
        {"the depth bound: tested at depth 2, not entered",
         {{"a/b/gradlew", ""}, {"a/x/c/gradlew", ""}},
         2,
         300,
         {"a/b b gradle android"}},
        {"depth 0 tests only the root", {{"a/gradlew", ""}}, 0, 300, {}},
        {"the limit ends the walk", {{"a/gradlew", ""}, {"b/gradlew", ""}}, 4, 1, {"a a gradle android"}},
        {"no limit, no walk", {{"a/gradlew", ""}}, 4, 0, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ProjectTree tree;
        for (const auto& [path, text] : row.files) {
            tree.write(path, text);
        }
        std::vector<std::string> expected = row.expected;
        for (std::string& line : expected) {
            if (line.find("obrisk-build-fixture") != std::string::npos) {
                // The root is named after its own folder, which is known only at run time. The
                // search for a space starts at index 2, past the leading ". ", and so finds the
                // end of the placeholder name; the kind and platforms after it are kept.
                line = ". " + tree.root().filename().string() + line.substr(line.find(' ', 2));
            }
        }
        EXPECT_EQ(described(BuildFolderScanner::scan(tree.root(), row.maxDepth, row.limit), tree.root()),
                  expected);
    }

    ProjectTree links;
    links.write("real/gradlew");
    // The linked folder holds the same project, so following the link would report it twice.
    fs::create_directory_symlink(links / "real", links / "link");
    EXPECT_EQ(described(BuildFolderScanner::scan(links.root(), 4, 300), links.root()),
              std::vector<std::string>{"real real gradle android"});
    // A folder that does not exist gives an empty result, not an error.
    EXPECT_TRUE(BuildFolderScanner::scan(links / "missing", 4, 300).empty());

    const ScannedProject project{
        "/src/Shop", "Shop", Kind::expo, {BuildPlatform::android, BuildPlatform::apple}};
    // Going to JSON and back must lose nothing. Kind names are matched by exact case, so "Expo"
    // below is refused where "expo" is valid.
    EXPECT_EQ(ScannedProject::fromJSON(project.toJSON()), project);
    EXPECT_THROW(ScannedProject::fromJSON(
                     JSONValue::parse(R"({"folder":"/a","name":"a","kind":"Expo","platforms":[]})")),
                 JSONDecodeError);
}

TEST(BuildScans, OnlyTheNewestOfOverlappingScansIsKept) {
    ProjectTree tree;
    // The two files each hold an application id in their platform's own notation, for the scan to
    // pick up.
    tree.write("Shop/android/app/build.gradle", "applicationId 'com.example.shop'");
    tree.write("Shop/android/gradlew");
    tree.write("Cafe/Cafe.xcodeproj/project.pbxproj", "PRODUCT_BUNDLE_IDENTIFIER = com.example.cafe;");
    BuildWorkspace workspace;
    workspace.add(tree / "Shop");
    workspace.add(tree / "Cafe");

    BuildScans scans;
    // Both scans are begun before either finishes, and the returned values tell `finish` which one
    // is ending.
    const auto older = scans.begin();
    const auto newer = scans.begin();
    EXPECT_TRUE(scans.scanning());
    // Takes only the folders and does not touch `scans`, so one result can serve for both endings
    // below. Each id is keyed by the project's folder and the platform, and for Shop that folder
    // is the android one inside it.
    const auto found = BuildScans::run({tree / "Shop", tree / "Cafe"});
    EXPECT_EQ(found.guessedIDs, (std::map<std::string, std::string>{
                                    {(tree / "Shop/android").string() + "|android", "com.example.shop"},
                                    {(tree / "Cafe").string() + "|apple", "com.example.cafe"}}));

    EXPECT_FALSE(scans.finish(older, found, workspace)); // overtaken: dropped, still scanning
    EXPECT_TRUE(scans.scanning());
    EXPECT_TRUE(scans.scanned().empty());

    workspace.remove((tree / "Cafe").string()); // removed while the newer scan ran
    EXPECT_TRUE(scans.finish(newer, found, workspace));
    EXPECT_FALSE(scans.scanning());
    // Asserted, because the next line reads the first element. Cafe was found by the scan but is
    // left out, as it is no longer in the workspace.
    ASSERT_EQ(scans.scanned().size(), 1u);
    EXPECT_EQ(scans.scanned()[0].name, "Shop");
    // The guessed ids are not filtered that way, and Cafe's is still there.
    EXPECT_EQ(scans.guessedIDs().size(), 2u);

    EXPECT_FALSE(scans.finish(older, {}, workspace)); // an older scan ending late changes nothing
    EXPECT_EQ(scans.scanned().size(), 1u);
    workspace.remove((tree / "Shop").string());
    // Applies a removal to the results already held, without a new scan.
    scans.keepWithin(workspace);
    EXPECT_TRUE(scans.scanned().empty());
}

} // namespace
} // namespace obrisk
