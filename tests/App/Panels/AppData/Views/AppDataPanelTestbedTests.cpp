// The App Data tab against a testbed simulator's real controller, as a person works it: the app
// typed into the field opens, a folder row opens and Up goes back, a file row saves a copy to the
// download folder, "Copy a File In" puts the chosen file into the folder shown, and a preference
// edited and sent with Return is what the device holds afterwards.

#include "App/Kit/ElidedLabel.h"
#include "App/Kit/ToolButton.h"
#include "App/Model/DesktopServices.h"
#include "App/Model/SimulatorTestbedModel.h"
#include "App/Panels/AppData/Views/AppDataPanel.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSegments.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include "QtTestApp.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <fstream>

namespace obrisk {
namespace {

using namespace modeltest;
namespace fs = std::filesystem;

struct ChosenFile : FilePicker {
    std::optional<fs::path> file;
    boost::asio::awaitable<std::optional<fs::path>> chooseToOpen(FileOpenRequest) override { co_return file; }
};

struct AppDataPanelTestbed : ::testing::Test, SimulatorTestbedModel {
    AppDataPanelTestbed() : SimulatorTestbedModel("Data Phone") { test::qtApplication(); }
    void SetUp() override { start(harness.services(), {}, readingTheScreen()); }
    void TearDown() override {
        test::settleLayouts();
        stop();
    }

    // Lets the model's work and the toolkit's events run until `done`, for as long as a loaded
    // machine needs.
    bool until(const std::function<bool()>& done) {
        return test::settleUntil([&] {
            harness.main.poll();
            return done();
        });
    }
    DataRow* row(AppDataPanel& panel, const QString& title) {
        auto rows = panel.rows();
        auto found = std::find_if(rows.begin(), rows.end(), [&](DataRow* r) { return r->title() == title; });
        return found == rows.end() ? nullptr : *found;
    }
    static void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    PrivateFolder downloads{"app-data-downloads"};
    AppDataTool tool{downloads.path()};
    std::shared_ptr<ChosenFile> picker = std::make_shared<ChosenFile>();
};

TEST_F(AppDataPanelTestbed, APersonBrowsesCopiesInAndOutAndChangesAPreference) {
    const std::string app = "com.example.data";
    const fs::path bundle = scratch.path() / "Data.app";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.example.data</string>
<key>CFBundleDisplayName</key><string>Data</string><key>CFBundleExecutable</key><string>Data</string></dict></plist>)";
    std::ofstream(bundle / "Data") << "";
    simctl({"install", device.udid, bundle.string()});
    std::string container = simctl({"get_app_container", device.udid, app, "data"});
    const fs::path data = container.substr(0, container.find_last_not_of('\n') + 1);
    fs::create_directories(data / "Documents");
    std::ofstream(data / "Documents/report.txt") << "quarterly figures\n";
    fs::create_directories(data / "Library/Preferences");
    std::ofstream(data / "Library/Preferences/com.example.data.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>theme</key><string>Dark</string><key>count</key><integer>3</integer></dict></plist>)";

    tool.picker = picker;
    auto panel = std::make_unique<AppDataPanel>(model->shownParts(), tool, PaneEngagement{});
    panel->resize(380, 560);
    panel->show();
    ASSERT_TRUE(until([&] {
        auto apps = tool.apps.get();
        return std::any_of(apps.begin(), apps.end(), [&](const ControlApp& a) { return a.id == app; });
    }));

    QTest::keyClicks(panel->appField()->editor(), QString::fromStdString(app));
    QTest::keyClick(panel->appField()->editor(), Qt::Key_Return);
    ASSERT_TRUE(until([&] { return row(*panel, "Documents") != nullptr && !tool.isLoading.get(); }));
    EXPECT_EQ(row(*panel, "Documents")->symbol(), "folder");
    row(*panel, "Documents")->click();
    ASSERT_TRUE(until([&] { return row(*panel, "report.txt") != nullptr && !tool.isLoading.get(); }));
    EXPECT_EQ(panel->pathLabel()->text(), "Documents") << "the path as the device gives it";

    // A file row saves a copy to the download folder.
    row(*panel, "report.txt")->click();
    ASSERT_TRUE(until([&] { return tool.message.get().has_value(); }));
    EXPECT_EQ(tool.message.get(), "Saved report.txt");
    EXPECT_EQ(readWholeFile(downloads.path() / "report.txt"), "quarterly figures\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads.path()), fs::directory_iterator()), 1);

    // The chosen file goes into the folder shown.
    picker->file = scratch.path() / "note.txt";
    std::ofstream(*picker->file) << "from the desk\n";
    click(panel->copyInButton());
    ASSERT_TRUE(until([&] { return row(*panel, "note.txt") != nullptr && !tool.isLoading.get(); }));
    EXPECT_EQ(readWholeFile(data / "Documents/note.txt"), "from the desk\n");
    test::settleLayouts(); // the list lays out its new rows
    test::screenshot(*panel, QStringLiteral("app-data-testbed-files"));

    click(panel->upButton());
    ASSERT_TRUE(
        until([&] { return tool.path.get() == "/" && row(*panel, "Documents") && !tool.isLoading.get(); }));

    panel->tabs()->onClick(1);
    ASSERT_TRUE(until([&] { return panel->preferenceEditors().size() == 2 && !tool.isLoading.get(); }));
    ASSERT_EQ(panel->preferenceEditors()[1].first, "theme");
    auto* theme =
        static_cast<QLineEdit*>(static_cast<PaneField*>(panel->preferenceEditors()[1].second)->editor());
    theme->selectAll();
    QTest::keyClicks(theme, "Light");
    QTest::keyClick(theme, Qt::Key_Return);
    // The list comes back from the device after the change.
    ASSERT_TRUE(until([&] {
        auto held = tool.preferences.get();
        return std::any_of(held.begin(), held.end(),
                           [](const ControlPreference& p) { return p.key == "theme" && p.value == "Light"; });
    }));
    EXPECT_EQ(tool.message.get(), std::nullopt);
    test::settleLayouts(); // the list lays out its new rows
    test::screenshot(*panel, QStringLiteral("app-data-testbed-preferences"));

    // Notes offers its quick action on the Shortcuts tab; a click runs it from the Home Screen.
    static_cast<QLineEdit*>(panel->appField()->editor())->selectAll();
    QTest::keyClicks(panel->appField()->editor(), QStringLiteral("com.apple.mobilenotes"));
    QTest::keyClick(panel->appField()->editor(), Qt::Key_Return);
    panel->tabs()->onClick(2);
    ASSERT_TRUE(until([&] { return row(*panel, "New Note") != nullptr && !tool.isLoading.get(); }))
        << tool.message.get().value_or("");
    row(*panel, "New Note")->click();
    ASSERT_TRUE(until([&] { return tool.message.get().has_value(); }));
    EXPECT_EQ(tool.message.get(), "Ran New Note");
    const SimValue front = TestbedClient::connect(device.socket())->call(TestbedCalls::Frontmost{}).result;
    const SimValue* inFront = front.find("bundle");
    EXPECT_EQ(inFront && inFront->asText() ? *inFront->asText() : "", "com.apple.mobilenotes");
}

} // namespace
} // namespace obrisk
