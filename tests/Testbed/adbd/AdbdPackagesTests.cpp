// Packages on the testbed Android device: the manifest read from a package's binary XML, and
// installs and removals through the real debug bridge (its streamed install included).

#include "AdbdHarness.h"
#include "ApkManifest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace obrisk::testbed {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A scratch folder of the test's own, removed at the end.
struct Scratch {
    fs::path folder =
        fs::temp_directory_path() / ("obrisk-apk-" + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Scratch() { fs::create_directories(folder); }
    ~Scratch() { fs::remove_all(folder); }
};

TEST(ApkManifest, ReadsTheManifestItWroteAndThatTheAssetToolReads) {
    Scratch scratch;
    ApkManifest written{"local.example.demo", "7", "1.2", "Demo App", /*debuggable=*/true};
    std::string apk = makeApk(written);
    fs::path file = scratch.folder / "demo.apk";
    writeAll(file, apk);

    auto read = readApk(apk);
    ASSERT_TRUE(std::holds_alternative<ApkManifest>(read)) << std::get<std::string>(read);
    const auto& manifest = std::get<ApkManifest>(read);
    EXPECT_EQ(manifest.package, "local.example.demo");
    EXPECT_EQ(manifest.versionCode, "7");
    EXPECT_EQ(manifest.versionName, "1.2");
    EXPECT_EQ(manifest.label, "Demo App");
    EXPECT_TRUE(manifest.debuggable);
    EXPECT_FALSE(std::get<ApkManifest>(readApk(makeApk({"local.example.plain", "1", "1", ""}))).debuggable);

    // The platform's own reader agrees on the document the fixtures write.
    std::string dump = scratch.folder / "dump.txt";
    std::string command =
        "aapt dump xmltree '" + file.string() + "' AndroidManifest.xml > '" + dump + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readAll(dump);
    std::string tree = readAll(dump);
    EXPECT_NE(tree.find("A: package=\"local.example.demo\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("versionCode(0x0101021b)=(type 0x10)0x7"), std::string::npos) << tree;
    EXPECT_NE(tree.find("E: application"), std::string::npos) << tree;
    EXPECT_NE(tree.find("debuggable(0x0101000f)=(type 0x12)0xffffffff"), std::string::npos) << tree;

    // The package carries its launcher icon as a phone's packages do: the build tools' badging
    // names it, and the file it names is a picture in the archive.
    std::string badging = scratch.folder / "badging.txt";
    command = "aapt2 dump badging '" + file.string() + "' > '" + badging + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readAll(badging);
    const std::string said = readAll(badging);
    EXPECT_NE(said.find("application-icon-640:'res/mipmap-xxxhdpi-v4/ic_launcher.png'"), std::string::npos)
        << said;
    std::string icon = scratch.folder / "icon.png";
    command = "unzip -p '" + file.string() + "' res/mipmap-xxxhdpi-v4/ic_launcher.png > '" + icon + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readAll(icon).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(ApkManifest, RefusesWhatIsNoPackage) {
    struct Case {
        const char* name;
        std::string archive;
        const char* reason;
    };
    const Case cases[] = {
        {"not a zip", "plain text, not an archive", "not a zip archive"},
        {"empty", "", "no AndroidManifest.xml"},
        {"path in the package name", makeApk({"../../evil", "1", "1", ""}), "invalid package name"},
        {"one-part package name", makeApk({"evil", "1", "1", ""}), "invalid package name"},
        {"empty part", makeApk({"local..evil", "1", "1", ""}), "invalid package name"},
        {"part starting with a digit", makeApk({"local.1evil", "1", "1", ""}), "invalid package name"},
        {"slash", makeApk({"local.ev/il", "1", "1", ""}), "invalid package name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = readApk(c.archive);
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        EXPECT_NE(std::get<std::string>(read).find(c.reason), std::string::npos)
            << std::get<std::string>(read);
    }
    // Cut documents, each claiming its cut length and held in a buffer of exactly that size (so a
    // read past its end is a sanitizer fault): refused, or read no further than what is there.
    std::string xml = makeBinaryManifest({"local.example.ok", "1", "1", "Label"});
    ASSERT_TRUE(std::holds_alternative<ApkManifest>(readBinaryManifest(xml)));
    std::size_t refused = 0;
    for (std::size_t length = 0; length < xml.size(); ++length) {
        auto cut = std::make_unique<char[]>(length);
        std::memcpy(cut.get(), xml.data(), length);
        for (std::size_t i = 4; i < 8 && i < length; ++i) {
            cut[i] = static_cast<char>(length >> (8 * (i - 4)));
        }
        auto read = readBinaryManifest(std::string_view(cut.get(), length));
        if (auto* manifest = std::get_if<ApkManifest>(&read)) {
            EXPECT_EQ(manifest->package, "local.example.ok") << length;
        } else {
            ++refused;
        }
    }
    EXPECT_GT(refused, xml.size() / 2);
}

struct AdbdPackages : ::testing::Test {
    AdbdHarness device{"TBPKG" + std::to_string(::getpid())};
    Scratch scratch;

    AdbdHarness::Ran shell(const std::string& command) {
        return device.adb({"-s", device.token(), "shell", command});
    }
    fs::path apk(const std::string& name, const ApkManifest& manifest) {
        fs::path file = scratch.folder / name;
        writeAll(file, makeApk(manifest));
        return file;
    }
};

TEST_F(AdbdPackages, TheBridgesInstallStreamsThePackageAndThePhoneShowsIt) {
    fs::path file = apk("demo.apk", {"local.example.demo", "7", "1.2", "Demo App"});
    auto installed = device.adb({"-s", device.token(), "install", "-r", "-t", file.string()});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find("Success"), std::string::npos) << installed.out;

    EXPECT_EQ(shell("pm list packages -3 demo").out, "package:local.example.demo\n");
    EXPECT_NE(shell("dumpsys package local.example.demo").out.find("versionName=1.2"), std::string::npos);
    auto path = shell("pm path local.example.demo");
    ASSERT_EQ(path.out, "package:/data/app/local.example.demo/base.apk\n");
    fs::path pulled = scratch.folder / "pulled.apk";
    ASSERT_EQ(
        device.adb({"-s", device.token(), "pull", path.out.substr(8, path.out.size() - 9), pulled.string()})
            .status,
        0);
    EXPECT_EQ(readAll(pulled), readAll(file));

    // It opens as an app of the phone.
    EXPECT_EQ(shell("am start -n local.example.demo/.MainActivity").status, 0);
    EXPECT_NE(shell("dumpsys window").out.find("local.example.demo/.MainActivity"), std::string::npos);

    // Replacing it needs -r; a new version replaces the old one.
    fs::path newer = apk("newer.apk", {"local.example.demo", "8", "1.3", "Demo App"});
    auto again = device.adb({"-s", device.token(), "install", newer.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("INSTALL_FAILED_ALREADY_EXISTS"), std::string::npos) << again.err;
    EXPECT_EQ(device.adb({"-s", device.token(), "install", "-r", newer.string()}).status, 0);
    EXPECT_NE(shell("dumpsys package local.example.demo").out.find("versionName=1.3"), std::string::npos);

    auto removed = device.adb({"-s", device.token(), "uninstall", "local.example.demo"});
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.out, "Success\n");
    EXPECT_EQ(shell("pm list packages -3 demo").out, "");
    EXPECT_FALSE(fs::exists(device.root() / "data/app/local.example.demo"));
    auto twice = device.adb({"-s", device.token(), "uninstall", "local.example.demo"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.out, "Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
}

TEST_F(AdbdPackages, RefusedInstallsLeaveNothingBehind) {
    fs::path junk = scratch.folder / "junk.apk";
    writeAll(junk, "this is no package");
    struct Case {
        const char* name;
        fs::path file;
        const char* failure;
    };
    const Case cases[] = {
        {"not an archive", junk, "INSTALL_PARSE_FAILED_NOT_APK"},
        {"a package name that leaves its folder", apk("evil.apk", {"../../../evil", "1", "1", ""}),
         "INSTALL_PARSE_FAILED_NOT_APK"},
        {"a system package", apk("settings.apk", {"com.android.settings", "1", "1", ""}),
         "INSTALL_FAILED_UPDATE_INCOMPATIBLE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ran = device.adb({"-s", device.token(), "install", "-r", c.file.string()});
        EXPECT_EQ(ran.status, 1);
        EXPECT_NE(ran.err.find(c.failure), std::string::npos) << ran.err;
    }
    // Only the phone's own apps' packages lie in data/app, each in a folder with a phone's random
    // name; none of the refused ones came in.
    for (const auto& entry : fs::directory_iterator(device.root() / "data/app")) {
        EXPECT_TRUE(entry.path().filename().string().starts_with("~~")) << entry.path() << " was written";
    }
    EXPECT_EQ(shell("pm list packages evil").out, "");
}

// Every package the phone lists has its package file where "pm path" says: the build tools read
// its label and launcher icon from it, the icon its home screen shows. The demo apps are listed as
// apps a person installed (as an app developer has theirs), the platform's own as the system's.
TEST_F(AdbdPackages, ThePhonesOwnAppsHavePackagesWithTheirIcons) {
    struct Case {
        std::string package;
        std::string label;
        bool system;
    };
    const Case cases[] = {
        {"local.obrisk.testbed.Checkout", "Checkout", false},
        {"local.obrisk.testbed.network", "Network Demo", false},
        {"com.android.settings", "Settings", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        EXPECT_EQ(shell("pm list packages -3 " + c.package).out.empty(), c.system);
        EXPECT_EQ(shell("pm list packages -s " + c.package).out.empty(), !c.system);
        auto path = shell("pm path " + c.package);
        ASSERT_TRUE(path.out.starts_with("package:/data/app/~~")) << path.out;
        fs::path pulled = scratch.folder / (c.package + ".apk");
        ASSERT_EQ(
            device
                .adb({"-s", device.token(), "pull", path.out.substr(8, path.out.size() - 9), pulled.string()})
                .status,
            0);
        std::string badging = scratch.folder / "badging.txt";
        std::string command = "aapt2 dump badging '" + pulled.string() + "' > '" + badging + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << readAll(badging);
        const std::string said = readAll(badging);
        EXPECT_NE(said.find("package: name='" + c.package + "'"), std::string::npos) << said;
        EXPECT_NE(said.find("application-label:'" + c.label + "'"), std::string::npos) << said;
        EXPECT_NE(said.find("application-icon-640:'res/mipmap-xxxhdpi-v4/ic_launcher.png'"),
                  std::string::npos)
            << said;
    }
    // The network demo's package shows its network library, as its own app's does.
    EXPECT_NE(shell("unzip -l " + shell("pm path local.obrisk.testbed.network").out.substr(8))
                  .out.find("okhttp3/OkHttpClient.class"),
              std::string::npos);
}

TEST_F(AdbdPackages, ThePackageManagerInstallsAPushedFile) {
    fs::path file = apk("pushed.apk", {"local.example.pushed", "3", "", ""});
    ASSERT_EQ(device.adb({"-s", device.token(), "push", file.string(), "/data/local/tmp/pushed.apk"}).status,
              0);
    auto ran = shell("pm install -t /data/local/tmp/pushed.apk");
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.out, "Success\n");
    EXPECT_NE(shell("dumpsys package local.example.pushed").out.find("versionCode=3"), std::string::npos);
    EXPECT_EQ(shell("pm install /data/local/tmp/missing.apk").status, 1);
}

} // namespace
} // namespace obrisk::testbed
