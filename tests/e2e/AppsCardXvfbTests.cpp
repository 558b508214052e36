// The Apps card beside the live testbed phone on a real X server (Xvfb): its Apps tab installs, runs,
// stops and uninstalls an app, and its App data tab reaches the app's container and preferences. The
// tab's own steps are in AppsCardOnScreen.h.

#include "AppsCardOnScreen.h"
#include "BoundedWait.h"
#include "ControlPresses.h"
#include "FieldsOnScreen.h"
#include "Platform/PropertyList.h"
#include "Runtime/Paths.h"
#include "TestbedApps.h"
#include "WindowAppOnXvfb.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The Apps card beside the live phone. Its Apps tab installs an app bundle typed into the open dialog,
// launches and stops it with its row's buttons, and uninstalls it from the row's menu once the
// question is answered. Its App data tab opens the app's container: a file there is saved to
// Downloads with a click, another is copied in through the dialog, and a preference is edited in
// place. Each tab is photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(DevicePanesOnXvfb, TheAppsCardInstallsRunsAndRemovesAnAppAndReachesItsData) {
    panesBesideThePhone("state", "apps");
    const std::string id = "local.example.groceries";
    const fs::path bundle = home.root / "Groceries.app";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << "<key>CFBundleIdentifier</key><string>" << id << "</string>"
        << "<key>CFBundleDisplayName</key><string>Groceries</string></dict></plist>";
    const fs::path aisle = home.root / "aisle.txt";
    std::ofstream(aisle) << "Aisle 4: tea\n";
    const obrisk::testbed::TestbedApps apps(phone);
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();

    testing::AppsCardOnScreen card{screen};
    ASSERT_NO_FATAL_FAILURE(card.install(bundle));
    ASSERT_TRUE(card.row("Groceries")) << "the app was not listed";
    EXPECT_TRUE(apps.find(id)) << "the phone has no such app";

    ASSERT_NO_FATAL_FAILURE(card.pressRowButton("Groceries", "Launch"));
    EXPECT_TRUE(testing::eventually([&] { return testing::frontmost(phone) == id; }, 30s))
        << "the phone shows " << testing::frontmost(phone);
    screen.photograph(kept / "window-apps-tab.png");
    ASSERT_NO_FATAL_FAILURE(card.pressRowButton("Groceries", "Stop"));
    EXPECT_TRUE(testing::eventually([&] { return testing::frontmost(phone) != id; }, 30s))
        << "the app still runs in front";

    // The app's container holds a list and a preference.
    const fs::path container = apps.dataContainer(id);
    std::ofstream(container / "Documents" / "list.txt") << "tea\nmilk\n";
    const fs::path preferences = container / "Library" / "Preferences" / (id + ".plist");
    fs::create_directories(preferences.parent_path());
    std::ofstream(preferences) << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                               << "<key>listName</key><string>Weekly</string></dict></plist>";

    // The App data tab: the app's id typed into its field and Return open the container's top.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("App data", "check box"), 30s, "App data tab"));
    ASSERT_TRUE(testing::typeInto(screen, testing::named("com.example.app", "text"), id, 30s));
    screen.keys("Return");
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Documents"), 60s, "Documents in the container"));

    // A click on a file saves it to Downloads; the folder's copy-in button ends the line of its path.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("list.txt"), 60s, "list.txt in Documents"));
    const fs::path downloaded = home.root / "Downloads" / "list.txt";
    EXPECT_TRUE(testing::eventually([&] { return readWholeFile(downloaded) == "tea\nmilk\n"; }, 30s))
        << "nothing saved to Downloads";
    ASSERT_TRUE(testing::waitForSteady(controls(), testing::named("Copy a File In", "push button"), 30s))
        << controls().lastRead();
    screen.photograph(kept / "window-app-data-files.png");
    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Copy a File In", "push button"), 30s, "copy-in button"));
    ASSERT_TRUE(testing::chooseInFileDialog(screen, aisle));
    EXPECT_TRUE(testing::eventually(
        [&] { return readWholeFile(container / "Documents" / "aisle.txt") == "Aisle 4: tea\n"; }, 30s))
        << "the file was not copied in";

    // The Preferences tab lists the preference; its value is edited in place.
    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Preferences", "check box"), 30s, "Preferences tab"));
    ASSERT_TRUE(controls().waitFor(
        [](const testing::Control& control) {
            return control.name == "listName" && control.text == "Weekly";
        },
        60s))
        << "the preference is not listed:\n"
        << controls().lastRead();
    screen.photograph(kept / "window-app-data-preferences.png");
    ASSERT_TRUE(testing::typeInto(screen, testing::named("listName", "text"), "Monthly", 30s, true));
    screen.keys("Return");
    auto listName = [&]() -> std::string {
        std::optional<std::string> bytes = readWholeFile(preferences);
        std::optional<PropertyList> list = bytes ? parsePropertyList(*bytes) : std::nullopt;
        const PropertyList* value = list && list->isDictionary() ? list->find("listName") : nullptr;
        return value && value->isString() ? value->text() : std::string();
    };
    EXPECT_TRUE(testing::eventually([&] { return listName() == "Monthly"; }, 30s))
        << "the preference reads " << listName();

    // Back on the Apps tab, the row's menu uninstalls the app once its question is answered.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Apps", "check box"), 30s, "Apps tab"));
    ASSERT_NO_FATAL_FAILURE(card.chooseAndConfirm("Groceries", "Uninstall\u2026", "Uninstall",
                                                  kept / "window-apps-uninstall.png"));
    EXPECT_TRUE(testing::eventually([&] { return !apps.find(id); }, 30s)) << "the app is still installed";

    // With System on, the phone's own apps are listed with their icons.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("System", "check box"), 30s, "System switch"));
    ASSERT_TRUE(card.row("Settings")) << "the system apps are not listed";
    screen.photograph(kept / "window-apps-system-icons.png");

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

} // namespace
} // namespace obrisk
