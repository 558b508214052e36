#include "DeviceControl/Session/ControlFlowStore.h"

#include "TempFolder.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace obrisk {
namespace {

using testing::modeOf;
using testing::writeFile;

namespace fs = std::filesystem;

const char* const tapCalls = R"([{"method":"device_tap","params":{"selector":{"id":"go"}}}])";

// What an operation throws, as "<kind>: <message>", or "" when it succeeds.
std::string flowStoreFailure(const std::function<void()>& run) {
    try {
        run();
    } catch (const ControlInvalid& invalid) {
        return "invalid: " + invalid.message();
    } catch (const ControlError& error) {
        return std::string(error.kindText()) + ": " + error.reason();
    }
    return "";
}

class ControlFlowStoreTest : public ::testing::Test {
protected:
    testing::TempFolder temporary;
    // Resolved, so that a temporary folder reached through a link does not count as one here.
    fs::path base = fs::canonical(temporary.path());
    fs::path root = base / "support" / "flows";
    ControlFlowStore store{root};
    ControlFlow flow{JSONValue::parse(tapCalls)};
};

TEST_F(ControlFlowStoreTest, SavesPrivateFilesAndLoadsThemBack) {
    store.save("com.example.app", "login", flow);
    fs::path file = root / "com.example.app" / "login.json";
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root / "com.example.app"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // Only the calls are stored, written compactly with sorted keys.
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), JSONValue::parse(tapCalls).encoded());
    EXPECT_EQ(JSONValue(store.load("com.example.app", "login").calls()), JSONValue::parse(tapCalls));

    // A second store over the same folder, as a later launch, reads the same flow.
    ControlFlowStore later(base / "support" / "." / "flows" / "");
    EXPECT_EQ(later.root(), root);
    EXPECT_EQ(later.load("com.example.app", "login").steps().size(), 1u);
}

TEST_F(ControlFlowStoreTest, ResaveReplacesTheFileTightensFoldersAndLeavesNoTemporary) {
    store.save("app", "f", flow);
    fs::permissions(root, fs::perms(0755));
    fs::permissions(root / "app", fs::perms(0777));
    ControlFlow two(JSONValue::parse(R"([{"method":"device_tap","params":{"selector":{"id":"go"}}},)"
                                     R"({"method":"device_find","params":{"selector":{"text":"x"}}}])"));
    store.save("app", "f", two);
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root / "app"), 0700u);
    EXPECT_EQ(store.load("app", "f").steps().size(), 2u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root / "app")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"f.json"});
}

TEST_F(ControlFlowStoreTest, RefusesBadIdentifiersBeforeTouchingTheDisk) {
    const std::string identifier =
        "invalid: Flow app, name and parameter identifiers must use letters, digits, "
        "dot, underscore or hyphen.";
    for (auto [app, name] :
         {std::pair{"..", "f"}, {"app", ".."}, {"a/b", "f"}, {"app", "x/../../y"}, {"", "f"}}) {
        SCOPED_TRACE(std::string(app) + " " + name);
        EXPECT_EQ(flowStoreFailure([&, app = app, name = name] { store.save(app, name, flow); }), identifier);
        EXPECT_EQ(flowStoreFailure([&, app = app, name = name] { store.load(app, name); }), identifier);
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(flowStoreFailure([&] { store.load("app", "never"); }),
              "notFound: No saved flow never for app.");
}

TEST_F(ControlFlowStoreTest, RefusesSymbolicLinksAnywhereOnThePath) {
    const std::string links = "invalid: Flow storage cannot contain symbolic links.";
    fs::path elsewhere = base / "elsewhere";
    fs::create_directories(elsewhere);

    // The app folder is a link.
    fs::create_directories(root);
    fs::create_directory_symlink(elsewhere, root / "linked");
    EXPECT_EQ(flowStoreFailure([&] { store.save("linked", "f", flow); }), links);
    EXPECT_EQ(flowStoreFailure([&] { store.load("linked", "f"); }), links);

    // The flow file is a link, also a dangling one.
    store.save("app", "real", flow);
    fs::create_symlink(root / "app" / "real.json", root / "app" / "alias.json");
    fs::create_symlink(root / "app" / "missing.json", root / "app" / "dangling.json");
    for (const char* name : {"alias", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(flowStoreFailure([&] { store.save("app", name, flow); }), links);
        EXPECT_EQ(flowStoreFailure([&] { store.load("app", name); }), links);
    }
    EXPECT_TRUE(fs::is_symlink(root / "app" / "alias.json"));

    // The root, or one of its ancestors, is a link.
    fs::path linkedParent = base / "linkedParent";
    fs::create_directory_symlink(root.parent_path(), linkedParent);
    for (const fs::path& linkedRoot : {linkedParent / "flows", base / "flowsLink"}) {
        if (!fs::exists(linkedRoot)) {
            fs::create_directory_symlink(root, linkedRoot);
        }
        ControlFlowStore linked(linkedRoot);
        SCOPED_TRACE(linkedRoot);
        EXPECT_EQ(flowStoreFailure([&] { linked.save("app", "f", flow); }), links);
        EXPECT_EQ(flowStoreFailure([&] { linked.load("app", "real"); }), links);
    }
}

TEST_F(ControlFlowStoreTest, LoadReportsOversizedDamagedAndNonRegularFilesWithoutReplacingThem) {
    store.save("app", "seed", flow);
    fs::path folder = root / "app";

    // Exactly 1 MiB is read (padding after the JSON is blank space); one byte more is refused.
    std::string calls = JSONValue::parse(tapCalls).encoded();
    writeFile(folder / "full.json", calls + std::string(ControlFlowStore::maxFileBytes - calls.size(), ' '));
    EXPECT_EQ(store.load("app", "full").steps().size(), 1u);
    writeFile(folder / "over.json",
              calls + std::string(ControlFlowStore::maxFileBytes + 1 - calls.size(), ' '));
    EXPECT_EQ(flowStoreFailure([&] { store.load("app", "over"); }), "invalid: Saved flow exceeds 1 MiB.");
    EXPECT_EQ(fs::file_size(folder / "over.json"), ControlFlowStore::maxFileBytes + 1);

    std::string many = "[";
    for (int i = 0; i < 65; ++i) {
        many += std::string(i ? "," : "") + R"({"method":"device_tap","params":{"selector":{"id":"go"}}})";
    }
    many += "]";
    struct Case {
        const char* name;
        std::string content;
        std::string message;
    };
    const Case cases[] = {
        {"object", R"({"calls":[]})", "invalid: calls must contain 1 to 64 tool calls."},
        {"many", many, "invalid: calls must contain 1 to 64 tool calls."},
        {"literal", R"([{"method":"device_type","params":{"selector":{"id":"a"},"text":"hunter2"}}])",
         "invalid: Step 1: text must be {parameter: name}; literal typed values cannot be saved."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / (std::string(c.name) + ".json"), c.content);
        EXPECT_EQ(flowStoreFailure([&] { store.load("app", c.name); }), c.message);
        EXPECT_EQ(fs::file_size(folder / (std::string(c.name) + ".json")), c.content.size());
    }
    writeFile(folder / "broken.json", "[{");
    EXPECT_THROW(store.load("app", "broken"), JSONParseError);

    // A pipe in a flow's place neither blocks the store nor reads as a flow.
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    EXPECT_EQ(flowStoreFailure([&] { store.load("app", "pipe"); }), "notFound: No saved flow pipe for app.");
    fs::create_directory(folder / "dir.json");
    EXPECT_EQ(flowStoreFailure([&] { store.load("app", "dir"); }), "notFound: No saved flow dir for app.");
}

TEST_F(ControlFlowStoreTest, FailedSaveKeepsTheEarlierFile) {
    store.save("app", "f", flow);
    // A folder where the temporary file would be renamed to cannot be replaced by a file.
    fs::create_directories(root / "app" / "blocked.json" / "inner");
    EXPECT_EQ(flowStoreFailure([&] { store.save("app", "blocked", flow); }),
              "failed: Cannot save flow atomically.");
    EXPECT_TRUE(fs::is_directory(root / "app" / "blocked.json" / "inner"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root / "app")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blocked.json", "f.json"}));

    EXPECT_EQ(store.load("app", "f").steps().size(), 1u);
}

} // namespace
} // namespace obrisk
