// The installer on a temporary home: the link, the three agent programs' registrations (Claude Code
// through a recording stand-in for its command), skills and rules with backups of edited copies.

#include "CLI/Installer.h"

#include "CLITestSupport.h"
#include "Runtime/Clock.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace obrisk::testing {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Answers as Claude Code's command does, from files beside it, and records every call (one line
// of arguments separated by " | "). For the arguments "mcp get obrisk" it answers from
// get-obrisk.out and get-obrisk.status; for "mcp remove -s user x" from remove-user-x.*; the n-th
// "mcp add-json" from add-n.* and then add.*. A missing status is 0.
const char* claudeStandIn = R"sh(#!/bin/sh
here=$(dirname "$0")
line=""
for argument in "$@"; do line="$line${line:+ | }$argument"; done
echo "$line" >> "$here/claude.calls"
case "$2" in
  get) key="get-$3" ;;
  remove) key="remove-$4-$5" ;;
  add-json)
    n=$(grep -c ' | add-json | ' "$here/claude.calls")
    key="add-$n"; [ -f "$here/$key.status" ] || [ -f "$here/$key.out" ] || key="add" ;;
esac
[ -f "$here/$key.out" ] && cat "$here/$key.out"
[ -f "$here/$key.status" ] && exit "$(cat "$here/$key.status")"
exit 0
)sh";

constexpr fs::perms executable = fs::perms::owner_all;

class InstallerTests : public ::testing::Test {
protected:
    InstallerTests() {
        fs::create_directories(home);
        fs::create_directories(project);
        writeFile(binaries / "mcp", "#!/bin/sh\n", executable);
        writeFile(binaries / "obrisk-devices", "#!/bin/sh\n", executable);
        skill("alpha", "---\ndescription: First \"skill\" \\ here\n---\n\nDo alpha.\n");
        skill("beta", "---\nname: beta\n---\nNo description.\n");
        fs::create_directories(tools);
    }

    void skill(const std::string& name, const std::string& text) {
        writeFile(binaries.parent_path() / "Resources/skills" / name / "SKILL.md", text);
        writeFile(binaries.parent_path() / "Resources/skills" / name / "references/guide.md",
                  "Guide " + name);
    }
    void withClaude() { writeFile(tools / "claude", claudeStandIn, executable); }
    void withCodex() { writeFile(tools / "codex", "#!/bin/sh\n", executable); }
    void claudeAnswers(const std::string& key, int status, const std::string& output = {}) {
        writeFile(tools / (key + ".status"), std::to_string(status));
        if (!output.empty()) {
            writeFile(tools / (key + ".out"), output);
        }
    }
    std::vector<std::string> claudeCalls() {
        std::vector<std::string> calls;
        std::istringstream lines(readFile(tools / "claude.calls"));
        for (std::string line; std::getline(lines, line);) {
            calls.push_back(line);
        }
        return calls;
    }

    // Backups are stamped 2026-01-01 12:00 UTC.
    VirtualClock clock{Clock::TimePoint{std::chrono::hours(1)},
                       std::chrono::system_clock::from_time_t(1767268800)};

    Installer installer(const std::vector<std::string>& words = {}) {
        Installer::Context context;
        context.home = home;
        context.project = project;
        context.binaries = binaries;
        context.searchPath = ":" + tools.string() + ":";
        context.backups = home / ".local/share/Obrisk/skill-backups";
        context.out = &out;
        context.clock = &clock;
        return Installer(words, context);
    }
    // The reports of one whole run, and its status.
    std::pair<int, std::string> install(const std::vector<std::string>& words = {}) {
        out.str("");
        int status = installer(words).run();
        return {status, out.str()};
    }

    std::string server() const { return (binaries / "mcp").string(); }

    TempFolder root;
    fs::path home = fs::path(root.path()) / "home";
    fs::path project = fs::path(root.path()) / "project";
    fs::path binaries = fs::path(root.path()) / "app/bin";
    fs::path tools = fs::path(root.path()) / "tools";
    std::ostringstream out;
};

TEST_F(InstallerTests, WordsAreTheThreeFlagsEachOnce) {
    Installer all = installer({"--cursor", "--dry-run", "--global"});
    EXPECT_TRUE(all.isCursor && all.isDryRun && all.isGlobal);
    Installer none = installer();
    EXPECT_FALSE(none.isCursor || none.isDryRun || none.isGlobal);
    EXPECT_EQ(none.claudeScope(), "local");
    EXPECT_EQ(none.codexConfig(), project / ".codex/config.toml");
    EXPECT_EQ(all.codexConfig(), home / ".codex/config.toml");
    EXPECT_EQ(all.claudeScope(), "user");
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--global", "extra", "--bogus"}, "Unknown setup argument: extra"},
        {{"--dry-run", "--cursor", "--dry-run"}, "Repeated setup argument: --dry-run"},
    };
    for (const auto& [words, message] : refused) {
        try {
            installer(words);
            ADD_FAILURE() << message;
        } catch (const InstallFailure& failure) {
            EXPECT_EQ(std::string(failure.what()), message);
        }
    }
}

TEST_F(InstallerTests, WithoutTheToolServerNothingHappensEvenInADryRun) {
    fs::permissions(binaries / "mcp", fs::perms::owner_read);
    for (const auto& words : {std::vector<std::string>{}, {"--dry-run", "--cursor"}}) {
        auto [status, report] = install(words);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(report, "mcp isn't beside this binary. Run this from inside Obrisk Devices.app.\n");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".local/bin/obrisk-devices")));
    EXPECT_FALSE(fs::exists(project / ".claude"));
}

TEST_F(InstallerTests, AFirstRunInstallsEverythingAndASecondFindsItDone) {
    auto [status, report] = install();
    EXPECT_EQ(status, 0) << report;
    const std::string link = (home / ".local/bin/obrisk-devices").string();
    EXPECT_EQ(report, "CLI: linked " + link +
                          "\nClaude Code: not found, skipped.\nCodex: not found, skipped.\n"
                          "Skills for Claude Code (" +
                          (project / ".claude/skills").string() +
                          "):\n  installed: alpha, beta\n"
                          "Skills for Codex and others (" +
                          (project / ".agents/skills").string() + "):\n  installed: alpha, beta\n");
    EXPECT_EQ(fs::read_symlink(link), binaries / "obrisk-devices");
    EXPECT_EQ(readFile(project / ".agents/skills/alpha/references/guide.md"), "Guide alpha");

    auto [again, second] = install();
    EXPECT_EQ(again, 0);
    EXPECT_NE(second.find("CLI: already linked at " + link + "\n"), std::string::npos) << second;
    EXPECT_NE(second.find("):\n  already up to date: alpha, beta\nSkills for Codex"), std::string::npos)
        << second;
    EXPECT_FALSE(fs::exists(home / ".local/share/Obrisk/skill-backups"));
}

TEST_F(InstallerTests, TheLinkIsMadeOrRepairedButARealFileIsLeftAlone) {
    const fs::path link = home / ".local/bin/obrisk-devices";
    fs::create_directories(link.parent_path());
    struct Case {
        std::string name;
        std::function<void()> prepare;
        bool dryRun;
        std::string report;
        bool pointsHere;
    };
    const std::vector<Case> cases = {
        {"linked here", [&] { fs::create_symlink(binaries / "obrisk-devices", link); }, true,
         "CLI: already linked at " + link.string(), true},
        {"linked elsewhere", [&] { fs::create_symlink("/usr/bin/true", link); }, false,
         "CLI: linked " + link.string(), true},
        {"dangling", [&] { fs::create_symlink(home / "gone", link); }, false, "CLI: linked " + link.string(),
         true},
        {"dangling, dry run", [&] { fs::create_symlink(home / "gone", link); }, true,
         "CLI: would link " + link.string(), false},
        {"a real file", [&] { writeFile(link, "mine"); }, false,
         "CLI: " + link.string() + " is a real file, so it was left alone.", false},
    };
    for (const Case& c : cases) {
        fs::remove(link);
        c.prepare();
        EXPECT_EQ(installer(c.dryRun ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{})
                      .linkCLI(),
                  c.report)
            << c.name;
        std::error_code error;
        EXPECT_EQ(fs::read_symlink(link, error) == binaries / "obrisk-devices", c.pointsHere) << c.name;
    }
    EXPECT_EQ(readFile(link), "mine");
}

TEST_F(InstallerTests, ClaudeCodeRegistrationThroughItsCommand) {
    withClaude();
    const std::string json = R"({"command":")" + server() + R"(","type":"stdio"})";
    const std::string add = "mcp | add-json | -s | local | obrisk | " + json;
    struct Case {
        std::string name;
        std::function<void()> script;
        std::vector<std::string> words;
        std::string report;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"fresh",
         [&] { claudeAnswers("get-obrisk-devices", 1, "No MCP server found"); },
         {},
         "Claude Code: registered (local scope)",
         {"mcp | get | obrisk-devices", add}},
        {"older server removed in the second scope, once ours is added",
         [&] {
             claudeAnswers("get-obrisk-devices", 0, "obrisk-devices:\n  Command: /Apps/obrisk-devices-mcp\n");
             claudeAnswers("remove-local-obrisk-devices", 1);
         },
         {},
         "Claude Code: registered (local scope), replaced obrisk-devices",
         {"mcp | get | obrisk-devices", add, "mcp | remove | -s | local | obrisk-devices",
          "mcp | remove | -s | user | obrisk-devices"}},
        {"older server that cannot be removed",
         [&] {
             claudeAnswers("get-obrisk-devices", 0, "obrisk-devices-mcp");
             for (const char* scope : {"local", "user", "project"}) {
                 claudeAnswers(std::string("remove-") + scope + "-obrisk-devices", 1);
             }
         },
         {},
         "Claude Code: registered (local scope), couldn't remove obrisk-devices: run claude mcp remove "
         "obrisk-devices",
         {"mcp | get | obrisk-devices", add, "mcp | remove | -s | local | obrisk-devices",
          "mcp | remove | -s | user | obrisk-devices", "mcp | remove | -s | project | obrisk-devices"}},
        {"a probe that fails tries no removal",
         [&] { claudeAnswers("get-obrisk-devices", 2, "obrisk-devices-mcp"); },
         {},
         "Claude Code: registered (local scope)",
         {"mcp | get | obrisk-devices", add}},
        {"already registered",
         [&] {
             claudeAnswers("get-obrisk-devices", 1);
             claudeAnswers("add", 1, "MCP server obrisk already exists in local config\n");
         },
         {},
         "Claude Code: already registered",
         {"mcp | get | obrisk-devices", add}},
        {"a registration of the person's pointing elsewhere stays",
         [&] {
             claudeAnswers("get-obrisk-devices", 1);
             claudeAnswers("add", 1, "MCP server obrisk already exists in local config\n");
             claudeAnswers("get-obrisk", 0, "obrisk:\n  Command: /home/me/bin/my-mcp-wrapper\n");
         },
         {},
         "Claude Code: already registered",
         {"mcp | get | obrisk-devices", add}},
        {"already registered beside the older server, which goes without a note",
         [&] {
             claudeAnswers("get-obrisk-devices", 0, "obrisk-devices-mcp");
             claudeAnswers("add", 1, "MCP server obrisk already exists in local config\n");
         },
         {},
         "Claude Code: already registered",
         {"mcp | get | obrisk-devices", add, "mcp | remove | -s | local | obrisk-devices"}},
        {"dry run probes and changes nothing",
         [&] { claudeAnswers("get-obrisk-devices", 0, "obrisk-devices-mcp"); },
         {"--dry-run", "--global"},
         "Claude Code: would remove obrisk-devices and run claude mcp add-json -s user obrisk " + json,
         {"mcp | get | obrisk-devices"}},
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(tools)) {
            if (entry.path().filename() != "claude") {
                fs::remove(entry.path());
            }
        }
        c.script();
        EXPECT_EQ(installer(c.words).registerClaude(), c.report) << c.name;
        EXPECT_EQ(claudeCalls(), c.calls) << c.name;
    }

    // An add that fails leaves the older registration in place: the person keeps a working one.
    for (const auto& entry : fs::directory_iterator(tools)) {
        if (entry.path().filename() != "claude") {
            fs::remove(entry.path());
        }
    }
    claudeAnswers("get-obrisk-devices", 0, "obrisk-devices-mcp");
    claudeAnswers("add", 1, "Invalid configuration\n");
    try {
        installer().registerClaude();
        ADD_FAILURE() << "a failed add is a failed step";
    } catch (const InstallFailure& failure) {
        EXPECT_EQ(std::string(failure.what()), "claude mcp add-json: Invalid configuration\n");
    }
    EXPECT_EQ(claudeCalls(), (std::vector<std::string>{"mcp | get | obrisk-devices", add}));
}

TEST_F(InstallerTests, AFailingStepIsReportedAndTheOthersStillRun) {
    withClaude();
    claudeAnswers("get-obrisk-devices", 1);
    claudeAnswers("add", 1, "Invalid configuration\n");
    auto [status, report] = install();
    EXPECT_EQ(status, 1);
    EXPECT_NE(
        report.find("\nfailed: claude mcp add-json: Invalid configuration\n\nCodex: not found, skipped.\n"),
        std::string::npos)
        << report;
    EXPECT_NE(report.find("Skills for Codex and others"), std::string::npos);
}

// Reads TOML files back with Python's own reader, as one JSON array; nothing when Python 3.11 or
// later is not here. Debian's own interpreter first: it starts fastest.
std::optional<JSONValue> readTOML(const std::vector<fs::path>& files) {
    std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : onPath("python3");
    if (python.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> arguments{
        "-c",
        "import json,sys,tomllib; print(json.dumps([tomllib.load(open(f,'rb')) for f in sys.argv[1:]]))"};
    for (const fs::path& file : files) {
        arguments.push_back(file.string());
    }
    ProgramRun read = runProgram(python, arguments, childEnvironment());
    if (read.err.find("No module named 'tomllib'") != std::string::npos) {
        return std::nullopt;
    }
    EXPECT_EQ(read.status, 0) << read.err;
    return JSONValue::parse(read.out);
}

const JSONValue& obriskCommand(const JSONValue& document) {
    return *(*(*document["mcp_servers"])["obrisk"])["command"];
}

TEST_F(InstallerTests, CodexTableIsAppendedWithFullEscapingAndReadsBackInTOML) {
    // A folder name with every character that needs escaping in a TOML string.
    binaries = fs::path(root.path()) / "a \"quoted\" \\ tab\tline\nfeed\x01" / "bin";
    writeFile(binaries / "mcp", "#!/bin/sh\n", executable);
    withCodex();
    const fs::path config = project / ".codex/config.toml";
    EXPECT_EQ(installer({"--dry-run"}).registerCodex(), "Codex: would add obrisk in " + config.string());
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(installer().registerCodex(), "Codex: registered in " + config.string());
    const std::string text = readFile(config);
    EXPECT_TRUE(text.starts_with("\n[mcp_servers.obrisk]\ncommand = \"")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    if (auto read = readTOML({config})) {
        EXPECT_EQ(obriskCommand(read->asArray()->at(0)), JSONValue(server()));
    } else {
        GTEST_LOG_(INFO) << "Python's tomllib is missing, so the table was not read back";
    }
    EXPECT_EQ(installer().registerCodex(), "Codex: already registered in " + config.string());
}

TEST_F(InstallerTests, CodexConfigurationsAreEditedInPlace) {
    withCodex();
    const fs::path config = project / ".codex/config.toml";
    const std::string ours = "command = \"" + server() + "\"";
    const std::string legacy = "[mcp_servers.obrisk-devices]\ncommand = \"/Apps/obrisk-devices-mcp\"\n"
                               "[mcp_servers.obrisk-devices.env]\nX = \"1\"\n# its comment\n\n";
    struct Case {
        std::string name;
        std::string before;
        std::string report;
        std::string after;
        // What the table's command reads back as: ours unless a case says otherwise.
        std::optional<JSONValue> command = JSONValue();
    };
    const std::vector<Case> cases = {
        {"no line feed at the end", "model = \"o3\"", "Codex: registered in " + config.string(),
         "model = \"o3\"\n\n[mcp_servers.obrisk]\n" + ours + "\n"},
        {"older tables go, ours stays", "model = 1\n" + legacy + "[mcp_servers.obrisk]\n" + ours + "\n",
         "Codex: registered in " + config.string() + ", replaced obrisk-devices",
         "model = 1\n[mcp_servers.obrisk]\n" + ours + "\n"},
        {"an older table run through env is not ours",
         "[mcp_servers.obrisk-devices]\ncommand = \"/usr/bin/env\"\nargs = [\"/Apps/obrisk-devices-mcp\"]\n",
         "Codex: registered in " + config.string(),
         "[mcp_servers.obrisk-devices]\ncommand = \"/usr/bin/env\"\nargs = [\"/Apps/obrisk-devices-mcp\"]\n\n"
         "[mcp_servers.obrisk]\n" +
             ours + "\n"},
        {"a commented-out header is not a registration", "# [mcp_servers.obrisk]\n# command = \"x\"\n",
         "Codex: registered in " + config.string(),
         "# [mcp_servers.obrisk]\n# command = \"x\"\n\n[mcp_servers.obrisk]\n" + ours + "\n"},
        // A table of ours that the person pointed elsewhere is theirs: it stays as it is.
        {"a table for another server stays",
         "[mcp_servers.obrisk]\n  command = 'C:\\old\\mcp' # moved\nstartup_timeout_sec = 20\n[other]\n",
         "Codex: already registered in " + config.string(),
         "[mcp_servers.obrisk]\n  command = 'C:\\old\\mcp' # moved\nstartup_timeout_sec = 20\n[other]\n",
         "C:\\old\\mcp"},
        {"a table without a command stays", "[ mcp_servers . \"obrisk\" ] # spaced\nurl = \"http://a\"\n",
         "Codex: already registered in " + config.string(),
         "[ mcp_servers . \"obrisk\" ] # spaced\nurl = \"http://a\"\n", std::nullopt},
        {"a command this reader does not follow stays",
         "[mcp_servers.obrisk]\ncommand = [\n  \"/old/mcp\",\n]\n",
         "Codex: already registered in " + config.string(),
         "[mcp_servers.obrisk]\ncommand = [\n  \"/old/mcp\",\n]\n", JSONArray{"/old/mcp"}},
        {"the older tables go beside a table pointed elsewhere, which stays",
         legacy + "[mcp_servers.obrisk]\ncommand = \"/mine/mcp\"\n",
         "Codex: registered in " + config.string() + ", replaced obrisk-devices",
         "[mcp_servers.obrisk]\ncommand = \"/mine/mcp\"\n", "/mine/mcp"},
    };
    std::vector<fs::path> results;
    for (const Case& c : cases) {
        writeFile(config, c.before);
        EXPECT_EQ(installer().registerCodex(), c.report) << c.name;
        EXPECT_EQ(readFile(config), c.after) << c.name;
        results.push_back(fs::path(root.path()) / ("result-" + std::to_string(results.size()) + ".toml"));
        fs::copy_file(config, results.back());
    }
    if (auto read = readTOML(results)) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const JSONValue& table = *(*read->asArray()->at(i)["mcp_servers"])["obrisk"];
            const JSONValue* command = table["command"];
            const std::optional<JSONValue>& expected = cases[i].command;
            if (!expected) {
                EXPECT_EQ(command, nullptr) << cases[i].name;
            } else {
                ASSERT_NE(command, nullptr) << cases[i].name;
                EXPECT_EQ(*command, expected->isNull() ? JSONValue(server()) : *expected) << cases[i].name;
            }
        }
    }
}

TEST_F(InstallerTests, ALinkedCodexConfigIsWrittenWhereItLives) {
    withCodex();
    const fs::path config = project / ".codex/config.toml";
    const fs::path dotfiles = fs::path(root.path()) / "dotfiles";
    writeFile(dotfiles / "codex" / "config.toml", "model = \"o3\"\n");
    fs::create_directories(config.parent_path());
    // A relative link to a relative link: each is read from its own folder.
    fs::create_symlink("codex/config.toml", dotfiles / "current.toml");
    fs::create_symlink(fs::relative(dotfiles / "current.toml", config.parent_path()), config);

    EXPECT_EQ(installer().registerCodex(), "Codex: registered in " + config.string());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(config)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dotfiles / "current.toml")));
    EXPECT_EQ(readFile(dotfiles / "codex" / "config.toml"),
              "model = \"o3\"\n\n[mcp_servers.obrisk]\ncommand = \"" + server() + "\"\n");
    EXPECT_EQ(installer().registerCodex(), "Codex: already registered in " + config.string());

    fs::remove(config);
    fs::create_symlink("config.toml", config);
    EXPECT_THROW(installer().registerCodex(), InstallFailure);
}

TEST_F(InstallerTests, CodexFilesThatCannotBeReadSafelyAreLeftAlone) {
    withCodex();
    const fs::path config = project / ".codex/config.toml";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"model = \"\xff\xfe\"\n", "Codex: " + config.string() + " isn't UTF-8 text, so it was left alone."},
    };
    for (const auto& [text, message] : cases) {
        writeFile(config, text);
        try {
            installer().registerCodex();
            ADD_FAILURE() << message;
        } catch (const InstallFailure& failure) {
            EXPECT_EQ(std::string(failure.what()), message);
        }
        EXPECT_EQ(readFile(config), text);
    }
}

TEST_F(InstallerTests, CursorEntriesAreAddedRewrittenOrKept) {
    const fs::path file = project / ".cursor/mcp.json";
    const JSONValue entry = JSONValue::object({{"command", "/usr/bin/env"}, {"args", JSONArray{server()}}});
    const std::string registered = "Cursor: registered in " + file.string();
    struct Case {
        std::string name;
        std::optional<std::string> before;
        std::string report;
        JSONValue after;
    };
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, registered,
         JSONValue::object({{"mcpServers", JSONValue::object({{"obrisk", entry}})}})},
        {"other members and servers stay, the older server goes",
         R"({"theme":1,"mcpServers":{"x":{"url":"http://a"},"obrisk-devices":{"command":"/A/obrisk-devices-mcp"}}})",
         registered + ", replaced obrisk-devices",
         JSONValue::object({{"theme", 1},
                            {"mcpServers", JSONValue::object({{"x", JSONValue::object({{"url", "http://a"}})},
                                                              {"obrisk", entry}})}})},
        {"the earlier form of our entry is rewritten",
         R"({"mcpServers":{"obrisk":{"command":")" + server() + R"("}}})", registered,
         JSONValue::object({{"mcpServers", JSONValue::object({{"obrisk", entry}})}})},
        {"an entry of the person's pointing elsewhere stays, and the older server goes beside it",
         R"({"mcpServers":{"obrisk":{"command":"/usr/bin/env","args":["/old/mcp"],"env":{"A":"1"}},)"
         R"("obrisk-devices":{"command":"/A/obrisk-devices-mcp"}}})",
         registered + ", replaced obrisk-devices",
         JSONValue::object(
             {{"mcpServers",
               JSONValue::object(
                   {{"obrisk", JSONValue::object({{"command", "/usr/bin/env"},
                                                  {"args", JSONArray{"/old/mcp"}},
                                                  {"env", JSONValue::object({{"A", "1"}})}})}})}})},
        {"an older entry with more members is not ours",
         R"({"mcpServers":{"obrisk-devices":{"command":"/A/obrisk-devices-mcp","env":{}}}})", registered,
         JSONValue::object(
             {{"mcpServers",
               JSONValue::object({{"obrisk-devices", JSONValue::object({{"command", "/A/obrisk-devices-mcp"},
                                                                        {"env", JSONObject{}}})},
                                  {"obrisk", entry}})}})},
    };
    // Entries named "obrisk" that are not ours in its earlier form are the person's: never rewritten.
    for (const std::string& theirs :
         {R"({"mcpServers":{"obrisk":{"command":"/home/me/bin/wrapper"}}})",
          R"({"mcpServers":{"obrisk":{"command":"/usr/bin/env","args":["/old/build/mcp"],"env":{"A":"1"}}}})",
          R"({"mcpServers":{"obrisk":{"url":"http://localhost:9/mcp"}}})"}) {
        writeFile(file, theirs);
        EXPECT_EQ(installer({"--cursor"}).registerCursor(), "Cursor: already registered in " + file.string())
            << theirs;
        EXPECT_EQ(installer({"--cursor", "--dry-run"}).registerCursor(),
                  "Cursor: already registered in " + file.string())
            << theirs;
        EXPECT_EQ(readFile(file), theirs);
    }
    for (const Case& c : cases) {
        fs::remove(file);
        if (c.before) {
            writeFile(file, *c.before);
        }
        EXPECT_EQ(installer({"--cursor"}).registerCursor(), c.report) << c.name;
        const std::string text = readFile(file);
        EXPECT_EQ(JSONValue::parse(text), c.after) << c.name << "\n" << text;
        EXPECT_TRUE(text.starts_with("{\n  \"mcpServers\": {") || text.starts_with("{\n  \"theme\"")) << text;
        EXPECT_EQ(installer({"--cursor"}).registerCursor(), "Cursor: already registered in " + file.string())
            << c.name;
        EXPECT_EQ(readFile(file), text) << c.name;
    }
}

TEST_F(InstallerTests, CursorRefusalsLeaveTheFileAndStopTheInstall) {
    const fs::path file = project / ".cursor/mcp.json";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[1]", "Cursor: expected a JSON object in " + file.string() + "."},
        {R"({"mcpServers":[]})", "Cursor: mcpServers must be an object in " + file.string() + "."},
        {R"({"mcpServers":null})", "Cursor: mcpServers must be an object in " + file.string() + "."},
    };
    for (const auto& [text, message] : cases) {
        writeFile(file, text);
        auto [status, report] = install({"--cursor"});
        EXPECT_EQ(status, 1);
        EXPECT_EQ(report, "failed: " + message + "\n");
        EXPECT_EQ(readFile(file), text);
    }
    fs::remove_all(project / ".cursor");
    fs::create_directories(root.path() + "/elsewhere");
    fs::create_directory_symlink(root.path() + "/elsewhere", project / ".cursor");
    auto [status, report] = install({"--cursor", "--dry-run"});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(report, "failed: Cursor: symbolic links are not supported at " +
                          (project / ".cursor").string() + ".\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".local/bin/obrisk-devices")));
}

TEST_F(InstallerTests, EditedSkillsAndRulesAreBackedUpBeforeTheyAreReplaced) {
    skill("gamma", "---\ndescription: Third\n---\nDo gamma.\n");
    ASSERT_EQ(install({"--cursor", "--global"}).first, 0);
    // The person edits one skill copy and one rule; another rule comes from an earlier version.
    writeFile(home / ".claude/skills/alpha/SKILL.md", "my own words");
    writeFile(home / ".cursor/rules/alpha.mdc", "my rule");
    const std::string gammaRule = *SkillInstall::cursorRule("---\ndescription: Old\n---\nOld.\n", "x");
    writeFile(home / ".cursor/rules/gamma.mdc", gammaRule);

    auto [status, report] = install({"--cursor", "--global"});
    EXPECT_EQ(status, 0) << report;
    const fs::path backups = home / ".local/share/Obrisk/skill-backups/20260101-120000";
    const std::string flatSkills = (home / ".claude/skills").relative_path().string();
    std::string flat = flatSkills;
    std::replace(flat.begin(), flat.end(), '/', '_');
    EXPECT_NE(report.find("Skills for Claude Code (" + (home / ".claude/skills").string() +
                          "):\n  already up to date: beta, gamma\n  replaced after a backup: alpha\n"
                          "  backed up your edited copy: alpha -> " +
                          (backups / flat / "alpha").string() + "\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(readFile(backups / flat / "alpha/SKILL.md"), "my own words");
    std::string flatRules = (home / ".cursor/rules").relative_path().string();
    std::replace(flatRules.begin(), flatRules.end(), '/', '_');
    EXPECT_NE(report.find(
                  "Cursor rules (" + (home / ".cursor/rules").string() +
                  "):\n  replaced after a backup: alpha\n  skipped (no description): beta\n  updated: gamma\n"
                  "  backed up your edited copy: alpha.mdc -> " +
                  (backups / flatRules / "alpha.mdc").string()),
              std::string::npos)
        << report;
    EXPECT_EQ(readFile(backups / flatRules / "alpha.mdc"), "my rule");
    const std::string rule = readFile(home / ".cursor/rules/alpha.mdc");
    EXPECT_TRUE(
        rule.starts_with("---\ndescription: \"First \\\"skill\\\" \\\\ here\"\nalwaysApply: false\n---\n"))
        << rule;
    EXPECT_NE(rule.find("Reference guides: `.agents/skills/alpha/references/`"), std::string::npos);
    EXPECT_FALSE(fs::exists(home / ".cursor/rules/beta.mdc"));
}

TEST_F(InstallerTests, ADryRunReportsTheWouldFormsAndWritesNothing) {
    withCodex();
    writeFile(project / ".claude/skills/alpha/SKILL.md", "edited");
    auto [status, report] = install({"--dry-run", "--cursor"});
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("Cursor: would add obrisk in "), std::string::npos) << report;
    EXPECT_NE(report.find("CLI: would link "), std::string::npos);
    EXPECT_NE(report.find("Codex: would add obrisk in "), std::string::npos);
    EXPECT_NE(report.find(
                  "  would install: beta\n  would replace after a backup: alpha\n  would back up your edited "
                  "copy: alpha -> "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("):\n  skipped (no description): beta\n  would install: alpha"), std::string::npos)
        << report;
    EXPECT_FALSE(fs::exists(project / ".agents"));
    EXPECT_FALSE(fs::exists(project / ".cursor"));
    EXPECT_FALSE(fs::exists(project / ".codex"));
    EXPECT_FALSE(fs::exists(home / ".local"));
    EXPECT_EQ(readFile(project / ".claude/skills/alpha/SKILL.md"), "edited");
}

TEST_F(InstallerTests, MissingSkillsFailOnlyTheirStep) {
    fs::remove_all(binaries.parent_path() / "Resources");
    auto [status, report] = install();
    EXPECT_EQ(status, 1);
    EXPECT_NE(
        report.find("failed: No skills at " + (binaries.parent_path() / "Resources/skills").string() + ".\n"),
        std::string::npos)
        << report;
    EXPECT_NE(report.find("CLI: linked "), std::string::npos);
}

} // namespace
} // namespace obrisk::testing
