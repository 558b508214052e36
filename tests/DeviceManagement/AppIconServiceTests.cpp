#include "DeviceManagement/AppIconService.h"
#include "DeviceManagement/AppsService.h"
#include "Platform/PropertyList.h"
#include "StandInTool.h"

#include <gtest/gtest.h>

#include <regex>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

// A valid RGBA PNG of the given width and height, written with stored deflate blocks.
std::string png(std::uint32_t width) {
    auto crc = [](const std::string& bytes) {
        std::uint32_t value = 0xFFFFFFFFu;
        for (unsigned char byte : bytes) {
            value ^= byte;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
            }
        }
        return ~value;
    };
    auto be32 = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc(type + data));
    };
    std::string raw;
    for (std::uint32_t row = 0; row < width; ++row) {
        raw += std::string(1, '\0') + std::string(width * 4, '\x7f');
    }
    std::string deflate = "\x78\x01";
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
        deflate += static_cast<char>(at + length >= raw.size() ? 1 : 0);
        deflate += static_cast<char>(length & 0xFF);
        deflate += static_cast<char>(length >> 8);
        deflate += static_cast<char>(~length & 0xFF);
        deflate += static_cast<char>((~length >> 8) & 0xFF);
        deflate += raw.substr(at, length);
    }
    deflate += be32(b << 16 | a);
    std::string header = be32(width) + be32(width) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", deflate) +
           chunk("IEND", "");
}

std::uint32_t widthOf(const std::string& bytes) {
    auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return at(16) << 24 | at(17) << 16 | at(18) << 8 | at(19);
}

void write(const fs::path& file, const std::string& text) {
    ensureFolder(file.parent_path());
    writeFileAtomically(file, text, 0644);
}

TEST(AppIconParsing, StemsNamesAndMatches) {
    using AppIconParsing::stem;
    EXPECT_EQ(stem("AppIcon60x60@2x.png"), "AppIcon60x60");
    EXPECT_EQ(stem("AppIcon60x60@2x~ipad.png"), "AppIcon60x60");
    EXPECT_EQ(stem("AppIcon60x60"), "AppIcon60x60");
    EXPECT_EQ(stem("AppIcon76x76~ipad@2x.png"), "AppIcon76x76~ipad");
    EXPECT_EQ(stem("Icon@2X.png"), "Icon@2X");

    auto plist = parsePropertyList(R"({
        CFBundleIcons = { CFBundlePrimaryIcon = { CFBundleIconFiles = (AppIcon60x60); CFBundleIconName = AppIcon; }; };
        "CFBundleIcons~ipad" = { CFBundlePrimaryIcon = { CFBundleIconFiles = ("AppIcon76x76", "AppIcon60x60@2x.png"); }; };
        CFBundleIconFiles = "not a list";
        CFBundleIconFile = "Legacy.png";
    })");
    ASSERT_TRUE(plist);
    EXPECT_EQ(AppIconParsing::iconNames(*plist),
              (std::vector<std::string>{"AppIcon60x60", "AppIcon", "AppIcon76x76", "Legacy"}));
    EXPECT_EQ(AppIconParsing::matchingFiles({"AppIcon60x60", "Legacy"},
                                            {"AppIcon60x60@3x.png", "Info.plist", "AppIcon60x60@2x.PNG",
                                             "appicon60x60@2x.png", "Legacy.png", "AppIcon60x60.jpg"}),
              (std::vector<std::string>{"AppIcon60x60@2x.PNG", "AppIcon60x60@3x.png", "Legacy.png"}));
}

TEST(AppIconParsing, BadgingPicksTheHighestUsableDensity) {
    struct Case {
        std::string badging;
        std::optional<std::string> icon;
    };
    std::vector<Case> cases = {
        {"application-icon-160:'res/a.png'\napplication-icon-65534:'res/b.png'\napplication-icon-480:'res/"
         "c.png'\n",
         "res/c.png"},
        {"application-icon-480:'res/first.png'\r\napplication-icon-480:'res/second.webp'", "res/first.png"},
        {"application-icon-640:'/abs.png'\napplication-icon-640:'res/../x.png'\napplication-icon-640:'res/"
         "x.xml'\n"
         "application-icon-x:'res/y.png'\napplication-icon-120:'res/z.PNG'",
         "res/z.PNG"},
        {"application: label='Demo' icon='res/a.png'", std::nullopt},
    };
    for (const auto& [badging, icon] : cases) {
        EXPECT_EQ(AppIconParsing::badgingIcon(badging), icon) << badging;
    }
}

TEST(AppIconService, SimulatorIconIsTheWidestUsableFileAndAnswersAreCached) {
    PrivateFolder bundle("Demo.app");
    write(bundle.path() / "Info.plist",
          R"({ CFBundleIcons = { CFBundlePrimaryIcon = { CFBundleIconFiles = (AppIcon60x60); }; }; })");
    write(bundle.path() / "AppIcon60x60@2x.png", png(120));
    write(bundle.path() / "AppIcon60x60@3x.png", png(180));
    write(bundle.path() / "AppIcon60x60@4x.png", std::string("\x89PNG\r\n\x1a\n", 8) + "short");
    write(bundle.path() / "AppIcon60x60@5x.png", std::string(40, 'x'));
    auto icon = AppIconService::simulatorIcon(bundle.path());
    ASSERT_TRUE(icon);
    EXPECT_EQ(widthOf(*icon), 180u);

    AppIconService service(std::make_shared<SystemProcessRunner>(), ToolPaths({}, "/nonexistent"));
    auto simulator = ManagedPlatform::iOSSimulator("SIM");
    InstalledApp app{"com.example.demo", "Demo", "1.0", false, bundle.path().string()};
    EXPECT_EQ(runToEnd(service.icon(app, simulator)), icon);
    fs::remove(bundle.path() / "AppIcon60x60@3x.png");
    EXPECT_EQ(runToEnd(service.icon(app, simulator)), icon); // from the cache, no file read
    app.version = "1.1";
    EXPECT_EQ(widthOf(*runToEnd(service.icon(app, simulator))), 120u);
    app.bundlePath.reset();
    app.version.reset();
    EXPECT_EQ(runToEnd(service.icon(app, simulator)), std::nullopt);
    EXPECT_EQ(service.counts(simulator).looked, 3u);
    EXPECT_EQ(service.counts(simulator).withIcon, 2u);

    auto phone = ManagedPlatform::iPhone("PHONE");
    EXPECT_EQ(runToEnd(service.icon(app, phone)), std::nullopt);
    EXPECT_EQ(service.counts(phone).looked, 1u);
    EXPECT_EQ(service.counts(phone).withIcon, 0u);
    service.forget(simulator);
    EXPECT_EQ(service.counts(simulator).looked, 0u);
}

// Builds a real APK with the real aapt2: a tiny framework package supplies the android: attributes.
class AndroidIconTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        work_ = new PrivateFolder("apk");
        const fs::path root = work_->path();
        write(
            root / "fw/res/values/attrs.xml",
            R"(<resources><attr name="icon" format="reference"/><attr name="label" format="string"/></resources>)");
        write(
            root / "fw/res/values/public.xml",
            R"(<resources><public type="attr" name="label" id="0x7f010001"/><public type="attr" name="icon" id="0x7f010002"/></resources>)");
        write(root / "fw/AndroidManifest.xml",
              R"(<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="android"/>)");
        write(root / "app/res/mipmap-mdpi/ic_launcher.png", png(48));
        write(root / "app/res/mipmap-xxxhdpi/ic_launcher.png", png(192));
        write(
            root / "app/AndroidManifest.xml",
            R"(<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="com.example.demo">
            <application android:label="Demo" android:icon="@mipmap/ic_launcher"/></manifest>)");
        SystemProcessRunner runner;
        auto aapt2 = [&](std::vector<std::string> arguments) {
            runner.runBlocking(ProcessRequest("/usr/bin/aapt2", arguments, 60, 1 << 20));
        };
        aapt2({"compile", "--dir", (root / "fw/res").string(), "-o", (root / "fw.zip").string()});
        aapt2({"link", "-o", (root / "framework.apk").string(), "--manifest",
               (root / "fw/AndroidManifest.xml").string(), (root / "fw.zip").string()});
        aapt2({"compile", "--dir", (root / "app/res").string(), "-o", (root / "app.zip").string()});
        aapt2({"link", "-o", (root / "demo.apk").string(), "-I", (root / "framework.apk").string(),
               "--manifest", (root / "app/AndroidManifest.xml").string(), (root / "app.zip").string()});
    }
    static void TearDownTestSuite() {
        delete work_;
        work_ = nullptr;
    }

    AppIconService service(const std::string& pathAnswer, const std::string& aapt2 = "/usr/bin/aapt2") {
        adb_.emplace(tools_.path(), "adb",
                     std::vector<StandInTool::Rule>{
                         {"pm path", pathAnswer},
                         {"pull", "", 0, "cp '" + (work_->path() / "demo.apk").string() + "' \"$5\""}});
        ToolPaths paths({{"OBRISK_ADB", adb_->path().string()}, {"OBRISK_AAPT2", aapt2}}, "/nonexistent");
        return AppIconService(std::make_shared<SystemProcessRunner>(), paths, temporary_.path());
    }

    static inline PrivateFolder* work_ = nullptr;
    PrivateFolder tools_{"tools"};
    PrivateFolder temporary_{"temporary"};
    std::optional<StandInTool> adb_;
    const ManagedPlatform android_ = ManagedPlatform::android("emulator-5554");
    const InstalledApp app_{"com.example.demo", "com.example.demo", "3", false, std::nullopt};
};

TEST_F(AndroidIconTest, PullsThePackageAndExtractsTheDensestIcon) {
    auto icons =
        service("package:/system/app/other.apk\npackage:/data/app/~~x/com.example.demo-1/base.apk\n");
    auto icon = runToEnd(icons.icon(app_, android_));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(widthOf(*icon), 192u);
    auto calls = adb_->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0],
              (std::vector<std::string>{"-s", "emulator-5554", "shell", "pm", "path", "com.example.demo"}));
    EXPECT_EQ(calls[1][3], "/data/app/~~x/com.example.demo-1/base.apk");
    // Pulled into a scratch folder of its own in the temporary folder, gone once read.
    const fs::path scratch = fs::path(calls[1][4]).parent_path();
    EXPECT_EQ(scratch.parent_path(), temporary_.path());
    EXPECT_TRUE(std::regex_match(
        scratch.filename().string(),
        std::regex("device-icons-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << scratch;
    EXPECT_TRUE(fs::is_empty(temporary_.path()));

    InstalledApp system = app_;
    system.id = "com.android.settings";
    system.isSystem = true;
    EXPECT_EQ(runToEnd(icons.icon(system, android_)), std::nullopt);
    EXPECT_EQ(adb_->calls().size(), 2u);
}

TEST_F(AndroidIconTest, EveryFailureIsNoIconAndLeavesNothingBehind) {
    auto spaced = service("package:/data/app/my app/base.apk\npackage:/data/app/ok/base.apk\n");
    EXPECT_EQ(runToEnd(spaced.icon(app_, android_)), std::nullopt);
    EXPECT_EQ(adb_->calls().size(), 1u);
    EXPECT_EQ(spaced.counts(android_).looked, 1u);

    auto noTool = service("package:/data/app/ok/base.apk\n", "/nonexistent/aapt2");
    EXPECT_EQ(runToEnd(noTool.icon(app_, android_)), std::nullopt);
    EXPECT_TRUE(fs::is_empty(temporary_.path()));

    std::stop_source stop;
    stop.request_stop();
    auto cancelled = service("package:/data/app/ok/base.apk\n");
    EXPECT_EQ(runToEnd(cancelled.icon(app_, android_, stop.get_token())), std::nullopt);
    EXPECT_EQ(cancelled.counts(android_).looked, 0u);
    EXPECT_TRUE(fs::is_empty(temporary_.path()));
}

} // namespace
} // namespace obrisk
