#include "App/Model/AppData/AppDataTool.h"
#include "App/Panels/AppData/Views/AppDataPanel.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSegments.h"
#include "App/Shell/Views/ToolButton.h"

#include "App/Model/FakeController.h"
#include "App/Panels/PanelFixture.h"

#include <gtest/gtest.h>

#include "QtTestApp.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace obrisk {
namespace {

using namespace modeltest;

// An app's data as the device gives it.
class DataController : public FakeEnvironmentController {
public:
    std::map<std::string, std::vector<ControlFileEntry>> folders;
    std::vector<ControlPreference> stored;
    std::vector<std::string> titles;
    std::vector<ControlApp> installed;

    boost::asio::awaitable<std::vector<ControlApp>> listApps() override {
        calls.push_back("apps");
        co_return installed;
    }
    boost::asio::awaitable<std::vector<ControlFileEntry>> listFiles(std::optional<std::string> app,
                                                                    std::string path) override {
        co_await answer("files [" + app.value_or("") + "] " + path);
        co_return folders[path];
    }
    boost::asio::awaitable<std::vector<ControlPreference>> preferences(std::string app) override {
        co_await answer("preferences [" + app + "]");
        co_return stored;
    }
    boost::asio::awaitable<void> setPreference(ControlPreference preference, std::string app) override {
        co_await answer("set [" + app + "] " + preference.key + "=" + preference.value);
    }
    boost::asio::awaitable<std::vector<std::string>> shortcuts(std::string app) override {
        co_await answer("shortcuts [" + app + "]");
        co_return titles;
    }
};

class AppDataPanelTest : public PanelFixture<AppDataPanel> {
protected:
    PrivateFolder downloads{"downloads"};
    AppDataTool tool{downloads.path()};
    std::shared_ptr<DataController> device = std::make_shared<DataController>();
    DeviceTarget row = simulatorRow("SIM-1", "iPhone 16");

    std::unique_ptr<AppDataPanel> makePanel() { return showPanel({380, 560}, tool, PaneEngagement{}); }
    static bool visible(QWidget* widget) { return widget != nullptr && widget->isVisible(); }
};

TEST_F(AppDataPanelTest, WithoutADeviceTheReasonDisablesTheHeaderAndTheToolbar) {
    auto panel = makePanel();
    EXPECT_TRUE(visible(panel->messageLine()));
    EXPECT_EQ(panel->messageLine()->text(), "Connect a device first.");
    EXPECT_FALSE(panel->appField()->isEnabled());
    EXPECT_EQ(panel->resetButton()->state().disabledReason, "Connect a device first.");
    EXPECT_EQ(panel->reloadButton()->state().disabledReason, "Connect a device first.");
    EXPECT_FALSE(visible(panel->emptyState()));
}

TEST_F(AppDataPanelTest, APersonOpensAnAppWalksItsFoldersAndEditsAPreference) {
    device->installed = {ControlApp{"com.example.notes", std::nullopt, std::nullopt, false},
                         ControlApp{"com.apple.Preferences", std::string("Settings"), std::nullopt, true}};
    device->folders["/"] = {{"/Documents", true, std::nullopt}, {"/notes.db", false, 24576}};
    device->folders["/Documents"] = {{"/Documents/a.txt", false, std::nullopt}};
    device->stored = {{"com.example.notes", "theme", "string", "Dark"},
                      {"com.example.notes", "count", "int", "3"}};
    device->titles = {"New Note", "Search"};
    harness.showLive(row, device);
    auto panel = makePanel();
    // The device's own apps only; nothing chosen yet.
    EXPECT_EQ(tool.apps.get().size(), 1u);
    EXPECT_TRUE(visible(panel->appMenuButton()));
    EXPECT_TRUE(visible(panel->emptyState()));
    EXPECT_EQ(panel->emptyState()->titleLabel()->text(), "Choose an app to look inside it.");

    // Typing writes the id at once but loads only on Return.
    QTest::keyClicks(panel->appField()->editor(), "com.example.notes");
    settle();
    EXPECT_EQ(tool.appID.get(), "com.example.notes");
    EXPECT_TRUE(visible(panel->upButton()));
    EXPECT_TRUE(panel->rows().empty());
    QTest::keyClick(panel->appField()->editor(), Qt::Key_Return);
    settle();
    ASSERT_EQ(panel->rows().size(), 2u);
    EXPECT_EQ(panel->rows()[0]->title(), "Documents");
    EXPECT_EQ(panel->rows()[0]->symbol(), "folder");
    EXPECT_EQ(panel->rows()[0]->detail(), "");
    EXPECT_EQ(panel->rows()[1]->symbol(), "doc");
    EXPECT_FALSE(panel->rows()[1]->detail().isEmpty());
    EXPECT_EQ(panel->upButton()->state().disabledReason, "This is the top.");
    test::screenshot(*panel, QStringLiteral("app-data-files"));

    panel->rows()[0]->click();
    settle();
    EXPECT_EQ(tool.path.get(), "/Documents");
    EXPECT_EQ(panel->upButton()->state().disabledReason, std::nullopt);
    ASSERT_EQ(panel->rows().size(), 1u);
    EXPECT_EQ(panel->rows()[0]->title(), "a.txt");

    panel->tabs()->onClick(1);
    settle();
    EXPECT_TRUE(visible(panel->searchField()));
    ASSERT_EQ(panel->preferenceEditors().size(), 2u);
    EXPECT_EQ(panel->preferenceEditors()[0].first, "count"); // by key
    auto* theme =
        static_cast<QLineEdit*>(static_cast<PaneField*>(panel->preferenceEditors()[1].second)->editor());
    theme->selectAll();
    QTest::keyClicks(theme, "Light");
    QTest::keyClick(theme, Qt::Key_Return);
    settle();
    EXPECT_NE(std::find(device->calls.begin(), device->calls.end(), "set [com.example.notes] theme=Light"),
              device->calls.end());
    test::screenshot(*panel, QStringLiteral("app-data-preferences"));

    // The search shows the matching preferences only; cleared, the same editors are all back.
    QWidget* themeEditor = panel->preferenceEditors()[1].second;
    QTest::keyClicks(panel->searchField()->editor(), "THE");
    settle();
    ASSERT_EQ(panel->preferenceEditors().size(), 1u);
    EXPECT_EQ(panel->preferenceEditors()[0].first, "theme");
    EXPECT_EQ(panel->preferenceEditors()[0].second, themeEditor);
    QTest::keyClick(panel->searchField()->editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(panel->searchField()->editor(), Qt::Key_Backspace);
    settle();
    ASSERT_EQ(panel->preferenceEditors().size(), 2u);
    EXPECT_TRUE(visible(panel->preferenceEditors()[0].second));
    EXPECT_EQ(panel->preferenceEditors()[1].second, themeEditor);

    panel->tabs()->onClick(2);
    settle();
    ASSERT_EQ(panel->rows().size(), 2u);
    EXPECT_EQ(panel->rows()[0]->symbol(), "play");
}

} // namespace
} // namespace obrisk
