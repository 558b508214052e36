#include "App/Model/AppData/AppDataTool.h"

#include "App/Model/DesktopServices.h"
#include "App/Model/FakeController.h"
#include "App/Model/ModelHarness.h"
#include "Runtime/Paths.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <set>

#include <fstream>

namespace obrisk {
namespace {

using namespace modeltest;
namespace fs = std::filesystem;

// An app's data as the device gives it; each listing can be held until the test lets it answer.
class DataController : public FakeEnvironmentController {
public:
    std::map<std::string, std::vector<ControlFileEntry>> folders;
    std::vector<ControlPreference> stored;
    std::map<std::string, OneShot<>> heldFolders;
    std::string pulledContent = "pulled";

    boost::asio::awaitable<std::vector<ControlFileEntry>> listFiles(std::optional<std::string> app,
                                                                    std::string path) override {
        co_await answer("files [" + app.value_or("") + "] " + path);
        if (auto held = heldFolders.find(path); held != heldFolders.end()) {
            OneShot<> gate = held->second;
            co_await gate.value();
        }
        co_return folders[path];
    }
    boost::asio::awaitable<std::vector<ControlPreference>> preferences(std::string app) override {
        co_await answer("preferences [" + app + "]");
        co_return stored;
    }
    boost::asio::awaitable<void> setPreference(ControlPreference preference, std::string app) override {
        co_await answer("set [" + app + "] " + preference.key + "=" + preference.value);
    }
    boost::asio::awaitable<void> runShortcut(std::string title, std::string app) override {
        co_await answer("run [" + app + "] " + title);
    }
    boost::asio::awaitable<void> pushFile(fs::path local, std::optional<std::string> app,
                                          std::string devicePath, std::stop_token) override {
        co_await answer("push " + local.filename().string() + " [" + app.value_or("") + "] " + devicePath);
    }
    boost::asio::awaitable<void> pullFile(std::optional<std::string> app, std::string devicePath,
                                          fs::path local, std::stop_token) override {
        co_await answer("pull [" + app.value_or("") + "] " + devicePath + " " + local.filename().string());
        // As a device does, never into a folder there.
        if (fs::is_directory(fs::symlink_status(local))) {
            throw ControlError::failed(local.string() + " is a folder. Choose a new path.");
        }
        std::ofstream(local) << pulledContent;
    }
};

struct ScriptedOpen : FilePicker {
    std::optional<fs::path> answer;
    boost::asio::awaitable<std::optional<fs::path>> chooseToOpen(FileOpenRequest) override {
        co_return answer;
    }
};

struct AppDataToolTest : ::testing::Test {
    ModelHarness harness;
    DevicesModel* model = nullptr;
    PrivateFolder downloads{"downloads"};
    AppDataTool tool{downloads.path()};
    DeviceTarget row = simulatorRow("SIM-1", "iPhone 16");
    std::shared_ptr<DataController> device = std::make_shared<DataController>();

    void SetUp() override {
        model = &harness.make();
        tool.appID.set("com.example.demo");
    }
    void run(boost::asio::awaitable<void> operation) { harness.run(std::move(operation)); }
    void spawn(boost::asio::awaitable<void> operation) {
        boost::asio::co_spawn(harness.main.executor(), std::move(operation), boost::asio::detached);
        harness.settle();
    }
    void touch(const std::string& name) { std::ofstream(downloads.path() / name) << "kept"; }
};

TEST(AppDataToolNames, CopiesOutGetSafeNamesThatNeverShareAFile) {
    PrivateFolder folder("names");
    struct Case {
        std::string devicePath;
        std::string saved;
    };
    const Case cases[] = {
        {"/Documents/report.txt", "report.txt"},
        {"/Documents/report.txt", "report 2.txt"}, // claimed by the copy before
        {"/tmp/report.txt", "report 3.txt"},
        {"../x", "x"},
        {"a/b", "b"},
        {"/.env", "-env"},
        {".", "file"},
        {"", "file 2"}, // the same safe name as "." just before
        {"/Library/", "Library"},
        {"notes", "notes"},
        {"notes", "notes 2"},
        {"a:b.txt", "a-b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devicePath);
        fs::path claimed = AppDataTool::claimFreeName(c.devicePath, folder.path());
        EXPECT_EQ(claimed, folder.path() / c.saved);
        EXPECT_TRUE(fs::exists(claimed));
    }
    EXPECT_THROW(AppDataTool::claimFreeName("x", folder.path() / "missing"), std::system_error);
}

TEST(AppDataToolNames, PathsGoUpAndJoinByTheUsualRule) {
    EXPECT_EQ(AppDataTool::parentPath("/"), "/");
    EXPECT_EQ(AppDataTool::parentPath("Documents"), "/");
    EXPECT_EQ(AppDataTool::parentPath("/Library/Caches"), "/Library");
    EXPECT_EQ(AppDataTool::joined("/", "a.txt"), "/a.txt");
    EXPECT_EQ(AppDataTool::joined("Documents", "a.txt"), "Documents/a.txt");
    EXPECT_EQ(AppDataTool::tabNamed("Preferences"), AppDataTool::Tab::preferences);
    EXPECT_EQ(AppDataTool::tabNamed("preferences"), std::nullopt);
}

TEST_F(AppDataToolTest, OnlyTheNewestReloadFillsTheListAndAStartOutdatesThemAll) {
    harness.showLive(row, device);
    device->folders["/"] = {{"/b.txt", false, 3}, {"/Library", true, std::nullopt}, {"/a.txt", false, 1}};
    device->folders["/Library"] = {{"/Library/Caches", true, std::nullopt}};
    device->heldFolders["/"] = OneShot<>();
    device->heldFolders["/Library"] = OneShot<>();
    spawn(tool.reload(model->gate()));
    tool.path.set("/Library");
    spawn(tool.reload(model->gate()));
    EXPECT_TRUE(tool.isLoading.get());
    device->heldFolders["/Library"].settle();
    harness.settle();
    EXPECT_FALSE(tool.isLoading.get());
    device->heldFolders["/"].settle();
    harness.settle();
    EXPECT_EQ(tool.entries.get(), (std::vector<ControlFileEntry>{{"/Library/Caches", true, std::nullopt}}));

    // Folders first, then by path.
    device->heldFolders.clear();
    tool.path.set("/");
    run(tool.reload(model->gate()));
    EXPECT_EQ(tool.entries.get(),
              (std::vector<ControlFileEntry>{
                  {"/Library", true, std::nullopt}, {"/a.txt", false, 1}, {"/b.txt", false, 3}}));

    // A reload still waiting when another device is started fills nothing.
    device->heldFolders["/"] = OneShot<>();
    spawn(tool.reload(model->gate()));
    run(tool.start(model->gate()));
    device->heldFolders["/"].settle();
    harness.settle();
    EXPECT_TRUE(tool.entries.get().empty());
    EXPECT_FALSE(tool.isLoading.get());

    // A blank app id asks the device nothing.
    device->calls.clear();
    tool.appID.set(" \t ");
    run(tool.reload(model->gate()));
    EXPECT_TRUE(device->calls.empty());
    EXPECT_FALSE(tool.isLoading.get());
}

TEST_F(AppDataToolTest, DownloadsClaimAFreeNameAndAFailedCopyLeavesNoFileBehind) {
    harness.showLive(row, device);
    touch("report.txt");
    touch("report 2.txt");
    run(tool.download({"/Documents/report.txt", false, 6}, model->gate()));
    EXPECT_EQ(tool.message.get(), "Saved report 3.txt");
    EXPECT_EQ(readWholeFile(downloads.path() / "report 3.txt"), "pulled");
    // The copy lands beside the claimed name and takes its place.
    EXPECT_TRUE(
        device->calls.back().starts_with("pull [com.example.demo] /Documents/report.txt .report 3.txt."))
        << device->calls.back();
    auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(downloads.path())) {
            found.insert(entry.path().filename().string());
        }
        return found;
    };
    EXPECT_EQ(names(), (std::set<std::string>{"report.txt", "report 2.txt", "report 3.txt"}));

    device->failures["pull"] = std::make_exception_ptr(ControlError::failed("No such file."));
    run(tool.download({"/Documents/gone.txt", false, 6}, model->gate()));
    EXPECT_EQ(tool.message.get(), "No such file.");
    EXPECT_EQ(names(), (std::set<std::string>{"report.txt", "report 2.txt", "report 3.txt"}));
}

TEST_F(AppDataToolTest, UploadsAndPreferenceChangesReportThenTheReloadClearsTheLine) {
    harness.showLive(row, device);
    auto picker = std::make_shared<ScriptedOpen>();
    tool.picker = picker;
    run(tool.chooseAndUpload(model->gate()));
    EXPECT_TRUE(device->calls.empty()); // cancelled

    picker->answer = fs::path("/home/me/a.txt");
    device->heldFolders["/"] = OneShot<>();
    spawn(tool.chooseAndUpload(model->gate()));
    EXPECT_EQ(tool.message.get(), "Copied a.txt");
    device->heldFolders["/"].settle();
    harness.settle();
    EXPECT_EQ(tool.message.get(), std::nullopt);
    EXPECT_EQ(device->calls, (std::vector<std::string>{"push a.txt [com.example.demo] /a.txt",
                                                       "files [com.example.demo] /"}));

    device->stored = {{"com.example.demo", "theme", "string", "Dark"},
                      {"com.example.demo", "darkMode", "bool", "1"},
                      {"dark.suite", "volume", "int", "3"}};
    tool.tab.set(AppDataTool::Tab::preferences);
    run(tool.reload(model->gate()));
    tool.search.set("DARK");
    std::vector<std::string> keys;
    for (const ControlPreference& preference : tool.visiblePreferences()) {
        keys.push_back(preference.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"darkMode", "theme"}));

    // The value goes as typed, quotes and all; the reload after the write clears its line.
    device->calls.clear();
    run(tool.set(device->stored[0], "it's \"x\"; reboot", model->gate()));
    EXPECT_EQ(device->calls.front(), "set [com.example.demo] theme=it's \"x\"; reboot");
    EXPECT_EQ(tool.message.get(), std::nullopt);
    run(tool.run("Compose", model->gate()));
    EXPECT_EQ(tool.message.get(), "Ran Compose");
}

TEST_F(AppDataToolTest, ADeviceWithoutEnvironmentControlRefusesAndThePaneLearnsWhy) {
    auto plain = std::make_shared<FakeController>();
    harness.showLive(row, plain);
    run(tool.resetPermissions(model->gate()));
    EXPECT_EQ(tool.message.get(), "This device can't reset permissions.");
    run(tool.set({"d", "k", "string", "v"}, "w", model->gate()));
    EXPECT_EQ(tool.message.get(), "This device doesn't offer this yet.");
    EXPECT_TRUE(model->gate().unsupportedReason(ControlFeature::appData).has_value());
}

} // namespace
} // namespace obrisk
