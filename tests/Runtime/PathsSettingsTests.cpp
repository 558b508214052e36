#include "Runtime/Log.h"
#include "Runtime/Paths.h"
#include "Runtime/Settings.h"
#include "Runtime/SettingsWatch.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

Paths pathsWith(std::map<std::string, std::string> variables) {
    return Paths([variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(std::string(name));
        if (found == variables.end()) {
            return std::nullopt;
        }
        return found->second;
    });
}

mode_t modeOf(const fs::path& path) {
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(Paths, XdgVariablesWinOnlyWhenAbsolute) {
    auto paths = pathsWith({{"HOME", "/home/ada"},
                            {"XDG_DATA_HOME", "/data"},
                            {"XDG_CONFIG_HOME", "relative/conf"},
                            {"XDG_CACHE_HOME", ""}});
    EXPECT_EQ(paths.applicationSupport(), fs::path("/data/Obrisk"));
    EXPECT_EQ(paths.settingsFile(), fs::path("/home/ada/.config/Obrisk/settings.json"));
    EXPECT_EQ(paths.caches(), fs::path("/home/ada/.cache/Obrisk"));
    EXPECT_EQ(paths.temporaryRoot(), fs::path("/tmp"));
    EXPECT_EQ(paths.runtimeDirectory(), std::nullopt);
}

TEST(Paths, UserFoldersComeFromUserDirsThenFallBack) {
    PrivateFolder home("home");
    ensureFolder(home.path() / ".config");
    std::ofstream(home.path() / ".config" / "user-dirs.dirs")
        << "# written by "
           "xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DESKTOP_DIR=\"/srv/desk\"\n"
           "XDG_VIDEOS_DIR=\"../escape\"\n";
    auto paths = pathsWith({{"HOME", home.path().string()}});
    EXPECT_EQ(paths.userFolder(UserFolder::pictures), home.path() / "Bilder");
    EXPECT_EQ(paths.userFolder(UserFolder::desktop), fs::path("/srv/desk"));
    EXPECT_EQ(paths.userFolder(UserFolder::movies), home.path() / "Videos");
    EXPECT_EQ(paths.userFolder(UserFolder::downloads), home.path() / "Downloads");
}

TEST(PrivateFolder, IsPrivateAndGoesAwayWithItsContentButNotWhatLinksPointAt) {
    PrivateFolder outside("outside");
    std::ofstream(outside.path() / "keep.txt") << "keep";
    fs::path made;
    {
        PrivateFolder work("work");
        made = work.path();
        EXPECT_EQ(modeOf(made), 0700u);
        ensureFolder(made / "a" / "b");
        std::ofstream(made / "a" / "b" / "file") << "x";
        fs::create_directory_symlink(outside.path(), made / "link");
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
}

TEST(PrivateFolder, ANamedOneTakesAFreshUpperCaseUUIDAndNeedsItsParent) {
    PrivateFolder parent("named");
    fs::path made;
    {
        PrivateFolder work = PrivateFolder::withUUID("device-icons-", parent.path());
        made = work.path();
        EXPECT_EQ(made.parent_path(), parent.path());
        EXPECT_TRUE(
            std::regex_match(made.filename().string(),
                             std::regex("device-icons-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                        "[0-9A-F]{12}")))
            << made;
        EXPECT_EQ(modeOf(made), 0700u);
        std::ofstream(made / "base.apk") << "x";
        EXPECT_NE(PrivateFolder::withUUID("device-icons-", parent.path()).path(), made);
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_empty(parent.path())) << "each goes with its owner";
    EXPECT_THROW(PrivateFolder::withUUID("obrisk-ipa-", parent.path() / "missing"), std::system_error);
    EXPECT_FALSE(fs::exists(parent.path() / "missing"));
}

TEST(Files, AtomicWriteReplacesWholeAndSetsMode) {
    PrivateFolder work("files");
    auto file = work.path() / "data.json";
    writeFileAtomically(file, "first", 0600);
    writeFileAtomically(file, "second", 0600);
    EXPECT_EQ(readWholeFile(file), "second");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(readWholeFile(work.path() / "missing"), std::nullopt);
    // Nothing but the file itself is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 1);
    EXPECT_THROW(writeFileAtomically(work.path() / "no" / "such" / "folder", "x"), std::system_error);
}

TEST(Files, AtomicWriteReplacesALinkInsteadOfItsTargetAndTakesLongNames) {
    PrivateFolder work("files");
    auto target = work.path() / "target";
    writeFileAtomically(target, "keep", 0600);
    auto link = work.path() / "link";
    fs::create_symlink(target, link);
    writeFileAtomically(link, "new", 0600);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(readWholeFile(link), "new");
    EXPECT_EQ(readWholeFile(target), "keep");

    // A name of the longest length a folder entry may have.
    auto longest = work.path() / std::string(255, 'n');
    writeFileAtomically(longest, "long", 0600);
    EXPECT_EQ(readWholeFile(longest), "long");
}

TEST(Settings, TypedReadsOnEveryImplementation) {
    PrivateFolder work("settings");
    MemorySettings memory;
    JsonFileSettings file(work.path() / "Obrisk" / "settings.json");
    for (Settings* settings : std::vector<Settings*>{&memory, &file}) {
        EXPECT_TRUE(settings->setValue("flag", true));
        EXPECT_TRUE(settings->setValue("count", std::int64_t{7}));
        EXPECT_TRUE(settings->setValue("ratio", 0.5));
        EXPECT_TRUE(settings->setValue("adb", std::string("/opt/adb")));
        EXPECT_TRUE(settings->setValue("recent", std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(settings->boolean("flag"), true);
        EXPECT_EQ(settings->integer("count"), 7);
        EXPECT_EQ(settings->number("count"), 7.0);
        EXPECT_EQ(settings->number("ratio"), 0.5);
        EXPECT_EQ(settings->string("adb"), "/opt/adb");
        EXPECT_EQ(settings->strings("recent"), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(settings->string("count"), std::nullopt);
        EXPECT_TRUE(settings->remove("flag"));
        EXPECT_EQ(settings->boolean("flag"), std::nullopt);
        EXPECT_EQ(settings->keys(), (std::vector<std::string>{"adb", "count", "ratio", "recent"}));
    }
    EXPECT_EQ(modeOf(file.file()), 0600u);
}

TEST(Settings, FileKeepsOtherWritersChangesAndValuesItCannotRead) {
    PrivateFolder work("settings");
    auto path = work.path() / "settings.json";
    writeFileAtomically(path, R"({"layout": {"x": 1, "y": [2, 3]}, "theme": "dark"})");
    JsonFileSettings app(path);
    JsonFileSettings tool(path);
    EXPECT_TRUE(tool.setValue("adb", std::string("/usr/bin/adb")));
    EXPECT_TRUE(app.setValue("theme", std::string("light")));
    JsonFileSettings reader(path);
    EXPECT_EQ(reader.string("adb"), "/usr/bin/adb");
    EXPECT_EQ(reader.string("theme"), "light");
    EXPECT_EQ(reader.value("layout"), std::nullopt);
    auto text = readWholeFile(path).value_or("");
    std::erase_if(text, [](unsigned char c) { return std::isspace(c) != 0; });
    EXPECT_NE(text.find("\"layout\":{\"x\":1,\"y\":[2,3]}"), std::string::npos) << text;
}

TEST(Settings, DamagedFileIsMovedAsideNotOverwritten) {
    PrivateFolder work("settings");
    auto path = work.path() / "settings.json";
    writeFileAtomically(path, "{\"theme\": \"dark\"");
    std::vector<std::string> logged;
    setLogSink([&](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });
    JsonFileSettings settings(path);
    setLogSink({});
    EXPECT_EQ(settings.keys(), std::vector<std::string>{});
    EXPECT_EQ(readWholeFile(path.string() + ".corrupt"), "{\"theme\": \"dark\"");
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_TRUE(settings.setValue("theme", std::string("light")));
    EXPECT_EQ(JsonFileSettings(path).string("theme"), "light");
}

TEST(Settings, AWatchTakesInEditsAndKeepsTheLastGoodValuesThroughAHalfWrittenFile) {
    PrivateFolder work("settings");
    auto path = work.path() / "Obrisk" / "settings.json";
    JsonFileSettings settings(path);
    boost::asio::io_context loop;
    int changes = 0;
    SettingsWatch watch(loop.get_executor(), settings, [&] { ++changes; });
    ASSERT_TRUE(watch.watching());
    std::vector<std::string> logged;
    setLogSink([&](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });
    auto turnUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            loop.run_for(std::chrono::milliseconds(10));
        }
        return done();
    };

    // Replaced by a rename (as editors and our own writes do), then rewritten in place.
    writeFileAtomically(path, R"({"agentsMayUseAllVirtualDevices": true})");
    EXPECT_TRUE(turnUntil([&] { return settings.boolean("agentsMayUseAllVirtualDevices") == true; }));
    std::ofstream(path) << R"({"agentsMayUseAllVirtualDevices": false, "theme": "dark"})";
    EXPECT_TRUE(turnUntil([&] { return settings.string("theme") == "dark"; }));
    EXPECT_EQ(settings.boolean("agentsMayUseAllVirtualDevices"), false);
    EXPECT_GE(changes, 2);

    // Saved half done, twice: reported once, left in place, and the values read before stay.
    std::ofstream(path) << R"({"theme": "li)";
    EXPECT_TRUE(turnUntil([&] { return logged.size() == 1; }));
    std::ofstream(path) << R"({"theme": "li)";
    const int seen = changes;
    EXPECT_TRUE(turnUntil([&] { return changes > seen; }));
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_EQ(settings.string("theme"), "dark");
    EXPECT_FALSE(fs::exists(path.string() + ".corrupt"));
    std::ofstream(path) << R"({"theme": "light"})";
    EXPECT_TRUE(turnUntil([&] { return settings.string("theme") == "light"; }));

    // Nothing runs once the watch is gone; settings with no file are not watched.
    {
        MemorySettings memory;
        EXPECT_FALSE(SettingsWatch(loop.get_executor(), memory, {}).watching());
    }
    setLogSink({});
}

TEST(Settings, UnwritableLocationReportsFailureButKeepsTheValue) {
    PrivateFolder work("settings");
    // A file where the folder should be: no user, root included, can write there.
    writeFileAtomically(work.path() / "Obrisk", "not a folder");
    setLogSink([](LogLevel, std::string_view, std::string_view) {});
    JsonFileSettings settings(work.path() / "Obrisk" / "settings.json");
    EXPECT_FALSE(settings.setValue("theme", std::string("light")));
    setLogSink({});
    EXPECT_EQ(settings.string("theme"), "light");
}

TEST(Log, ThresholdAndSinkSeeWholeMessages) {
    std::vector<std::string> lines;
    setLogSink([&](LogLevel level, std::string_view category, std::string_view message) {
        lines.push_back(fmt::format("{}/{}/{}", logLevelName(level), category, message));
    });
    auto before = logThreshold();
    setLogThreshold(LogLevel::info);
    Logger logger("pool");
    logger.debug("hidden {}", 1);
    logger.info("leased {} to {}", "pixel", 42);
    logger.fault("gone");
    setLogThreshold(before);
    setLogSink({});
    EXPECT_EQ(lines, (std::vector<std::string>{"info/pool/leased pixel to 42", "fault/pool/gone"}));
}

} // namespace
} // namespace obrisk
