// The small obrisk-devices and mcp: the catalogue they carry and the modes they hand to the full
// programs beside them.

#include "CLI/CLIEntry.h"
#include "CLI/ToolCatalogue.h"

#include "CLITestSupport.h"
#include "DeviceControl/Catalogue/ControlTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace obrisk::testing {
namespace {

namespace fs = std::filesystem;

TEST(ThinProgramTests, TheCarriedCatalogueIsTheCatalogue) {
    std::vector<std::string> names;
    for (const ControlTool& tool : ControlTools::all()) {
        names.push_back(tool.name);
    }
    EXPECT_EQ(std::vector<std::string>(ToolCatalogue::names.begin(), ToolCatalogue::names.end()), names);
    EXPECT_TRUE(ToolCatalogue::isTool("device_tap"));
    EXPECT_FALSE(ToolCatalogue::isTool("device_fly"));
    EXPECT_FALSE(ToolCatalogue::isTool(""));
    for (const char* profile : {"core", "all", "Core", ""}) {
        ::setenv("OBRISK_DEVICES_TOOLS", profile, 1);
        EXPECT_EQ(ToolCatalogue::mcpList().encoded(), ControlTools::mcpList().encoded()) << profile;
    }
    ::unsetenv("OBRISK_DEVICES_TOOLS");
    EXPECT_EQ(ToolCatalogue::mcpList().encoded(), ControlTools::mcpList().encoded());
    EXPECT_EQ(ToolCatalogue::mcpList().asArray()->size(), names.size());
}

// The build's writer of the carried catalogue writes the file it is given, and takes an option for none:
// asked for help, it says how it is used and writes nothing into the folder it runs in.
TEST(ThinProgramTests, TheCatalogueWriterRefusesAnOptionAsItsFile) {
    TempFolder work;
    for (const char* option : {"--help", "-h", "-"}) {
        ProgramRun refused =
            runProgram(binary("obrisk-tool-catalogue"), {option}, childEnvironment({}), work.path());
        EXPECT_EQ(refused.status, 2) << option;
        EXPECT_EQ(refused.err, "usage: obrisk-tool-catalogue <output.cpp>\n") << option;
    }
    EXPECT_TRUE(fs::is_empty(work.path()));
    ProgramRun written =
        runProgram(binary("obrisk-tool-catalogue"), {"Catalogue.cpp"}, childEnvironment({}), work.path());
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_GT(fs::file_size(work / "Catalogue.cpp"), 0u);
}

class ThinHandOffTests : public ::testing::Test {
protected:
    ProgramRun run(const std::string& program, const std::vector<std::string>& arguments,
                   std::map<std::string, std::string> extra = {}, const std::string& input = {}) {
        extra.emplace("OBRISK_DEVICES_SOCKET", app.socketPath());
        extra.emplace("OBRISK_DEVICES_APP", "/nonexistent/ObriskDevices");
        extra.emplace("HOME", work.path());
        return runProgram(program, arguments, childEnvironment(extra), work.path(), input);
    }

    ScriptedApp app;
    TempFolder work;
};

// A name too long to keep whole is cut by the character rules of the full program: 90 letters with
// a combining accent each keep 80 letters and their accents.
TEST_F(ThinHandOffTests, ALongOwnerIsCutByCharactersInBothPrograms) {
    std::string accented, kept;
    for (int i = 0; i < 90; ++i) {
        accented += "e\xcc\x81";
        if (i < 80) {
            kept += "e\xcc\x81";
        }
    }
    app.answer("device_open", JSONValue::object({{"open", true}}));
    app.answer("device_tap", JSONValue::object({}));
    app.answer("device_close", JSONValue::object({{"released", true}}));
    ProgramRun tap = run(binary("obrisk-devices"), {"tap", "sim:A"}, {{"OBRISK_DEVICES_OWNER", accented}});
    EXPECT_EQ(tap.status, 0) << tap.err;
    const std::string messages =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"device_tap","arguments":{"deviceId":"sim:A"}}})"
        "\n";
    ProgramRun served = run(binary("mcp"), {}, {{"OBRISK_DEVICES_OWNER", accented}}, messages);
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_EQ(std::count(served.out.begin(), served.out.end(), '\n'), 2) << served.out;
    const std::string open =
        "device_open " + JSONValue::object({{"deviceId", "sim:A"}, {"owner", kept}}).encoded();
    std::vector<std::string> opens;
    for (const std::string& call : app.calls()) {
        if (call.starts_with("device_open")) {
            opens.push_back(call);
        }
    }
    EXPECT_EQ(opens, (std::vector<std::string>{open, open}));
}

// Without the full program beside it, a mode that needs it fails with a line that says so.
TEST_F(ThinHandOffTests, AMissingFullProgramIsNamed) {
    const fs::path folder = fs::path(work.path()) / "bin";
    fs::create_directories(folder);
    fs::copy_file(binary("obrisk-devices"), folder / "obrisk-devices");
    const std::string full = fs::canonical(folder).string() + "/obrisk-devices-full";
    for (std::vector<std::string> words :
         {std::vector<std::string>{"install", "--dry-run"}, {"performance", "watch", "sim:A", "--once"}}) {
        ProgramRun result = run((folder / "obrisk-devices").string(), words);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "The " + full + " program is missing from this Obrisk build.\n");
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(app.calls().empty());
}

} // namespace
} // namespace obrisk::testing
