// Finding the companion studio app's desktop entry in the XDG data folders, reading its Exec line
// into words, and starting it directly (no shell reads the line).

#include "SkarvoClient/SkarvoStudio.h"

#include "BoundedWait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary root that stands in for the user's and the system's data folders, so
// desktop entries installed on the machine can't affect the result.
struct DataFolders : ::testing::Test {
    fs::path root;

    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "studio-XXXXXX").string();
        // mkdtemp replaces the X's inside the string itself, so root is set after it. If it fails,
        // root stays empty and TearDown removes nothing.
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        root = name;
    }
    void TearDown() override { fs::remove_all(root); }

    // Writes exec as it stands, so callers do their own quoting. The second group has an Exec line
    // too: a reader that ignored group headers and kept the last one would get "false".
    fs::path entry(const std::string& folder, const std::string& exec) {
        const fs::path applications = root / folder / "applications";
        fs::create_directories(applications);
        const fs::path file = applications / SkarvoHub::studioEntryName;
        std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=Skarvo Studio\nExec=" << exec
                            << "\n[Desktop Action New]\nExec=false\n";
        return file;
    }

    // No test creates "local", so finding the entry in "system" also shows that an absent folder
    // doesn't end the search.
    SkarvoHub::Environment environment() const {
        return {{"XDG_DATA_HOME", (root / "home").string()},
                {"XDG_DATA_DIRS", (root / "local").string() + ":" + (root / "system").string()},
                {"PATH", "/usr/bin:/bin"},
                {"HOME", root.string()}};
    }
};

TEST_F(DataFolders, TheMostPersonalEntryIsTheStudioAndNoneMeansNotInstalled) {
    EXPECT_EQ(SkarvoHub::studioURL(environment()), std::nullopt);
    const fs::path system = entry("system", "skarvo-studio");
    EXPECT_EQ(SkarvoHub::studioURL(environment()), system);
    // The system entry is still there, so the personal one has to win by precedence.
    const fs::path home = entry("home", "skarvo-studio");
    EXPECT_EQ(SkarvoHub::studioURL(environment()), home);
    EXPECT_FALSE(SkarvoHub::openStudio(
        {{"XDG_DATA_HOME", (root / "none").string()}, {"XDG_DATA_DIRS", (root / "none").string()}}));
}

TEST(SkarvoStudio, ReadsTheExecLineIntoWords) {
    using Words = std::optional<std::vector<std::string>>;
    // Unquoted blanks split words and shell characters stay literal. A field code such as %U
    // vanishes, along with its word if nothing else is in it, while %% gives one %. An open quote
    // or a blank line gives no words at all.
    const struct {
        const char* exec;
        Words words;
    } cases[] = {
        {"skarvo-studio %U", Words{{"skarvo-studio"}}},
        {"/opt/Skarvo Studio/studio", Words{{"/opt/Skarvo", "Studio/studio"}}},
        {R"("/opt/Skarvo Studio/studio" --flag %f)", Words{{"/opt/Skarvo Studio/studio", "--flag"}}},
        {R"(studio "a \"quoted\" \$word" 100%%)", Words{{"studio", "a \"quoted\" $word", "100%"}}},
        {"studio a;reboot `id` $(id) |sh", Words{{"studio", "a;reboot", "`id`", "$(id)", "|sh"}}},
        {"studio --file=%f", Words{{"studio", "--file="}}},
        {R"(studio "unterminated)", std::nullopt},
        {"  ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SkarvoHub::execArguments(c.exec), c.words) << c.exec;
    }
    // The other group, the comment and the blanks around "=" are skipped, and the two characters
    // \s in the value are decoded to a space.
    EXPECT_EQ(SkarvoHub::execLine("[Other]\nExec=no\n[Desktop Entry]\n# Exec=comment\nExec = studio\\s--x\n"),
              std::optional<std::string>("studio --x"));
    EXPECT_EQ(SkarvoHub::execLine("[Desktop Entry]\nName=x\n"), std::nullopt);
}

TEST_F(DataFolders, OpeningStartsTheExecLinesProgramWithItsWordsAndNoShell) {
    // A shell would end the command at ";" and touch "opened" alone.
    entry("system",
          "touch " + (root / "opened;id").string() + " \"" + (root / "with space").string() + "\" %U");
    ASSERT_TRUE(SkarvoHub::openStudio(environment()));
    // The program runs in its own time after openStudio returns, so its files are polled for.
    EXPECT_TRUE(testing::eventually(
        [&] { return fs::exists(root / "opened;id") && fs::exists(root / "with space"); }));
    // Checked last: once both files exist, touch has handled its words, and the absence of
    // "opened" means something.
    EXPECT_FALSE(fs::exists(root / "opened"));
}

} // namespace
} // namespace obrisk
