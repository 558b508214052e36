#include "ControllerFixture.h"
#include "DeviceControl/Protocol/ControlDigest.h"
#include "Devices/Simulator/Accessibility/SimAX.h"
#include "Devices/Simulator/Controller/SimContainer.h"
#include "Devices/Simulator/Controller/SimulatorCrashReports.h"
#include "Platform/PropertyList.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>

#include <sys/stat.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using controllertest::ControllerFixture;
using controllertest::udid;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

std::string appDataProblem(const std::function<void()>& run) {
    try {
        run();
    } catch (const ControlError& error) {
        return std::string(error.kindText()) + ": " + error.reason();
    } catch (const ControlInvalid& error) {
        return "invalid: " + error.message();
    } catch (const std::system_error& error) {
        return "system: " + error.code().message();
    }
    return "no error";
}

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string fileContents(const fs::path& file) {
    return readWholeFile(file).value_or("<none>");
}

TEST(SimContainer, PathsResolveAsTextAndMayNotLeaveTheRoot) {
    const fs::path root = "/data/Containers/X";
    const std::pair<const char*, const char*> inside[] = {
        {"Library/Preferences", "/data/Containers/X/Library/Preferences"},
        {"/Library/../tmp", "/data/Containers/X/tmp"},
        {"", "/data/Containers/X"},
        {"///", "/data/Containers/X"},
        {"a/b/../..", "/data/Containers/X"},
    };
    for (const auto& [path, expected] : inside) {
        EXPECT_EQ(SimContainer::contained(path, root), expected) << path;
    }
    for (const char* path : {"../Y", "a/../../X2", "/../X/../.."}) {
        EXPECT_EQ(appDataProblem([&] { SimContainer::contained(path, root); }),
                  std::string("failed: ") + path + " is outside the place it can be reached from.");
    }
}

// A container with a link inside it that points outside, the way an app could make one.
struct ContainerFixture : ::testing::Test {
    PrivateFolder scratch{"container-test"};
    fs::path root = scratch.path() / "X";
    fs::path outside = scratch.path() / "outside";
    SimContainer container{root};

    ContainerFixture() {
        writeFile(root / "Documents/b.txt", "bee");
        writeFile(root / "Documents/empty.txt", "");
        fs::create_directories(root / "Documents/a");
        writeFile(outside / "secret.txt", "secret");
        fs::create_directory_symlink(outside, root / "escape");
        fs::create_symlink(outside / "secret.txt", root / "Documents/link.txt");
    }
};

TEST_F(ContainerFixture, ListingGivesOneLevelRelativeToTheRootSorted) {
    auto entries = container.list("/Documents");
    std::vector<std::string> seen;
    for (const auto& entry : entries) {
        seen.push_back(entry.path +
                       (entry.isDirectory ? "/" : " " + std::to_string(entry.size.value_or(99))));
    }
    EXPECT_EQ(seen,
              (Lines{"Documents/a/", "Documents/b.txt 3", "Documents/empty.txt 0",
                     "Documents/link.txt " +
                         std::to_string(fs::read_symlink(root / "Documents/link.txt").string().size())}));
    EXPECT_EQ(container.list("").size(), 2U) << "the root: Documents and escape";
    EXPECT_EQ(container.list("/").size(), 2U);
    EXPECT_EQ(appDataProblem([&] { container.list("Documents/b.txt"); }), "system: Not a directory");
    EXPECT_EQ(appDataProblem([&] { container.list("nothing"); }), "notFound: nothing doesn't exist there.");
    for (const char* through : {"escape", "escape/", "Documents/../escape"}) {
        EXPECT_EQ(appDataProblem([&] { container.list(through); }),
                  std::string("failed: ") + through + " is outside the place it can be reached from.")
            << "a link inside the container never leads out of it";
    }
}

TEST_F(ContainerFixture, PushWritesOnlyInsideAndNeverThroughALink) {
    fs::path local = scratch.path() / "local.txt";
    writeFile(local, "new");
    container.push(local, "deep/er/f.txt");
    EXPECT_EQ(fileContents(root / "deep/er/f.txt"), "new") << "missing folders are made";
    container.push(local, "Documents/b.txt");
    EXPECT_EQ(fileContents(root / "Documents/b.txt"), "new") << "a file is replaced";
    container.push(local, "Documents/link.txt");
    EXPECT_EQ(fileContents(outside / "secret.txt"), "secret") << "the link is replaced, not its target";
    EXPECT_FALSE(fs::is_symlink(root / "Documents/link.txt"));

    EXPECT_EQ(appDataProblem([&] { container.push(local, "escape/secret.txt"); }),
              "failed: escape/secret.txt is outside the place it can be reached from.");
    EXPECT_EQ(fileContents(outside / "secret.txt"), "secret");
    EXPECT_EQ(appDataProblem([&] { container.push(local, "escape/new/f.txt"); }),
              "failed: escape/new/f.txt is outside the place it can be reached from.");
    EXPECT_FALSE(fs::exists(outside / "new"));
    for (const char* whole : {"", "/", "a/.."}) {
        EXPECT_EQ(appDataProblem([&] { container.push(local, whole); }),
                  "failed: Name a file inside the app's data, not its whole folder.");
    }
    EXPECT_EQ(appDataProblem([&] { container.push(local, "Documents/a"); }),
              "failed: Documents/a is a folder. Name the file to write.");
    EXPECT_TRUE(fs::is_directory(root / "Documents/a")) << "nothing is removed recursively";
    EXPECT_EQ(appDataProblem([&] { container.push(root / "Documents/link.txt", "y"); }), "no error")
        << "the link was replaced by a file above";
    // What is pushed is this computer's own: a link given for it is followed.
    fs::create_symlink(local, scratch.path() / "local-link");
    container.push(scratch.path() / "local-link", "z");
    EXPECT_EQ(fileContents(root / "z"), "new");
    EXPECT_FALSE(fs::is_symlink(root / "z"));
    ::mkfifo((scratch.path() / "pipe").c_str(), 0600);
    EXPECT_EQ(appDataProblem([&] { container.push(scratch.path() / "pipe", "p"); }),
              "failed: " + (scratch.path() / "pipe").string() +
                  " is neither a file nor a folder, so it can't be pushed.");
}

TEST_F(ContainerFixture, AFolderIsPushedWithItsContentsItsLinksAsLinks) {
    const fs::path local = scratch.path() / "Local";
    writeFile(local / "top.txt", "top");
    writeFile(local / "deep/er/c.txt", "sea");
    fs::create_directories(local / "empty");
    fs::create_symlink(outside / "secret.txt", local / "deep/link");
    fs::create_directory_symlink(local, scratch.path() / "Linked");
    writeFile(root / "Documents/Copied", "a file that was here");

    container.push(scratch.path() / "Linked", "Documents/Copied");
    EXPECT_EQ(fileContents(root / "Documents/Copied/top.txt"), "top");
    EXPECT_EQ(fileContents(root / "Documents/Copied/deep/er/c.txt"), "sea");
    EXPECT_TRUE(fs::is_directory(root / "Documents/Copied/empty"));
    EXPECT_TRUE(fs::is_symlink(root / "Documents/Copied/deep/link")) << "copied as a link, never followed";
    EXPECT_EQ(fileContents(outside / "secret.txt"), "secret");
    EXPECT_EQ(container.list("Documents/Copied").size(), 3U);

    // A folder already there is refused, whole.
    EXPECT_EQ(appDataProblem([&] { container.push(local, "Documents/Copied"); }),
              "failed: Documents/Copied is a folder. Name a new path for the folder.");
    EXPECT_EQ(appDataProblem([&] { container.push(local, "escape/Copied"); }),
              "failed: escape/Copied is outside the place it can be reached from.");
    EXPECT_FALSE(fs::exists(outside / "Copied"));
    // A folder pushed into itself, and one pulled to a place inside itself, is copied once.
    container.push(root / "Documents", "Documents/Again");
    EXPECT_EQ(fileContents(root / "Documents/Again/b.txt"), "bee");
    EXPECT_FALSE(fs::exists(root / "Documents/Again/Again"));
    container.pull("Documents", root / "Documents/Back");
    EXPECT_EQ(fileContents(root / "Documents/Back/Again/b.txt"), "bee");
    EXPECT_FALSE(fs::exists(root / "Documents/Back/Back"));
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".obrisk-pull-")) << entry.path();
    }
    // A copy that stops half way leaves no part of the folder behind.
    writeFile(local / "unreadable.txt", "x");
    fs::permissions(local / "unreadable.txt", fs::perms::none);
    if (::access((local / "unreadable.txt").c_str(), R_OK) != 0) {
        EXPECT_NE(appDataProblem([&] { container.push(local, "Documents/Half"); }), "no error");
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / "Documents/Half")));
    }
}

TEST_F(ContainerFixture, APullReplacesALocalFileWholeButNeverAFolder) {
    fs::path local = scratch.path() / "out/nested/b.txt";
    container.pull("Documents/b.txt", local);
    EXPECT_EQ(fileContents(local), "bee");
    container.pull("Documents/empty.txt", local);
    EXPECT_EQ(fileContents(local), "") << "a file there is replaced";
    // A link there is replaced itself: what it points at is never written.
    fs::create_symlink(outside / "secret.txt", scratch.path() / "out/trap");
    container.pull("Documents/b.txt", scratch.path() / "out/trap");
    EXPECT_FALSE(fs::is_symlink(scratch.path() / "out/trap"));
    EXPECT_EQ(fileContents(scratch.path() / "out/trap"), "bee");
    EXPECT_EQ(fileContents(outside / "secret.txt"), "secret");
    // A folder there is refused, and nothing is written into it.
    EXPECT_EQ(appDataProblem([&] { container.pull("Documents/b.txt", scratch.path() / "out/nested"); }),
              "failed: " + (scratch.path() / "out/nested").string() + " is a folder. Choose a new path.");
    EXPECT_EQ(fileContents(local), "");
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path() / "out")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".obrisk-pull-")) << entry.path();
    }

    EXPECT_EQ(appDataProblem([&] { container.pull("Documents/link.txt", scratch.path() / "l"); }),
              "failed: Documents/link.txt is outside the place it can be reached from.");
    EXPECT_EQ(appDataProblem([&] { container.pull("escape/secret.txt", scratch.path() / "s"); }),
              "failed: escape/secret.txt is outside the place it can be reached from.");
    EXPECT_EQ(appDataProblem([&] { container.pull("Documents/none", scratch.path() / "n"); }),
              "notFound: Documents/none doesn't exist there.");
    EXPECT_EQ(appDataProblem([&] { container.pull("../X/Documents/b.txt", scratch.path() / "n"); }),
              "no error");
    EXPECT_FALSE(fs::exists(scratch.path() / "l"));
}

TEST_F(ContainerFixture, AFolderIsPulledWholeIntoANewFolderWithItsLinksAsLinks) {
    writeFile(root / "Documents/a/deep/c.txt", "sea");
    ::mkfifo((root / "Documents/pipe").c_str(), 0600);
    fs::path local = scratch.path() / "out/Documents";
    container.pull("Documents", local);
    EXPECT_EQ(fileContents(local / "b.txt"), "bee");
    EXPECT_EQ(fileContents(local / "empty.txt"), "");
    EXPECT_EQ(fileContents(local / "a/deep/c.txt"), "sea");
    EXPECT_TRUE(fs::is_symlink(local / "link.txt")) << "the link itself, not what it points at";
    EXPECT_EQ(fs::read_symlink(local / "link.txt"), outside / "secret.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(local / "pipe"))) << "a pipe has no contents to copy";

    EXPECT_EQ(appDataProblem([&] { container.pull("Documents/a", local); }),
              "failed: " + local.string() + " is a folder. Choose a new path.");
    EXPECT_FALSE(fs::exists(local / "deep")) << "nothing is copied into an existing folder";
    // A folder takes the place of a file there.
    writeFile(scratch.path() / "out/file", "f");
    container.pull("Documents/a", scratch.path() / "out/file");
    EXPECT_EQ(fileContents(scratch.path() / "out/file/deep/c.txt"), "sea");
    EXPECT_EQ(appDataProblem([&] { container.pull("Documents/pipe", scratch.path() / "p"); }),
              "failed: Documents/pipe is neither a file nor a folder, so it can't be pulled.");
    EXPECT_EQ(appDataProblem([&] { container.pull("escape", scratch.path() / "e"); }),
              "failed: escape is outside the place it can be reached from.");
    EXPECT_FALSE(fs::exists(scratch.path() / "e"));

    container.pull("/", scratch.path() / "whole");
    EXPECT_EQ(fileContents(scratch.path() / "whole/Documents/a/deep/c.txt"), "sea");
    EXPECT_TRUE(fs::is_symlink(scratch.path() / "whole/escape")) << "the whole root, a link still a link";
}

// --- Crash reports ---------------------------------------------------------------------------------

constexpr const char* crashDevice = "0B7E0000-0000-4000-8000-00000000AB03";

std::string ipsReport(const std::string& processPath, const std::string& bundle) {
    return R"({"app_name":"Mine","bundleID":"header.id","timestamp":"2026-12-29 09:49:36.00 +0100"})"
           "\n" +
           JSONValue::object({{"procPath", processPath},
                              {"procName", "proc"},
                              {"bundleInfo", JSONValue::object({{"CFBundleIdentifier", bundle}})}})
               .encoded();
}

TEST(SimulatorCrashReports, OnlyReportsOfThisSimulatorAreListedAndRead) {
    PrivateFolder folder("crash-test");
    fs::path reports = folder.path();
    std::string mine =
        std::string("/Users/me/Library/Developer/CoreSimulator/Devices/") + crashDevice + "/data/App";
    writeFile(reports / "a.ips", ipsReport(mine, "com.mine"));
    writeFile(reports / "b.crash", "Process: x\nPath:  " + mine + "/Other\nIdentifier: com.other\n");
    // A report without a time of its own is dated by its file.
    fs::last_write_time(
        reports / "b.crash",
        fs::file_time_type::clock::from_sys(std::chrono::sys_days{std::chrono::year{2026} / 12 / 1} + 90s));
    writeFile(reports / "c.ips",
              ipsReport("/Users/me/Library/Developer/CoreSimulator/Devices/AAAAAAAA-0000-4000-8000-"
                        "000000000000/data/App",
                        "com.mine"));
    writeFile(reports / "d.ips", ipsReport("/Applications/Host.app/Contents/MacOS/Host", "com.mine"));
    writeFile(reports / "e.txt", ipsReport(mine, "com.mine"));
    writeFile(reports / "f.crash", std::string("Path: ") + mine + "\n\xff\xfe");

    SimulatorCrashReports crashes{reports, crashDevice};
    auto listed = crashes.list(std::nullopt);
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0], (SimulatorCrashReports::Report{sha256Hex(std::string(crashDevice) + "/a.ips"),
                                                        "com.mine", "Mine", "ips", "2026-12-29T08:49:36Z"}));
    EXPECT_EQ(listed[1].app, "com.other");
    EXPECT_EQ(listed[1].name, "Other");
    EXPECT_EQ(listed[1].date, "2026-12-01T00:01:30Z");
    EXPECT_EQ(crashes.list("com.mine").size(), 1U);
    EXPECT_TRUE(crashes.list("com.none").empty());
    EXPECT_TRUE((SimulatorCrashReports{reports / "absent", crashDevice}.list(std::nullopt).empty()));

    EXPECT_EQ(crashes.read(listed[0].id), ipsReport(mine, "com.mine"));
    std::string upper = listed[0].id;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(appDataProblem([&] { crashes.read(upper); }),
              "notFound: Use an opaque report id returned by device_crashes.");
    EXPECT_EQ(appDataProblem([&] { crashes.read(sha256Hex(std::string(crashDevice) + "/c.ips")); }),
              "unsupported: This report cannot be attributed to the selected simulator.");
    EXPECT_EQ(appDataProblem([&] { crashes.read(sha256Hex(std::string(crashDevice) + "/f.crash")); }),
              "unavailable: The crash report exceeds 1 MB or is not UTF-8 text.");
    writeFile(reports / "g.ips", std::string(SimulatorCrashReports::largest + 1, 'x'));
    EXPECT_EQ(appDataProblem([&] { crashes.read(sha256Hex(std::string(crashDevice) + "/g.ips")); }),
              "unavailable: Only regular crash reports up to 1 MB can be read.");
    fs::create_symlink(reports / "a.ips", reports / "h.ips");
    EXPECT_EQ(appDataProblem([&] { crashes.read(sha256Hex(std::string(crashDevice) + "/h.ips")); }),
              "unavailable: The crash report cannot be opened safely.");
    fs::remove(reports / "a.ips");
    EXPECT_EQ(appDataProblem([&] { crashes.read(listed[0].id); }),
              "notFound: The crash report is no longer available.");
}

// Whatever of a report parses attributes it: a JSON header whose body does not parse, or is no
// object, stands in for the body, and a report of one line is all header.
TEST(SimulatorCrashReports, AReportIsAttributedByWhatOfItParses) {
    const std::string header =
        R"({"app_name":"Mine","bundleID":"header.id","procPath":"/CoreSimulator/Devices/X/data/App"})";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::pair<std::string, std::string>> appAndName;
    };
    const Case cases[] = {
        {"header and body",
         header + "\n" + R"({"procPath":"/b","procName":"p","bundleInfo":{"CFBundleIdentifier":"body.id"}})",
         std::pair{"body.id", "Mine"}},
        {"a body cut short", header + "\n{\"procPath\":", std::pair{"header.id", "Mine"}},
        {"a body that is no object", header + "\n[1, 2]", std::pair{"header.id", "Mine"}},
        {"one line", header, std::pair{"header.id", "Mine"}},
        {"one line and its line feed", header + "\n", std::pair{"header.id", "Mine"}},
        {"a header that is no object", "[1]\nPath: /p/Proc\nIdentifier: text.id",
         std::pair{"text.id", "Proc"}},
        {"a header cut short", "{\"app_name\":\nPath: /p/Proc", std::pair{"", "Proc"}},
        {"nothing names a process", R"({"app_name":"Mine"})", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<SimulatorCrashReports::Facts> found = SimulatorCrashReports::facts(c.text);
        ASSERT_EQ(found.has_value(), c.appAndName.has_value()) << c.name;
        if (found) {
            EXPECT_EQ(std::pair(found->app, found->name), c.appAndName) << c.name;
        }
    }
    EXPECT_EQ(SimulatorCrashReports::facts(header + "\nnot json")->processPath,
              "/CoreSimulator/Devices/X/data/App");

    PrivateFolder folder("crash-parts");
    const std::string path = std::string("/CoreSimulator/Devices/") + crashDevice + "/data/App";
    writeFile(folder.path() / "one.ips",
              JSONValue::object({{"procPath", path}, {"app_name", "One"}}).encoded());
    writeFile(folder.path() / "two.ips", JSONValue::object({{"procPath", path}}).encoded() + "\n{\"cut");
    auto listed = SimulatorCrashReports{folder.path(), crashDevice}.list(std::nullopt);
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0].name, "One");
    EXPECT_EQ(listed[1].name, "App");
}

// A report's time as .ips headers, their bodies and plain-text reports write it.
TEST(SimulatorCrashReports, ReadsTheTimeAReportWrites) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"2026-12-29 08:49:36 +0000", 1798534176},
        {"2026-12-29 09:49:36.00 +0100", 1798534176},
        {"2026-12-29 00:49:36.5478 -0800", 1798534176},
        {"2026-12-29T08:49:36Z", 1798534176},
        {"2026-12-29 08:49:36", 1798534176},
        {"2024-02-29 00:00:00 +0000", 1709164800},
        {"1969-12-31 23:59:59 +0000", -1},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"2026-13-29 08:49:36 +0000", std::nullopt},
        {"2026-12-29 08:49:36 +01", std::nullopt},
        {"2026-12-29 08:49:36 +0000 and more", std::nullopt},
    };
    for (const auto& [written, seconds] : cases) {
        EXPECT_EQ(SimulatorCrashReports::reportTime(written), seconds) << written;
    }
    EXPECT_EQ(SimulatorCrashReports::isoDate(1798534176), "2026-12-29T08:49:36Z");
}

TEST(SimulatorCrashReports, TheDevicesOwnFolderAttributesReportsOnlyWhenNamedByItsID) {
    std::string id = crashDevice;
    fs::path own = fs::path("/home/me/.local/share/Obrisk/Testbed/Devices") / id;
    struct Case {
        std::string processPath;
        std::optional<fs::path> folder;
        bool attributed;
    };
    const Case cases[] = {
        {(own / "data/System/Applications/Alerts.app/Alerts").string(), own, true},
        {(own / "data/App").string(), own / "", true},
        {(own / "data/App").string(), std::nullopt, false},
        {own.string(), own, false},
        {(own / "../AAAAAAAA-0000-4000-8000-000000000000/data/App").string(), own, false},
        {(own.string() + "-other/data/App"), own, false},
        {"/elsewhere/data/App", own, false},
        // A folder that is not the device's own (another name, or relative) attributes nothing.
        {"/tmp/devices/other/data/App", fs::path("/tmp/devices/other"), false},
        {(fs::path("devices") / id / "data/App").string(), fs::path("devices") / id, false},
        // The well-known folder still counts without one.
        {"/Users/me/Library/Developer/CoreSimulator/Devices/" + id + "/data/App", std::nullopt, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SimulatorCrashReports::attributed(c.processPath, id, c.folder), c.attributed)
            << c.processPath;
    }

    PrivateFolder folder("crash-own");
    writeFile(folder.path() / "Alerts-1.ips",
              ipsReport((own / "data/System/Alerts.app/Alerts").string(), "a.b"));
    SimulatorCrashReports crashes{folder.path(), id, own};
    ASSERT_EQ(crashes.list(std::nullopt).size(), 1U);
    EXPECT_EQ(crashes.read(crashes.list(std::nullopt).at(0).id).substr(0, 12), R"({"app_name":)");
    EXPECT_TRUE((SimulatorCrashReports{folder.path(), id}.list(std::nullopt).empty()));
}

// --- The controller's app data and utilities -------------------------------------------------------

struct AppDataFixture : ControllerFixture {
    fs::path container = scratch.path() / "Containers/Data/Application/ABC";
    fs::path bundle = scratch.path() / "Bundle/Mine.app";
    fs::path reports = scratch.path() / "Reports";
    std::vector<JSONValue> asked;
    std::vector<std::stop_token> askedStops;
    JSONValue answer = JSONValue::object({{"status", "done"}, {"answered", true}});

    AppDataFixture() {
        device->returns(
            SimDeviceMethod::applicationProperties,
            SimValue::Dictionary{{"DataContainer", SimValue("file://" + container.string() + "/")},
                                 {"Path", SimValue(bundle.string())},
                                 {"CFBundleName", SimValue("Mine")}});
        device->setDataPath(scratch.path().string());
        configure = [this](SimulatorController::Options& options) {
            options.crashReports = reports;
            options.askPerson = [this](JSONValue arguments,
                                       std::stop_token stop) -> boost::asio::awaitable<JSONValue> {
                asked.push_back(arguments);
                askedStops.push_back(std::move(stop));
                co_return answer;
            };
        };
        writeFile(container / "Documents/notes.txt", "n");
    }
    template <class T>
    std::string outcome(boost::asio::awaitable<T> operation) {
        return appDataProblem([&] { call(std::move(operation)); });
    }
};

TEST_F(AppDataFixture, FilesPreferencesAndQuickActionsOfAnApp) {
    make();
    auto files = call(controller->listFiles("com.mine", "Documents"));
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].path, "Documents/notes.txt");
    EXPECT_EQ(call(controller->listFiles(std::nullopt, "Containers/Data/Application")).front().path,
              "Containers/Data/Application/ABC")
        << "without an app the simulator's data folder is the root";
    EXPECT_EQ(outcome(controller->listFiles("com.mine", "../x")),
              "failed: ../x is outside the place it can be reached from.");

    fs::path local = scratch.path() / "in.txt";
    writeFile(local, "pushed");
    call(controller->pushFile(local, "com.mine", "Library/Caches/in.txt"));
    EXPECT_EQ(fileContents(container / "Library/Caches/in.txt"), "pushed");
    call(controller->pullFile("com.mine", "Library/Caches/in.txt", scratch.path() / "out.txt"));
    EXPECT_EQ(fileContents(scratch.path() / "out.txt"), "pushed");

    EXPECT_TRUE(call(controller->preferences("com.mine")).empty()) << "an app that never wrote preferences";
    writeFile(container / "Library/Preferences/com.mine.plist",
              writeBinaryPropertyList(PropertyList::dictionary({{"on", PropertyList::boolean(true)}})));
    auto preferences = call(controller->preferences("com.mine"));
    ASSERT_EQ(preferences.size(), 1U);
    EXPECT_EQ(preferences[0], (ControlPreference{"com.mine", "on", "bool", "true"}));
    fs::path elsewhere = scratch.path() / "elsewhere.plist";
    fs::rename(container / "Library/Preferences/com.mine.plist", elsewhere);
    fs::create_symlink(elsewhere, container / "Library/Preferences/com.mine.plist");
    EXPECT_TRUE(call(controller->preferences("com.mine")).empty())
        << "a link out of the container is not read";
    call(controller->setPreference({"other.domain", "count", "int", "3"}, "com.mine"));
    EXPECT_EQ(runsFrom().back(), "10s spawn " + std::string(udid) + " defaults write " + container.string() +
                                     "/Library/Preferences/com.mine count -int 3")
        << "the app's own file, whatever domain the preference names";
    EXPECT_THROW(call(controller->setPreference({"d", "k", "date", "x"}, "com.mine")), ControlError);

    EXPECT_TRUE(call(controller->shortcuts("com.mine")).empty());
    auto item = [](const char* title) {
        std::vector<std::pair<std::string, PropertyList>> entries{
            {"UIApplicationShortcutItemType", PropertyList::string("t")}};
        if (title) {
            entries.emplace_back("UIApplicationShortcutItemTitle", PropertyList::string(title));
        }
        return PropertyList::dictionary(entries);
    };
    writeFile(bundle / "Info.plist",
              writeXMLPropertyList(PropertyList::dictionary(
                  {{"UIApplicationShortcutItems",
                    PropertyList::array({item("New"), item(nullptr), item("Search")})}})));
    EXPECT_EQ(call(controller->shortcuts("com.mine")), (Lines{"New", "Search"}));

    ControlNode home{
        .role = "application",
        .children = {ControlNode{.role = "button", .label = "Mine", .frame = {0.1, 0.2, 0, 0.1}},
                     ControlNode{.role = "button", .label = "Mine", .frame = {0.2, 0.4, 0.2, 0.1}}}};
    auto centre = SimControlRules::labelledCentre(home, "Mine");
    ASSERT_TRUE(centre);
    EXPECT_DOUBLE_EQ(centre->x, 0.3) << "the first labelled node with a width";
    EXPECT_DOUBLE_EQ(centre->y, 0.45);
    EXPECT_FALSE(SimControlRules::labelledCentre(home, "mine"));
}

TEST_F(AppDataFixture, ExportAsksThePersonFirstAndCopiesIntoANewFolder) {
    make();
    script = [this](const std::vector<std::string>& arguments) -> std::string {
        return arguments.front() == "get_app_container" ? "  " + container.string() + "\n" : "";
    };
    auto exporting = [this](JSONObject arguments) {
        return controller->utility("device_app_data", std::move(arguments));
    };
    const char* shape =
        "invalid: App data export requires app, action export and an absolute destination path.";
    // 512 characters of two bytes each: the limit counts characters, not bytes.
    std::string longest;
    for (int letter = 0; letter < 512; ++letter) {
        longest += "\u00e9";
    }
    for (JSONObject wrong : {JSONObject{{"app", "com.mine"}, {"action", "copy"}, {"path", "/x"}},
                             JSONObject{{"app", ""}, {"action", "export"}, {"path", "/x"}},
                             JSONObject{{"app", longest + "a"}, {"action", "export"}, {"path", "/x"}},
                             JSONObject{{"app", "com.mine"}, {"action", "export"}}}) {
        EXPECT_EQ(outcome(exporting(wrong)), shape);
    }
    EXPECT_TRUE(asked.empty()) << "no prompt for malformed arguments";
    EXPECT_EQ(outcome(exporting({{"app", "com.mine"}, {"action", "export"}, {"path", "relative"}})),
              "invalid: The export destination must be an absolute path.");
    EXPECT_TRUE(asked.empty());

    answer = JSONValue::object({{"status", "cancelled"}, {"answered", false}});
    fs::path destination = scratch.path() / "export";
    EXPECT_EQ(outcome(exporting({{"app", "com.mine"}, {"action", "export"}, {"path", destination.string()}})),
              "notGranted: The person did not approve exporting app data.");
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(*asked[0]["message"]->asString(),
              "Allow exporting all data for simulator app com.mine to " + destination.string() +
                  "? App data can contain private information. Click Done to allow this export, or Cancel to "
                  "refuse.");
    EXPECT_TRUE(toolRuns.empty()) << "the container is looked up only after approval";

    answer = JSONValue::object({{"status", "done"}, {"answered", true}});
    JSONValue done = call(
        exporting({{"app", longest}, {"action", "export"}, {"path", destination.string() + "/../export"}}));
    EXPECT_EQ(done, JSONValue::object({{"exported", true}, {"path", destination.string()}}));
    EXPECT_EQ(fileContents(destination / "Documents/notes.txt"), "n");
    EXPECT_EQ(runsFrom().back(), "30s get_app_container " + std::string(udid) + " " + longest + " data");
    EXPECT_EQ(outcome(exporting({{"app", "com.mine"}, {"action", "export"}, {"path", destination.string()}})),
              "invalid: The export destination already exists. Choose a new path.");
}

// An agent that leaves once the person approved its export takes the container's look-up down with it.
TEST_F(AppDataFixture, AStopEndsTheExportsLookUpOfTheContainer) {
    make();
    hangs = [](const std::vector<std::string>& arguments) {
        return arguments.front() == "get_app_container";
    };
    const std::string destination = (scratch.path() / "export").string();
    std::future<void> pending = stoppedOnceHeld([&](std::stop_token stop) -> boost::asio::awaitable<void> {
        co_await controller->utility("device_app_data",
                                     {{"app", JSONValue("com.mine")},
                                      {"action", JSONValue("export")},
                                      {"path", JSONValue(destination)}},
                                     stop);
    });
    ASSERT_EQ(pending.wait_for(0s), std::future_status::ready) << "the stop did not end the export";
    EXPECT_THROW(pending.get(), Cancelled);
    EXPECT_FALSE(fs::exists(destination));
}

// Without a way to ask the person nobody was asked: a help request and an export are refused as such,
// never answered as if the person had turned them down.
TEST_F(AppDataFixture, WithoutAWayToAskThePersonHelpAndExportsAreRefused) {
    configure = [](SimulatorController::Options& options) { options.askPerson = nullptr; };
    make();
    const std::string refused = "unavailable: The person can't be asked right now.";
    EXPECT_EQ(outcome(controller->utility("device_request_person", {{"message", "Unlock it"}})), refused);
    EXPECT_EQ(
        outcome(controller->utility(
            "device_app_data",
            {{"app", "com.mine"}, {"action", "export"}, {"path", (scratch.path() / "export").string()}})),
        refused);
    EXPECT_TRUE(toolRuns.empty()) << "the container is never looked up";
}

TEST_F(AppDataFixture, UtilitiesByName) {
    make();
    EXPECT_EQ(controller->supportedUtilities(),
              (std::set<std::string, std::less<>>{
                  "device_build_run", "device_app_data", "device_request_person", "device_location_clear",
                  "device_open_settings", "device_system_gesture", "device_crashes", "device_crash"}));
    EXPECT_EQ(outcome(controller->utility("device_wait_seconds", {})),
              "unsupported: Simulator does not implement device_wait_seconds.");
    const JSONValue completed = JSONValue::object({{"completed", true}});
    EXPECT_EQ(call(controller->utility("device_location_clear", {})), completed);
    EXPECT_EQ(runsFrom().back(), "10s location " + std::string(udid) + " clear");

    EXPECT_EQ(outcome(controller->utility("device_open_settings", {{"page", "general"}})),
              "unsupported: Simulator named settings pages and per-app settings have no verified routing.");
    toolOutput = "com.apple.Preferences: 12\n";
    EXPECT_EQ(call(controller->utility("device_open_settings", {})), completed);
    EXPECT_EQ(runsFrom().back(), "28s launch " + std::string(udid) + " com.apple.Preferences");

    for (JSONObject unknown :
         {JSONObject{{"gesture", 3}}, JSONObject{}, JSONObject{{"gesture", "GO_HOME"}}}) {
        EXPECT_EQ(outcome(controller->utility("device_system_gesture", unknown)),
                  "unsupported: Unknown system gesture.");
    }
    mark();
    EXPECT_EQ(call(controller->utility("device_system_gesture", {{"gesture", "go_home"}})), completed);
    // The call may already have moved virtual time past the button's hold: wait for the hold to begin on
    // the input queue, move past it, and check the press and its release.
    hid->queue().sync([] {});
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(sent(), (Lines{"button 12:64 1", "button 12:64 2"}));
    mark();
    EXPECT_EQ(call(controller->utility("device_system_gesture", {{"gesture", "notification_center"}})),
              completed);
    Lines swipe = sent();
    std::erase_if(swipe, [](const std::string& line) { return line.starts_with("button"); }); // home let go
    ASSERT_EQ(swipe.size(), 15U);
    EXPECT_EQ(swipe.front(), "0 1 0.30,0.00") << "a touch down at the top edge";
    EXPECT_EQ(swipe.back(), "2 1 0.30,0.70");

    // The calling agent's stop reaches the gestures and the prompt: an agent gone in the middle of
    // the app switcher's two presses sends no second one, and its prompt can be taken down.
    std::stop_source gone;
    gone.request_stop();
    mark();
    EXPECT_THROW(
        call(controller->utility("device_system_gesture", {{"gesture", "app_switcher"}}, gone.get_token())),
        Cancelled);
    hid->queue().sync([] {});
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(sent(), (Lines{"button 12:64 1", "button 12:64 2"}));
    std::stop_source asking;
    JSONValue help =
        call(controller->utility("device_request_person", {{"message", "Unlock it"}}, asking.get_token()));
    EXPECT_EQ(help, answer);
    EXPECT_EQ(asked.back(), JSONValue::object({{"message", "Unlock it"}}));
    asking.request_stop();
    EXPECT_TRUE(askedStops.back().stop_requested());

    // Crash reports of this simulator only, by opaque id.
    std::string mine = std::string("/x/CoreSimulator/Devices/") + udid + "/data/App";
    writeFile(reports / "a.ips", ipsReport(mine, "com.mine"));
    JSONValue listed = call(controller->utility("device_crashes", {{"app", 7}}));
    ASSERT_EQ(listed["reports"]->asArray()->size(), 1U) << "an app that is not text is ignored";
    EXPECT_EQ(*listed["coverage"]->asString(),
              "Only host reports whose process path identifies this simulator are "
              "included. Other reports cannot be attributed safely.");
    std::string id = *(*listed["reports"]->asArray())[0]["id"]->asString();
    JSONValue read = call(controller->utility("device_crash", {{"id", id}}));
    EXPECT_EQ(*read["report"]->asString(), ipsReport(mine, "com.mine"));
    for (JSONObject wrong : {JSONObject{}, JSONObject{{"id", ""}}, JSONObject{{"id", 5}}}) {
        EXPECT_EQ(outcome(controller->utility("device_crash", wrong)),
                  "invalid: id must be an opaque report id from device_crashes.");
    }
}

TEST_F(AppDataFixture, BuildAndRunBuildsInstallsAndLaunchesTheRequestedApp) {
    make();
    std::string failOn;
    std::stop_source* leavesAtLaunch = nullptr;
    script = [&](const std::vector<std::string>& arguments) -> std::string {
        if (leavesAtLaunch && arguments.front() == "launch") {
            leavesAtLaunch->request_stop();
        }
        if (arguments.front() == "xcodebuild") {
            auto derived = std::find(arguments.begin(), arguments.end(), "-derivedDataPath");
            fs::path products = fs::path(*(derived + 1)) / "Build/Products/Debug-iphonesimulator";
            for (const char* id : {"com.other", "com.mine"}) {
                writeFile(products / (std::string(id) + ".app/Info.plist"),
                          writeXMLPropertyList(
                              PropertyList::dictionary({{"CFBundleIdentifier", PropertyList::string(id)}})));
            }
            writeFile(products / ".hidden.app/Info.plist",
                      writeXMLPropertyList(PropertyList::dictionary(
                          {{"CFBundleIdentifier", PropertyList::string("com.hidden")}})));
        }
        if (!failOn.empty() && arguments.front() == failOn) {
            throw Tools::Failure(failOn, 65, std::string(20000, 'e') + "BUILD FAILED", false);
        }
        return arguments.front() == "launch" ? arguments.back() + ": 42\n" : "";
    };
    JSONValue launched = call(controller->utility("device_build_run", {{"app", "com.mine"}}));
    EXPECT_EQ(launched, JSONValue::object({{"status", "done"},
                                           {"stage", "launch"},
                                           {"app", "com.mine"},
                                           {"errors", JSONValue(JSONArray{})}}));
    EXPECT_EQ(runsFrom(), (Lines{"28s launch " + std::string(udid) + " com.mine"}))
        << "no build without a project";

    EXPECT_EQ(outcome(controller->utility("device_build_run",
                                          {{"app", "com.mine"}, {"project", "/p/App.XCODEPROJ"}})),
              "invalid: project must be an Xcode project or workspace.");
    EXPECT_EQ(outcome(controller->utility("device_build_run", {{"project", "/p/App.xcodeproj"}})),
              "invalid: Build/run requires app.");

    std::size_t before = toolRuns.size();
    JSONValue built = call(controller->utility(
        "device_build_run", {{"app", "com.mine"}, {"project", "/p/App.xcworkspace"}, {"scheme", "App"}}));
    std::string derived = *built["buildPath"]->asString();
    EXPECT_EQ(built, JSONValue::object({{"status", "done"},
                                        {"app", "com.mine"},
                                        {"buildPath", derived},
                                        {"errors", JSONValue(JSONArray{})}}));
    EXPECT_EQ(fs::path(derived).parent_path(), scratch.path());
    EXPECT_TRUE(std::regex_match(
        fs::path(derived).filename().string(),
        std::regex("device-build-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << derived;
    EXPECT_EQ(fs::status(derived).permissions() & fs::perms::all, fs::perms::owner_all) << "a private folder";
    EXPECT_EQ(runsFrom(before),
              (Lines{"600s xcodebuild -workspace /p/App.xcworkspace -destination platform=iOS Simulator,id=" +
                         std::string(udid) + " -configuration Debug -derivedDataPath " + derived +
                         " -onlyUsePackageVersionsFromResolvedFile build -scheme App",
                     "180s install " + std::string(udid) + " " + derived +
                         "/Build/Products/Debug-iphonesimulator/com.mine.app",
                     "28s launch " + std::string(udid) + " com.mine"}));

    failOn = "xcodebuild";
    JSONValue failed =
        call(controller->utility("device_build_run", {{"app", "com.mine"}, {"project", "/p/App.xcodeproj"}}));
    EXPECT_EQ(*failed["status"]->asString(), "failed");
    EXPECT_EQ(*failed["stage"]->asString(), "buildInstallLaunch");
    EXPECT_EQ(failed["exitCode"]->asInt(), 65);
    std::string tail = *(*failed["errors"]->asArray())[0].asString();
    EXPECT_EQ(tail.size(), 16000U);
    EXPECT_TRUE(tail.ends_with("BUILD FAILED"));
    JSONValue slashed = call(
        controller->utility("device_build_run", {{"app", "com.mine"}, {"project", "/p/App.xcodeproj/"}}));
    EXPECT_EQ(*slashed["stage"]->asString(), "buildInstallLaunch")
        << "a project folder named with its closing slash is built";
    // A build whose agent has gone is that call's cancellation, however its tools ended.
    std::stop_source gone;
    gone.request_stop();
    before = toolRuns.size();
    EXPECT_THROW(
        call(controller->utility("device_build_run", {{"app", "com.mine"}, {"project", "/p/App.xcodeproj"}},
                                 gone.get_token())),
        Cancelled);
    EXPECT_EQ(toolRuns.size(), before) << "nothing is built for it";
    std::stop_source leaving;
    call(controller->utility("device_build_run", {{"app", "com.mine"}, {"project", "/p/App.xcodeproj"}},
                             leaving.get_token()));
    ASSERT_FALSE(toolStops.empty());
    leaving.request_stop();
    EXPECT_TRUE(toolStops.back().stop_requested()) << "the agent's stop reaches the build tool";

    failOn.clear();
    // An agent that goes once its app has launched is told the build's outcome, not a cancellation.
    std::stop_source launchedThenGone;
    leavesAtLaunch = &launchedThenGone;
    JSONValue done =
        call(controller->utility("device_build_run", {{"app", "com.mine"}, {"project", "/p/App.xcodeproj"}},
                                 launchedThenGone.get_token()));
    EXPECT_EQ(*done["status"]->asString(), "done");
    EXPECT_TRUE(launchedThenGone.stop_requested());
    leavesAtLaunch = nullptr;

    EXPECT_EQ(outcome(controller->utility("device_build_run",
                                          {{"app", "com.hidden"}, {"project", "/p/A.xcodeproj"}})),
              "notFound: The build did not produce the requested app id.")
        << "hidden items are skipped";
}

TEST(SimulatorControllerAlerts, AnAlertIsFoundByRoleAnywhereInTheTree) {
    ControlNode plain{.role = "application", .children = {ControlNode{.role = "button", .label = "OK"}}};
    EXPECT_FALSE(SimControlRules::containsAlert(plain));
    ControlNode nested = plain;
    nested.children.push_back(ControlNode{.role = "group", .children = {ControlNode{.role = "alert"}}});
    EXPECT_TRUE(SimControlRules::containsAlert(nested));
}

// A window of the fixture's screen in points, labelled `label`, holding an alert when asked.
SimAccessibilityReply windowReadings(const std::string& label, bool withAlert) {
    SimAccessibilityReply reply;
    SimAX::Reading window;
    window.frame = {0, 0, 20, 33};
    window.label = label;
    window.automation = 2;
    reply.readings.push_back(window);
    if (withAlert) {
        SimAX::Reading alert;
        alert.frame = {2, 10, 16, 10};
        alert.label = "Allow?";
        alert.automation = 7;
        reply.readings[0].children = {1};
        reply.readings.push_back(alert);
    }
    reply.rootFrame = SimAXRect{0, 0, 20, 33};
    return reply;
}

// A tree read waits on the accessibility worker for seconds when it hangs: the call's stop goes
// with the query, so an agent that gives up or a quit ends the wait.
TEST_F(ControllerFixture, TheTreeQueryTakesTheCallsStop) {
    answer = [&](SimAccessibilityQuery::Kind) { return windowReadings("Notes", true); };
    make();
    ASSERT_TRUE(awaitFirstFrame());
    std::stop_source plain;
    EXPECT_EQ(call(controller->snapshot(plain.get_token())).label.value_or("-"), "Notes");
    std::stop_source withAlerts;
    call(controller->alertSnapshot(withAlerts.get_token()));
    std::lock_guard lock(queriesMutex);
    auto asked = [&](const std::stop_source& source) {
        return std::count(queryStops.begin(), queryStops.end(), source.get_token());
    };
    EXPECT_GE(asked(plain), 1);
    EXPECT_GE(asked(withAlerts), 1);
}

TEST_F(ControllerFixture, AnAlertIsLookedForInTheAppFirstThenInSpringBoard) {
    std::atomic<bool> appAlert = false;
    std::atomic<bool> springBoardAlert = true;
    std::atomic<bool> springBoardReadable = true;
    answer = [&](SimAccessibilityQuery::Kind) { return windowReadings("Notes", appAlert); };
    answerApplication = [&](std::int32_t pid) {
        return springBoardReadable ? windowReadings("pid " + std::to_string(pid), springBoardAlert)
                                   : SimAccessibilityReply{};
    };
    const std::string services =
        "PID\tStatus\tLabel\n7\t0\tcom.apple.mobilenotes\n42\t0\tcom.apple.springboard\n";
    std::mutex servicesMutex;
    std::string listed = services;
    script = [&](const std::vector<std::string>&) {
        std::lock_guard lock(servicesMutex);
        return listed;
    };
    make();
    ASSERT_TRUE(awaitFirstFrame());
    auto labelOf = [&] { return call(controller->alertSnapshot()).label.value_or("-"); };

    EXPECT_EQ(labelOf(), "pid 42") << "the permission prompt SpringBoard draws over the app";
    EXPECT_EQ(runsFrom(), (Lines{"5s spawn " + std::string(udid) + " launchctl list"}));
    springBoardAlert = false;
    EXPECT_EQ(labelOf(), "Notes") << "no alert anywhere: the app's tree";
    appAlert = true;
    std::size_t before = toolRuns.size();
    EXPECT_EQ(labelOf(), "Notes");
    EXPECT_EQ(toolRuns.size(), before) << "an alert in the app is answered without looking further";

    appAlert = false;
    const std::string unavailable = "unsupported: System alert inspection is unavailable: ";
    for (const std::string& noneOrTwo :
         {std::string("PID\tStatus\tLabel\n"), services + "43\t0\tcom.apple.springboard\n"}) {
        {
            std::lock_guard lock(servicesMutex);
            listed = noneOrTwo;
        }
        EXPECT_EQ(failure(controller->alertSnapshot()),
                  unavailable + "The simulator did not expose a running SpringBoard service.");
    }
    {
        std::lock_guard lock(servicesMutex);
        listed = services;
    }
    springBoardReadable = false;
    EXPECT_EQ(failure(controller->alertSnapshot()),
              unavailable + "The simulator returned no readable SpringBoard tree.");

    // An agent that has gone: SpringBoard is not looked at, and a call given up while its process
    // list is read ends as given up, not as an inspection problem.
    springBoardReadable = true;
    std::stop_source gone;
    gone.request_stop();
    before = toolRuns.size();
    EXPECT_THROW(call(controller->alertSnapshot(gone.get_token())), Cancelled);
    EXPECT_EQ(toolRuns.size(), before);
    std::stop_source leaving;
    script = [&](const std::vector<std::string>&) {
        leaving.request_stop();
        return std::string("PID\tStatus\tLabel\n");
    };
    EXPECT_THROW(call(controller->alertSnapshot(leaving.get_token())), Cancelled);
    EXPECT_EQ(toolRuns.size(), before + 1);
}

} // namespace
} // namespace obrisk
