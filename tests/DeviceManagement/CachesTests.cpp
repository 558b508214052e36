#include "DeviceManagement/CacheFileSystem.h"
#include "DeviceManagement/CacheLocationGuard.h"
#include "DeviceManagement/CachesService.h"

#include "ErrorSupport.h"
#include "Runtime/Paths.h"
#include "StandInTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

void cacheFile(const fs::path& path, std::size_t bytes = 4096) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

std::string refusedText(const fs::path& path) {
    return "Refused to touch " + path.string() + " because it isn't where it should be.";
}

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = root / "home";
        fs::create_directories(home);
    }

    CacheRecord measured(const fs::path& folder) {
        auto at = CacheFileSystem::inspect(folder, CacheFileSystem::resolved(folder));
        CacheItem item{
            "id", "t",  folder,        CacheFileSystem::resolved(folder), at.bytes, CacheRisk::rebuildsSlowly,
            "",   true, UUID::random()};
        return {item, item.resolvedPath, at.device, at.inode, CacheRecord::Contents{}};
    }

    PrivateFolder scratch{"caches"};
    fs::path root = scratch.path();
    fs::path home;
};

TEST(CacheModels, RiskTextsAndConfirmations) {
    EXPECT_EQ(cacheRisk("losesData"), CacheRisk::losesData);
    EXPECT_EQ(cacheRisk("Safe"), std::nullopt);
    EXPECT_EQ(cacheRisk("losesdata"), std::nullopt);
    CacheItem item;
    item.id = "A";
    EXPECT_EQ(ClearConfirmation::of(item).bytes, 0);
}

TEST(CacheDiscovery, SimulatorListingsAreReadWhole) {
    std::string a = "0A0A0A0A-0000-4000-8000-000000000001", b = "0B0B0B0B-0000-4000-8000-000000000002";
    auto unavailable = CachesService::unavailableSimulators(
        R"({"devices":{"z.runtime":[{"name":"Z","udid":")" + a +
        R"(","isAvailable":false}],)"
        R"("a.runtime":[{"name":"Ok","udid":")" +
        b +
        R"(","isAvailable":true},{"name":"Old","udid":"0C0C0C0C-0000-4000-8000-000000000003","isAvailable":false}]}})");
    ASSERT_EQ(unavailable.size(), 2u);
    EXPECT_EQ(unavailable[0].name, "Old");
    EXPECT_EQ(unavailable[1].udid, a);

    struct Case {
        std::string listing;
        std::string text;
    };
    const std::string identity = "Invalid simulator identity returned output this app couldn't read.";
    for (
        const Case& c : std::initializer_list<Case>{
            {R"({"nope":{}})", "Invalid simctl device list returned output this app couldn't read."},
            {R"({"devices":{"r":[{"name":"X","udid":")" + a + R"("}]}})",
             "Invalid simctl device list returned output this app couldn't read."},
            {R"({"devices":{"r":[{"name":"X","udid":"../Caches","isAvailable":true}]}})", identity},
            {R"({"devices":{"r":[{"name":"","udid":")" + a + R"(","isAvailable":false}]}})", identity},
            {R"({"devices":{"r":[{"name":"X","udid":")" + a +
                 R"(","isAvailable":true},{"name":"Y","udid":"0a0a0a0a-0000-4000-8000-000000000001","isAvailable":true}]}})",
             identity},
        }) {
        EXPECT_EQ(failureOf([&] { CachesService::unavailableSimulators(c.listing); }).errorDescription(),
                  c.text)
            << c.listing;
    }
}

TEST_F(CacheTest, TheGuardRefusesLinksAndAncestorsOfHome) {
    CacheLocationGuard guard(home);
    EXPECT_EQ(guard.guardedLocation("Library/Developer/Xcode/DerivedData", true), std::nullopt);

    fs::create_directories(root / "same-volume");
    fs::create_directories(home / "Library/Developer/Xcode");
    fs::create_directory_symlink(root / "same-volume", home / "Library/Developer/Xcode/DerivedData");
    EXPECT_EQ(failureOf([&] {
                  guard.guardedLocation("Library/Developer/Xcode/DerivedData", true);
              }).errorDescription(),
              refusedText(home / "Library/Developer/Xcode/DerivedData"));
    fs::create_directories(home / "Library/Developer/CoreSimulator");
    fs::create_directory_symlink(root / "same-volume", home / "Library/Developer/CoreSimulator/Caches");
    EXPECT_THROW(guard.guardedLocation("Library/Developer/CoreSimulator/Caches", false),
                 DeviceManagementError);

    fs::create_directories(home / "sub");
    fs::create_directory_symlink(home, home / "sub/back");
    EXPECT_THROW(guard.guardedLocation("sub/back", true), DeviceManagementError);
    EXPECT_THROW(guard.guardedLocation("..", true), DeviceManagementError);

    // A link above the last component is refused too.
    fs::create_directories(root / "elsewhere/.gradle/wrapper/dists");
    fs::create_directory_symlink(root / "elsewhere/.gradle/wrapper", home / "wrapper-link");
    fs::create_directories(home / ".gradle");
    fs::create_directory_symlink(home / "wrapper-link", home / ".gradle/wrapper");
    EXPECT_THROW(guard.guardedLocation(".gradle/wrapper/dists", false), DeviceManagementError);

    fs::create_directories(home / "Library/Developer/Xcode/iOS DeviceSupport");
    auto plain = guard.guardedLocation("Library/Developer/Xcode/iOS DeviceSupport", true);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->resolvedPath,
              CacheFileSystem::resolved(home) / "Library/Developer/Xcode/iOS DeviceSupport");
}

TEST_F(CacheTest, ALinkedGradleFolderIsFollowed) {
    fs::create_directories(root / "data/gradle/caches/8.5");
    fs::create_directory_symlink(root / "data/gradle", home / ".gradle");
    CacheLocationGuard guard(home);
    auto location = guard.guardedLocation(".gradle/caches/8.5", false);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->resolvedPath, CacheFileSystem::resolved(root / "data/gradle/caches/8.5"));
    EXPECT_EQ(guard.children(home / ".gradle/caches"), std::vector<fs::path>{home / ".gradle/caches/8.5"});
}

TEST_F(CacheTest, MeasuringCountsBlocksAndKeepsLinksInside) {
    fs::path cache = home / "cache";
    fs::create_directories(cache);
    EXPECT_EQ(CacheFileSystem::inspect(cache, CacheFileSystem::resolved(cache)).bytes, 0);
    auto empty = measured(cache);
    cacheFile(cache / "a/b/file");
    EXPECT_EQ(failureOf([&] { CacheFileSystem::validate(empty); }).kind(),
              DeviceManagementError::Kind::cacheChanged);

    fs::create_symlink(cache / "a/b/file", cache / "inside");
    auto record = measured(cache);
    EXPECT_GE(record.item.bytes, 4096);
    CacheFileSystem::validate(record);

    cacheFile(root / "outside");
    fs::create_symlink(root / "outside", cache / "a/out");
    EXPECT_EQ(failureOf([&] {
                  CacheFileSystem::inspect(cache, CacheFileSystem::resolved(cache));
              }).errorDescription(),
              refusedText(cache / "a/out"));
}

TEST_F(CacheTest, TheSizeMayDriftByATenthEitherWay) {
    fs::path cache = home / "drift";
    cacheFile(cache / "f", 200000);
    CacheRecord record = measured(cache);
    std::int64_t now = record.item.bytes;
    ASSERT_GT(now, 0);
    for (auto [then, fine] : std::initializer_list<std::pair<std::int64_t, bool>>{{now, true},
                                                                                  {now + now / 20, true},
                                                                                  {now - now / 20, true},
                                                                                  {now * 2, false},
                                                                                  {now * 85 / 100, false}}) {
        record.item.bytes = then;
        if (fine) {
            EXPECT_NO_THROW(CacheFileSystem::validate(record)) << then;
        } else {
            EXPECT_EQ(failureOf([&] { CacheFileSystem::validate(record); }).kind(),
                      DeviceManagementError::Kind::cacheChanged)
                << then;
        }
    }
}

TEST_F(CacheTest, EmptyingKeepsTheFolderAndNeverFollowsLinks) {
    fs::path cache = home / "cache";
    cacheFile(cache / "deep/er/file");
    cacheFile(cache / ".hidden");
    auto record = measured(cache);
    // A link that appeared after the scan: emptying removes the link and leaves its target alone.
    cacheFile(root / "target");
    fs::create_symlink(root / "target", cache / "link");
    CacheFileSystem::clearContents(record);
    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_TRUE(fs::is_empty(cache));
    EXPECT_TRUE(fs::exists(root / "target"));
}

TEST_F(CacheTest, AFolderSwappedAfterTheScanIsNotEmptied) {
    fs::path cache = home / "cache";
    cacheFile(cache / "kept");
    auto record = measured(cache);
    fs::rename(cache, home / "old");
    fs::create_directories(cache);
    cacheFile(cache / "new");
    EXPECT_EQ(failureOf([&] { CacheFileSystem::validate(record); }).errorDescription(), refusedText(cache));
    EXPECT_EQ(failureOf([&] { CacheFileSystem::clearContents(record); }).kind(),
              DeviceManagementError::Kind::unsafePath);
    EXPECT_TRUE(fs::exists(cache / "new"));

    fs::remove_all(cache);
    fs::create_directory_symlink(home / "old", cache); // the old folder behind a link
    EXPECT_EQ(failureOf([&] { CacheFileSystem::clearContents(record); }).kind(),
              DeviceManagementError::Kind::unsafePath);
    EXPECT_TRUE(fs::exists(home / "old/kept"));
}

TEST_F(CacheTest, LockFilesMarkARunningEmulator) {
    fs::create_directories(home / "a.avd");
    cacheFile(home / "a.avd/config.ini");
    EXPECT_FALSE(CacheFileSystem::hasLockFile(home / "a.avd"));
    cacheFile(home / "a.avd/multiinstance.lock", 0);
    EXPECT_TRUE(CacheFileSystem::hasLockFile(home / "a.avd"));
    EXPECT_FALSE(CacheFileSystem::hasLockFile(home / "missing"));
}

class CachesServiceTest : public CacheTest {
protected:
    void SetUp() override {
        CacheTest::SetUp();
        fs::create_directories(root / "tools");
    }

    CachesService service(const std::string& listing, std::vector<StandInTool::Rule> adbRules = {}) {
        xcrun.emplace(root / "tools", "xcrun",
                      std::vector<StandInTool::Rule>{{"list devices", listing, 0, ""}});
        adb.emplace(root / "tools", "adb", std::move(adbRules));
        ToolPaths::Environment environment{{"OBRISK_XCRUN", xcrun->path().string()},
                                           {"OBRISK_ADB", adb->path().string()}};
        CachesService::Setup setup{std::make_shared<SystemProcessRunner>(), home,
                                   ToolPaths(environment, home), "Devices"};
        setup.gate = &gate;
        return CachesService(std::move(setup));
    }

    std::optional<StandInTool> xcrun;
    std::optional<StandInTool> adb;
    BuildSerialGate gate;
};

std::vector<std::string> itemTitles(const std::vector<CacheItem>& items) {
    std::vector<std::string> found;
    for (const auto& item : items) {
        found.push_back(item.title);
    }
    return found;
}

TEST_F(CachesServiceTest, AScanListsEveryKindInOrder) {
    cacheFile(home / ".gradle/wrapper/dists/gradle-8.5-bin/x.zip");
    for (std::string_view version :
         {"7.6", "8.10", "8.9", "modules-2", "journal-1", "9", "9.", "9..1", ".9"}) {
        cacheFile(home / ".gradle/caches" / version / "x");
    }
    cacheFile(home / ".android/avd/Pixel_8.avd/config.ini");
    cacheFile(home / ".android/avd/Pixel_8.ini");
    cacheFile(home / ".android/avd/Old.AVD/config.ini");
    std::string udid = "0C0C0C0C-0000-4000-8000-000000000003";
    cacheFile(home / "Devices" / udid / "data/x");
    fs::create_directories(root / "same-volume");
    fs::create_directories(home / "Library/Developer/Xcode");
    fs::create_directory_symlink(root / "same-volume", home / "Library/Developer/Xcode/DerivedData");

    auto caches = service(
        R"({"devices":{"r":[{"name":"Old","udid":")" + udid +
        R"(","isAvailable":false},{"name":"Gone","udid":"0D0C0C0C-0000-4000-8000-000000000003","isAvailable":false}]}})");
    auto items = runToEnd(caches.scan());
    EXPECT_EQ(itemTitles(items),
              (std::vector<std::string>{"Gradle distributions", "Gradle 7.6 cache", "Gradle 8.9 cache",
                                        "Android emulator: Pixel_8", "Unavailable simulator: Old",
                                        "Restart adb server"}));
    EXPECT_EQ(caches.skipped(), std::vector<std::string>{"Xcode DerivedData"});
    EXPECT_EQ(items[3].risk, CacheRisk::losesData);
    EXPECT_FALSE(items.back().hasSize);
}

// The AVDs offered are the home's own, found through the home as it was given, a link included;
// an AVD folder elsewhere (as ANDROID_AVD_HOME may name) is not the scan's to offer.
TEST_F(CachesServiceTest, EmulatorsAreTheHomesOwnReachedThroughALinkedHome) {
    cacheFile(home / ".android/avd/Pixel.avd/config.ini");
    cacheFile(root / "avd-home/Elsewhere.avd/config.ini");
    fs::path linked = root / "linked-home";
    fs::create_directory_symlink(home, linked);
    xcrun.emplace(root / "tools", "xcrun",
                  std::vector<StandInTool::Rule>{{"list devices", R"({"devices":{}})", 0, ""}});
    ToolPaths::Environment environment{{"OBRISK_XCRUN", xcrun->path().string()},
                                       {"OBRISK_ADB", (root / "no-adb").string()},
                                       {"ANDROID_AVD_HOME", (root / "avd-home").string()}};
    CachesService::Setup setup{std::make_shared<SystemProcessRunner>(), linked,
                               ToolPaths(environment, linked), "Devices"};
    setup.gate = &gate;
    CachesService caches(std::move(setup));
    auto items = runToEnd(caches.scan());
    EXPECT_EQ(itemTitles(items), std::vector<std::string>{"Android emulator: Pixel"});
    EXPECT_TRUE(caches.skipped().empty()) << caches.skipped().front();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].path, linked / ".android/avd/Pixel.avd");
}

TEST_F(CachesServiceTest, AClearNeedsTheConfirmedItemOfTheLastScan) {
    cacheFile(home / ".gradle/wrapper/dists/gradle-8.5-bin/x.zip");
    auto caches = service(R"({"devices":{}})");
    auto first = runToEnd(caches.scan());
    auto items = runToEnd(caches.scan());
    const std::string changed = "This cache changed since it was measured. Check the new size and try again.";
    EXPECT_EQ(failureOf([&] {
                  runToEnd(caches.clear(first[0], ClearConfirmation::of(first[0])));
              }).errorDescription(),
              changed);
    EXPECT_EQ(failureOf([&] {
                  runToEnd(caches.clear(items[0], ClearConfirmation{items[0].id, items[0].bytes + 1}));
              }).errorDescription(),
              changed);
    EXPECT_EQ(failureOf([&] {
                  runToEnd(caches.clear(items[0], ClearConfirmation::of(items[0])));
              }).errorDescription(),
              changed); // used up by the refused attempt
    items = runToEnd(caches.scan());
    runToEnd(caches.clear(items[0], ClearConfirmation::of(items[0])));
    EXPECT_TRUE(fs::is_empty(home / ".gradle/wrapper/dists"));
    EXPECT_FALSE(gate.occupied());
}

TEST_F(CachesServiceTest, ClearsWaitForTheBuildGateAndRefuseRunningEmulators) {
    cacheFile(home / ".android/avd/Pixel.avd/config.ini");
    auto caches = service(R"({"devices":{}})", {{"kill-server", "", 1, ""}});
    auto items = runToEnd(caches.scan());
    ASSERT_EQ(items.size(), 2u);

    cacheFile(home / ".android/avd/Pixel.avd/hardware-qemu.ini.lock", 0);
    items = runToEnd(caches.scan());
    EXPECT_EQ(failureOf([&] {
                  runToEnd(caches.clear(items[0], ClearConfirmation::of(items[0])));
              }).errorDescription(),
              "Android emulator: Pixel is running. Shut it down first.");
    EXPECT_TRUE(fs::exists(home / ".android/avd/Pixel.avd/config.ini"));

    EXPECT_EQ(failureOf([&] {
                  runToEnd(caches.clear(items[1], ClearConfirmation::of(items[1])));
              }).errorDescription(),
              "adb exited 1: ");
    EXPECT_EQ(adb->calls(), std::vector<std::vector<std::string>>{{"kill-server"}});

    // While a build holds the gate a clear waits, and nothing else may run meanwhile.
    items = runToEnd(caches.scan());
    boost::asio::io_context context;
    BuildSerialGate::Hold build = runToEnd(gate.hold());
    auto waiting = boost::asio::co_spawn(context, caches.clear(items[0], ClearConfirmation::of(items[0])),
                                         boost::asio::use_future);
    context.poll();
    EXPECT_EQ(gate.waiting(), 1u);
    EXPECT_EQ(failureOf([&] { runToEnd(caches.scan()); }).errorDescription(),
              "Another cache operation is still running.");
    build.release();
    context.run();
    EXPECT_EQ(failureOf([&] { waiting.get(); }).kind(), DeviceManagementError::Kind::inUse);
    EXPECT_FALSE(gate.occupied());
}

TEST_F(CachesServiceTest, ASimulatorDeletedElsewhereIsNotClearedAgain) {
    std::string udid = "0C0C0C0C-0000-4000-8000-000000000003";
    cacheFile(home / "Devices" / udid / "x");
    auto caches =
        service(R"({"devices":{"r":[{"name":"Old","udid":")" + udid + R"(","isAvailable":false}]}})");
    auto items = runToEnd(caches.scan());
    ASSERT_EQ(items[0].title, "Unavailable simulator: Old");
    xcrun.emplace(root / "tools", "xcrun",
                  std::vector<StandInTool::Rule>{{"list devices", R"({"devices":{}})", 0, ""}});
    EXPECT_EQ(failureOf([&] { runToEnd(caches.clear(items[0], ClearConfirmation::of(items[0]))); }).kind(),
              DeviceManagementError::Kind::cacheChanged);
    for (const auto& call : xcrun->calls()) {
        EXPECT_NE(call[1], "delete");
    }
}

TEST_F(CachesServiceTest, NoSimulatorToolMeansNoScan) {
    CachesService::Setup setup{std::make_shared<SystemProcessRunner>(), home,
                               ToolPaths({{"OBRISK_XCRUN", (root / "missing-xcrun").string()}}, home)};
    CachesService caches(std::move(setup));
    EXPECT_ANY_THROW(runToEnd(caches.scan()));
    EXPECT_TRUE(caches.skipped().empty());
}

// Other volumes: run inside a user and mount namespace of their own, with tmpfs mounts made there.
class CacheVolumes : public CacheTest { };

TEST_F(CacheVolumes, OtherVolumesAreRecognised) {
    if (const char* inside = std::getenv("OBRISK_CACHE_VOLUMES")) {
        fs::path base = inside;
        fs::path home = base / "home";
        CacheLocationGuard guard(home);
        // A cache moved to another volume and linked back is accepted; one holding .git is not.
        fs::create_directories(base / "volume/derived");
        fs::create_directories(home / "Library/Developer/Xcode");
        fs::create_directory_symlink(base / "volume/derived", home / "Library/Developer/Xcode/DerivedData");
        EXPECT_TRUE(guard.guardedLocation("Library/Developer/Xcode/DerivedData", true));
        fs::create_directories(base / "volume/derived/.git");
        EXPECT_THROW(guard.guardedLocation("Library/Developer/Xcode/DerivedData", true),
                     DeviceManagementError);
        // A mount point as the location, and one inside a cache.
        EXPECT_EQ(
            failureOf([&] { guard.guardedLocation(".gradle/wrapper/dists", false); }).errorDescription(),
            refusedText(home / ".gradle/wrapper/dists"));
        fs::path cache = home / ".gradle/caches/7.6";
        EXPECT_EQ(failureOf([&] {
                      CacheFileSystem::inspect(cache, CacheFileSystem::resolved(cache));
                  }).errorDescription(),
                  refusedText(cache / "mounted"));
        return;
    }
    if (::access("/usr/bin/unshare", X_OK) != 0) {
        GTEST_SKIP() << "unshare is not installed";
    }
    fs::path base = root;
    for (std::string_view folder :
         {"volume", "home/.gradle/wrapper/dists", "home/.gradle/caches/7.6/mounted"}) {
        fs::create_directories(base / folder);
    }
    std::string command = "unshare -rm sh -c 'mount -t tmpfs none " + (base / "volume").string() +
                          " && mount -t tmpfs none " + (base / "home/.gradle/wrapper/dists").string() +
                          " && mount -t tmpfs none " + (base / "home/.gradle/caches/7.6/mounted").string() +
                          " && OBRISK_CACHE_VOLUMES=" + base.string() + " exec " +
                          fs::read_symlink("/proc/self/exe").string() +
                          " --gtest_filter=CacheVolumes.OtherVolumesAreRecognised' > " +
                          (base / "inside.log").string() + " 2>&1";
    int status = std::system(command.c_str());
    std::ifstream log(base / "inside.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && text.find("unshare:") == 0) {
        GTEST_SKIP() << "no user namespaces here: " << text;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text;
    EXPECT_EQ(text.find("SKIPPED"), std::string::npos) << text;
}

} // namespace
} // namespace obrisk
