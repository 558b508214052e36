// The Apps tab against the testbed devices, as a person works it: Install takes an app file from
// the open dialog, a row's Launch and Stop run it and end it, its menu clears its data (Android)
// and uninstalls it after the question is answered. The simulator is reached through the simctl
// stand-in, the Android device through the real debug bridge; what each device then holds is read
// back from the device itself.

#include "AdbdBridge.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/ToolButton.h"
#include "App/Model/DesktopServices.h"
#include "App/Panels/Apps/Views/AppIconTile.h"
#include "App/Panels/Apps/Views/AppsPanel.h"
#include "App/Panes/Views/HudViews.h"
#include "DeviceManagement/AppIconService.h"
#include "DeviceManagement/AppsService.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include "QtTestApp.h"

#include <QProcess>
#include <QTest>

#include <fstream>

#include <unistd.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

// The open dialog, answering with the file the test put in it.
struct ChosenFile : FilePicker {
    std::optional<fs::path> file;
    boost::asio::awaitable<std::optional<fs::path>> chooseToOpen(FileOpenRequest) override { co_return file; }
};

// A shell script at `path` that sets `environment` and runs `program` with its own arguments.
void writeWrapper(const fs::path& path, const std::map<std::string, std::string>& environment,
                  const fs::path& program) {
    std::ofstream script(path);
    script << "#!/bin/sh\n";
    for (const auto& [name, value] : environment) {
        script << "export " << name << "='" << value << "'\n";
    }
    script << "exec '" << program.string() << "' \"$@\"\n";
    script.close();
    fs::permissions(path, fs::perms::owner_all);
}

class AppsPanelTestbed : public ::testing::Test {
protected:
    AppsPanelTestbed() { test::qtApplication(); }
    ~AppsPanelTestbed() override { test::settleLayouts(); }

    static QtMainExecutor& mainExecutor() {
        static QtMainExecutor executor;
        return executor;
    }

    // The tool over the real services, whose tools are `xcrun` and `adb`.
    void makeTool(const fs::path& xcrun, const fs::path& adb) {
        ToolPaths paths({{"OBRISK_XCRUN", xcrun.string()}, {"OBRISK_ADB", adb.string()}}, scratch.path());
        auto runner = std::make_shared<SystemProcessRunner>();
        tool = std::make_unique<AppsTool>(Clock::live(), std::make_shared<AppsService>(runner, paths),
                                          std::make_shared<AppIconService>(runner, paths));
        tool->holdsLease = [](const ManagedPlatform&) { return true; };
        tool->icons.decode = QtAppIcon::decode;
        tool->picker = picker;
    }
    std::unique_ptr<AppsPanel> makePanel(ManagedPlatform platform) {
        shown = std::move(platform);
        ShownPlatform current{.current = [this] { return shown; },
                              .watch = [](std::function<void()>) { return std::vector<Subscription>{}; }};
        auto panel = std::make_unique<AppsPanel>(*tool, std::move(current), mainExecutor().executor());
        panel->resize(380, 560);
        panel->show();
        return panel;
    }

    static void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    // Waits until the tool has finished what the last click started.
    bool idle() {
        return test::settleUntil([&] { return !tool->busyID.get() && !tool->isLoading.get(); }, 90'000);
    }
    // Puts the pointer over the row, and waits until its actions show.
    static void hover(AppsPanel& panel, const std::string& id) {
        AppRow* row = panel.row(id);
        ASSERT_NE(row, nullptr) << id;
        row->setHovering(true);
        ASSERT_TRUE(test::settleUntil([&] { return panel.row(id) == row && row->showsActions(); })) << id;
    }
    // Clicks a row's button the way a person does (the pointer over the row shows its actions),
    // and waits until the device shows `done` and the tool has finished without a failure.
    void press(AppsPanel& panel, const std::string& id, ToolButton* (AppRow::*button)() const,
               const std::function<bool()>& done) {
        ASSERT_NO_FATAL_FAILURE(hover(panel, id));
        click((panel.row(id)->*button)());
        ASSERT_TRUE(test::settleUntil(done, 60'000)) << tool->error.get().value_or("");
        ASSERT_TRUE(idle());
        EXPECT_EQ(tool->error.get(), std::nullopt);
    }
    // Chooses the row's menu item and answers its question with yes, as `press` does.
    void chooseAndConfirm(AppsPanel& panel, const std::string& id, const QString& item,
                          const std::function<bool()>& done) {
        ASSERT_NO_FATAL_FAILURE(hover(panel, id));
        panel.row(id)->choose(item);
        ASSERT_TRUE(test::settleUntil([&] { return panel.row(id) && panel.row(id)->confirmation(); }));
        click(panel.row(id)->confirmation()->confirmButton());
        ASSERT_TRUE(test::settleUntil(done, 60'000)) << tool->error.get().value_or("");
        ASSERT_TRUE(idle());
        EXPECT_EQ(tool->error.get(), std::nullopt);
    }
    void install(AppsPanel& panel, const fs::path& file, const std::string& id) {
        picker->file = file;
        click(panel.installButton());
        ASSERT_TRUE(test::settleUntil([&] { return panel.row(id) != nullptr; }, 90'000))
            << tool->error.get().value_or("");
        ASSERT_TRUE(idle());
    }

    PrivateFolder scratch{"apps-panel-testbed"};
    std::shared_ptr<ChosenFile> picker = std::make_shared<ChosenFile>();
    std::unique_ptr<AppsTool> tool;
    std::optional<ManagedPlatform> shown;
};

TEST_F(AppsPanelTestbed, OnTheSimulatorAnAppIsInstalledLaunchedStoppedAndUninstalled) {
    testbed::TestbedHarness testbed;
    TestbedDevice device = testbed.bootNew("Apps Phone");
    const fs::path xcrun = scratch.path() / "xcrun";
    writeWrapper(xcrun, testbed.environment(), testbed::TestbedHarness::developerFolder() / "usr/bin/xcrun");
    makeTool(xcrun, scratch.path() / "no-adb");
    auto simctl = [&](QStringList arguments) {
        QProcess process;
        process.start(QString::fromStdString(xcrun.string()), QStringList{"simctl"} + arguments);
        EXPECT_TRUE(process.waitForFinished(60'000));
        return process.readAllStandardOutput().toStdString();
    };
    const QString udid = QString::fromStdString(device.udid);
    auto running = [&] {
        return simctl({"spawn", udid, "launchctl", "list"}).find("UIKitApplication:com.example.demo[") !=
               std::string::npos;
    };

    const fs::path bundle = scratch.path() / "Demo.app";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.example.demo</string>
<key>CFBundleDisplayName</key><string>Demo</string><key>CFBundleShortVersionString</key><string>1.4</string>
<key>CFBundleExecutable</key><string>Demo</string></dict></plist>)";
    std::ofstream(bundle / "Demo") << "";

    auto panel = makePanel(ManagedPlatform::iOSSimulator(device.udid));
    ASSERT_TRUE(test::settleUntil([&] { return !tool->isLoading.get() && tool->loadedPlatform; }, 60'000));
    EXPECT_EQ(panel->row("com.example.demo"), nullptr);

    ASSERT_NO_FATAL_FAILURE(install(*panel, bundle, "com.example.demo"));
    EXPECT_EQ(panel->row("com.example.demo")->detailText(), "1.4 · com.example.demo");
    EXPECT_NE(simctl({"listapps", udid}).find("com.example.demo"), std::string::npos);
    // A simulator's apps have no data to clear apart from an uninstall.
    EXPECT_EQ(panel->row("com.example.demo")->menuItems(), std::vector<QString>{"Uninstall…"});

    ASSERT_NO_FATAL_FAILURE(press(*panel, "com.example.demo", &AppRow::launchButton, running));
    test::screenshot(*panel, QStringLiteral("apps-panel-testbed-simulator"));
    ASSERT_NO_FATAL_FAILURE(
        press(*panel, "com.example.demo", &AppRow::stopButton, [&] { return !running(); }));

    ASSERT_NO_FATAL_FAILURE(chooseAndConfirm(*panel, "com.example.demo", QStringLiteral("Uninstall…"),
                                             [&] { return panel->row("com.example.demo") == nullptr; }));
    EXPECT_EQ(simctl({"listapps", udid}).find("com.example.demo"), std::string::npos);
}

TEST_F(AppsPanelTestbed, OnAndroidAPackageIsInstalledLaunchedStoppedClearedAndUninstalled) {
    testbed::AdbdHarness device{"TBAPL" + std::to_string(::getpid())};
    makeTool(scratch.path() / "no-xcrun", testbed::bridgeScript(device, scratch.path()));
    auto shell = [&](const std::string& line) { return device.adb({"-s", device.token(), "shell", line}); };
    const std::string package = "local.example.panel";
    const fs::path apk = scratch.path() / "Panel Demo.apk";
    std::ofstream(apk, std::ios::binary) << testbed::makeApk({package, "3", "2.0", "Panel Demo", true});

    auto panel = makePanel(ManagedPlatform::android(device.token()));
    ASSERT_TRUE(test::settleUntil([&] { return !tool->isLoading.get() && tool->loadedPlatform; }, 60'000));
    EXPECT_EQ(panel->row(package), nullptr);
    // The phone's demo apps are listed as a person's own, each with the icon its home screen shows;
    // the platform's own apps (System) have none.
    const std::string checkout = "local.obrisk.testbed.Checkout";
    ASSERT_NE(panel->row(checkout), nullptr);
    EXPECT_TRUE(test::settleUntil(
        [&] {
            const auto& resolved = tool->icons.resolved.get();
            return resolved.contains(checkout) && resolved.contains("com.android.settings");
        },
        60'000));
    EXPECT_TRUE(tool->icons.images.get().contains(checkout)) << "the demo app's icon was not read";
    EXPECT_FALSE(tool->icons.images.get().contains("com.android.settings"))
        << "a system app's is not looked for";
    test::screenshot(*panel, QStringLiteral("apps-panel-testbed-android-demo-icons"));

    // A file that is no package: the phone's refusal stays on the card's error line after the list
    // is read again, for the person to read.
    const fs::path junk = scratch.path() / "Notes.apk";
    std::ofstream(junk) << "these are notes, not a package";
    picker->file = junk;
    click(panel->installButton());
    ASSERT_TRUE(
        test::settleUntil([&] { return tool->error.get().has_value() && !tool->busyID.get(); }, 90'000));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(panel->errorLine()->isVisible());
    EXPECT_NE(panel->errorLine()->text().toStdString().find("INSTALL_PARSE_FAILED_NOT_APK"),
              std::string::npos)
        << panel->errorLine()->text().toStdString();

    ASSERT_NO_FATAL_FAILURE(install(*panel, apk, package));
    EXPECT_NE(shell("pm list packages -3").out.find("package:" + package), std::string::npos);
    EXPECT_EQ(panel->row(package)->menuItems(), (std::vector<QString>{"Clear Data…", "Uninstall…"}));
    // The package's own launcher icon comes off the phone and fills its row's tile.
    EXPECT_TRUE(test::settleUntil([&] { return tool->icons.resolved.get().contains(package); }, 60'000));
    EXPECT_TRUE(tool->icons.images.get().contains(package)) << "the package's icon was not read";

    auto running = [&] { return shell("pidof " + package).status == 0; };
    ASSERT_NO_FATAL_FAILURE(press(*panel, package, &AppRow::launchButton, running));
    ASSERT_NO_FATAL_FAILURE(press(*panel, package, &AppRow::stopButton, [&] { return !running(); }));

    // Clearing its data empties the app's own folder and ends it.
    ASSERT_NO_FATAL_FAILURE(press(*panel, package, &AppRow::launchButton, running));
    ASSERT_EQ(shell("echo kept | run-as " + package + " sh -c 'cat > note.txt'").status, 0);
    auto kept = [&] { return shell("run-as " + package + " test -f note.txt").status == 0; };
    ASSERT_TRUE(kept());
    ASSERT_NO_FATAL_FAILURE(
        chooseAndConfirm(*panel, package, QStringLiteral("Clear Data…"), [&] { return !kept(); }));
    EXPECT_FALSE(running());
    test::screenshot(*panel, QStringLiteral("apps-panel-testbed-android"));

    ASSERT_NO_FATAL_FAILURE(chooseAndConfirm(*panel, package, QStringLiteral("Uninstall…"),
                                             [&] { return panel->row(package) == nullptr; }));
    EXPECT_EQ(shell("pm list packages -3").out.find("package:" + package), std::string::npos);
}

} // namespace
} // namespace obrisk
