// What README.md promises a newcomer, kept true: the first session's commands, exactly as the README
// shows them (and as scripts/run prints them), run through a shell against the built executables over
// a booted testbed phone, with agents allowed by the settings line the README gives; and every relative
// link of the README and docs/ reaches a file that exists (and a heading there, for a #part).

#include "AgentAppFixture.h"
#include "Runtime/JSONValue.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string wholeFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(std::string text) {
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
    return text;
}

// The lines of the first fenced block of `language` after the heading `heading`.
std::vector<std::string> fencedBlock(const std::string& markdown, const std::string& heading,
                                     const std::string& language) {
    std::vector<std::string> lines;
    std::istringstream in(markdown);
    std::string line;
    bool underHeading = false, inBlock = false;
    while (std::getline(in, line)) {
        if (inBlock) {
            if (line.starts_with("```")) {
                return lines;
            }
            lines.push_back(line);
        } else if (line.starts_with("## ")) {
            underHeading = line == heading;
        } else if (underHeading && line == "```" + language) {
            inBlock = true;
        }
    }
    return {};
}

// The first session's commands as the README shows them: the tool's words after its folder, without
// the comment a line may end with.
std::vector<std::string> readmeCommands(const std::string& readme) {
    std::vector<std::string> commands;
    const std::string folder = "build/release/bin/";
    for (std::string line : fencedBlock(readme, "## A first session", "sh")) {
        if (auto comment = line.find(" #"); comment != std::string::npos) {
            line.resize(comment);
        }
        line = trimmed(line);
        if (line.starts_with(folder)) {
            commands.push_back(line.substr(folder.size()));
        }
    }
    return commands;
}

// The commands scripts/run prints for the booted phone, in the README's spelling.
std::vector<std::string> printedByRun(const std::string& script) {
    std::vector<std::string> commands;
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (!line.starts_with("$bin/obrisk-devices")) {
            continue;
        }
        if (auto note = line.find("  ("); note != std::string::npos) {
            line = trimmed(line.substr(0, note));
        }
        line = std::regex_replace(line.substr(5), std::regex(R"(sim:\$udid)"), "sim:UDID");
        commands.push_back(line);
    }
    return commands;
}

// The word after the tool's name: which command of the session a line is.
std::string toolWord(const std::string& command) {
    std::istringstream words(command);
    std::string tool, word;
    words >> tool >> word;
    return word;
}

// What a `--selector.text` names in a command line (quoted or not), or nothing.
std::string selectorText(const std::string& command) {
    std::smatch found;
    if (std::regex_search(command, found, std::regex(R"re(--selector\.text ("([^"]*)"|(\S+)))re"))) {
        return found[2].matched ? found[2].str() : found[3].str();
    }
    return {};
}

using FirstSession = testing::AgentAppFixture;

TEST_F(FirstSession, TheCommandsTheReadmeShowsDriveTheTestbedPhone) {
    const fs::path source = OBRISK_SOURCE_DIR;
    const std::string readme = wholeFile(source / "README.md");
    const std::vector<std::string> commands = readmeCommands(readme);
    ASSERT_GE(commands.size(), 5u) << "the README's first session shows no obrisk-devices commands";
    EXPECT_EQ(commands, printedByRun(wholeFile(source / "scripts" / "run")))
        << "the README shows other commands than scripts/run prints";

    // The consent line, as the README gives it, is what lets the headless app's agents in.
    const std::vector<std::string> consent = fencedBlock(readme, "## A first session", "json");
    ASSERT_FALSE(consent.empty()) << "the README gives no settings line";
    std::string settings;
    for (const std::string& line : consent) {
        settings += line + "\n";
    }
    EXPECT_EQ(JSONValue::parse(settings)["agentsMayUseAllVirtualDevices"]->asBool(),
              std::optional<bool>(true));
    std::ofstream(home.root / "config" / "Obrisk" / "settings.json") << settings;
    EXPECT_NE(wholeFile(source / "scripts" / "run").find(R"("agentsMayUseAllVirtualDevices": true)"),
              std::string::npos)
        << "scripts/run no longer prints the settings line the README gives";

    auto app = launch();
    const std::string device = "sim:" + phone.udid;
    const fs::path folder = home.root / "session";
    fs::create_directories(folder);
    // A line runs through a shell in a folder of its own, as a person pastes it: its quotes and its
    // relative file names mean what they mean there.
    auto run = [&](std::string command, const std::string& input = {}) {
        command = std::regex_replace(command, std::regex("sim:UDID"), device);
        return testing::runChild("/bin/sh",
                                 {"-c", "cd '" + folder.string() + "' && '" + bin("") + "'" + command}, input,
                                 &environment, 2min);
    };
    // A person reads the screen before the next line; the test waits for what the line acts on.
    auto waitFor = [&](const std::string& text) {
        testing::ChildResult shown =
            run("obrisk-devices wait sim:UDID --selector.text \"" + text + "\" --timeoutMs 60000");
        EXPECT_NE(shown.out.find("\"matched\":true"), std::string::npos)
            << text << ": " << shown.out << shown.err;
    };

    std::set<std::string> ran;
    for (const std::string& command : commands) {
        const std::string tool = toolWord(command);
        SCOPED_TRACE(command);
        if (tool == "snapshot") {
            waitFor("Notes");
        } else if (!selectorText(command).empty()) {
            waitFor(selectorText(command));
        }
        testing::ChildResult done = run(command, tool == "shell" ? "snapshot --format text\n" : "");
        ASSERT_EQ(done.status, 0) << done.out << done.err << log;
        ran.insert(tool);
        if (tool == "list") {
            EXPECT_NE(done.out.find(device), std::string::npos) << done.out;
        } else if (tool == "snapshot") {
            EXPECT_NE(done.out.find("Notes"), std::string::npos) << "the home screen's tree: " << done.out;
        } else if (tool == "tap") {
            EXPECT_TRUE(testing::eventually([&] {
                return testing::frontmost(phone) == "com.apple.mobilenotes";
            })) << testing::frontmost(phone);
        } else if (tool == "type") {
            waitFor("Hello");
        } else if (tool == "screenshot") {
            EXPECT_EQ(testing::pngSize(folder / "shot.png"), std::make_pair(1170u, 2532u))
                << "the picture is written where the command ran";
        } else if (tool == "shell") {
            EXPECT_NE(done.out.find("Hello"), std::string::npos)
                << "the session reads the typed note: " << done.out;
        } else {
            ADD_FAILURE() << "the README shows a command this test does not check";
        }
    }
    EXPECT_EQ(ran, (std::set<std::string>{"list", "snapshot", "tap", "type", "screenshot", "shell"}));
    EXPECT_EQ(quitWith(*app, SIGINT), 0) << log;
}

// GitHub's anchor of a heading: lower case, punctuation but hyphens dropped, spaces as hyphens.
std::string anchorOf(const std::string& heading) {
    std::string anchor;
    for (unsigned char c : heading) {
        if (std::isalnum(c) || c == '-' || c == '_') {
            anchor += char(std::tolower(c));
        } else if (c == ' ') {
            anchor += '-';
        }
    }
    return anchor;
}

// The relative links of one Markdown file that lead nowhere: to a missing file, or to a heading the
// file it names does not have. Links out of the machine (a scheme) are not followed.
std::vector<std::string> brokenLinks(const fs::path& file) {
    std::vector<std::string> broken;
    const std::string text = wholeFile(file);
    const std::regex link(R"(\]\(([^)\s]+)\))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
        const std::string target = (*it)[1].str();
        if (std::regex_search(target, std::regex("^[a-z][a-z0-9+.-]*:"))) {
            continue;
        }
        const std::size_t hash = target.find('#');
        const std::string path = target.substr(0, hash);
        const fs::path reached = path.empty() ? file : file.parent_path() / path;
        if (!fs::exists(reached)) {
            broken.push_back(target);
            continue;
        }
        if (hash == std::string::npos) {
            continue;
        }
        std::set<std::string> anchors;
        std::istringstream lines(wholeFile(reached));
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("#")) {
                anchors.insert(anchorOf(trimmed(line.substr(line.find_first_not_of('#')))));
            }
        }
        if (!anchors.contains(target.substr(hash + 1))) {
            broken.push_back(target);
        }
    }
    return broken;
}

TEST(DocsLinks, EveryRelativeLinkOfTheReadmeAndTheDocsLeadsToAFileAndHeading) {
    const fs::path source = OBRISK_SOURCE_DIR;
    std::vector<fs::path> files{source / "README.md"};
    for (const auto& entry : fs::recursive_directory_iterator(source / "docs")) {
        if (entry.path().extension() == ".md") {
            files.push_back(entry.path());
        }
    }
    ASSERT_GE(files.size(), 5u) << "the docs are missing";
    for (const fs::path& file : files) {
        EXPECT_EQ(brokenLinks(file), std::vector<std::string>{}) << file;
    }
}

TEST(DocsLinks, AMissingFileOrHeadingIsFound) {
    char made[] = "/tmp/obrisk-links.XXXXXX";
    const fs::path folder = ::mkdtemp(made);
    fs::create_directories(folder / "docs" / "images");
    std::ofstream(folder / "docs" / "images" / "a.png") << "png";
    std::ofstream(folder / "docs" / "guide.md") << "# Guide\n\n## Over Wi-Fi, in short\n";
    std::ofstream(folder / "README.md") << "[ok](docs/guide.md) [part](docs/guide.md#over-wi-fi-in-short)\n"
                                        << "![shot](docs/images/a.png) [web](https://example.com/x)\n"
                                        << "[gone](docs/missing.md) [no part](docs/guide.md#over-usb)\n"
                                        << "[here](#nowhere)\n";
    EXPECT_EQ(brokenLinks(folder / "README.md"),
              (std::vector<std::string>{"docs/missing.md", "docs/guide.md#over-usb", "#nowhere"}));
    fs::remove_all(folder);
}

} // namespace
} // namespace obrisk
