#include "App/Kit/ElidedLabel.h"
#include "App/Kit/ToolButton.h"
#include "App/Model/AppData/AppDataTool.h"
#include "App/Panels/AppData/Views/AppDataPanel.h"
#include "App/Panels/AppData/Views/PreferenceRow.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSegments.h"

#include "App/Model/FakeController.h"
#include "App/Panels/PanelFixture.h"

#include <gtest/gtest.h>

#include "QtTestApp.h"

#include <QApplication>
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

    boost::asio::awaitable<std::vector<ControlApp>> listApps(std::stop_token) override {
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

    std::unique_ptr<AppDataPanel> makePanel() {
        return showPanel({380, 560}, model->shownParts(), tool, PaneEngagement{});
    }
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

// Rows only for the entries in view: a folder of thousands of files made a widget for each.
TEST_F(AppDataPanelTest, AFolderOfThousandsOfFilesHasRowsOnlyForThoseInView) {
    for (int i = 0; i < 3000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/f%04d.txt", i);
        device->folders["/"].push_back({name, false, 10});
    }
    device->folders["/Inbox"] = {{"/Inbox/one.txt", false, 1}};
    harness.showLive(row, device);
    auto panel = makePanel();
    panel->openApp("com.example.notes");
    settle();
    std::vector<DataRow*> rows = panel->rows();
    ASSERT_GT(rows.size(), 3u);
    EXPECT_LT(rows.size(), 60u);
    EXPECT_EQ(rows[0]->title(), "f0000.txt");
    EXPECT_EQ(rows[1]->title(), "f0001.txt");
    EXPECT_EQ(rows[1]->toolTip(), "Save to Downloads");

    // Another listing binds the rows again.
    tool.path.set("/Inbox");
    panel->reloadButton()->onClick();
    settle();
    rows = panel->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->title(), "one.txt");
}

TEST_F(AppDataPanelTest, APersonOpensAnAppWalksItsFoldersAndEditsAPreference) {
    device->installed = {ControlApp{"com.example.notes", std::nullopt, std::nullopt, false},
                         ControlApp{"com.apple.Preferences", std::string("Settings"), std::nullopt, true}};
    device->folders["/"] = {
        {"/Documents", true, std::nullopt}, {"/notes.db", false, 24576}, {"/empty", false, 0}};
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
    ASSERT_EQ(panel->rows().size(), 3u);
    EXPECT_EQ(panel->rows()[0]->title(), "Documents");
    EXPECT_EQ(panel->rows()[0]->symbol(), "folder");
    EXPECT_EQ(panel->rows()[0]->detail(), "");
    EXPECT_EQ(panel->rows()[2]->symbol(), "doc");
    // Sizes in the file-size style: decimal units, kilobytes whole.
    EXPECT_EQ(panel->rows()[2]->detail(), "25 KB");
    EXPECT_EQ(panel->rows()[1]->detail(), "Zero KB");
    EXPECT_EQ(panel->upButton()->state().disabledReason, "This is the top.");
    test::screenshot(*panel, QStringLiteral("app-data-files"));

    panel->rows()[0]->click();
    settle();
    EXPECT_EQ(tool.path.get(), "/Documents");
    EXPECT_EQ(panel->upButton()->state().disabledReason, std::nullopt);
    ASSERT_EQ(panel->rows().size(), 1u);
    EXPECT_EQ(panel->rows()[0]->title(), "a.txt");
    // A deep folder gives up the head of its path, so the folder the person is in stays readable.
    tool.path.set("/Library/Application Support/Caches/com.example.notes/Attachments/Thumbnails");
    settle();
    EXPECT_TRUE(panel->pathLabel()->text().startsWith(QStringLiteral("…")))
        << panel->pathLabel()->text().toStdString();
    EXPECT_TRUE(panel->pathLabel()->text().endsWith(QStringLiteral("/Thumbnails")));
    test::screenshot(*panel, QStringLiteral("app-data-deep-folder"));
    tool.path.set("/Documents");
    settle();
    EXPECT_EQ(panel->pathLabel()->text(), "/Documents");
    // The path bar shows the path as the tool holds it, adding nothing.
    tool.path.set("Documents/Inbox");
    settle();
    EXPECT_EQ(panel->pathLabel()->text(), "Documents/Inbox");
    tool.path.set("/Documents");
    settle();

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
    // The tab in view chosen again is no switch: nothing is asked of the device.
    const std::size_t asked = device->calls.size();
    panel->tabs()->onClick(2);
    settle();
    EXPECT_EQ(device->calls.size(), asked);
}

TEST(PreferenceRowTest, ALongKeyGivesUpItsMiddle) {
    test::qtApplication();
    PreferenceRow row;
    row.resize(200, 60);
    row.bind({"com.example.notes", "NSWindow Frame NSNavPanelAutosaveName MainWindowSidebar", "string", "x"},
             QStringLiteral("x"));
    row.show();
    test::settleLayouts();
    const QString shown = row.keyLabel()->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("NSWindow"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Sidebar"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
}

// An app with sixty preferences, key00 to key59, far more than the panel shows at once.
class ManyPreferencesTest : public AppDataPanelTest {
protected:
    std::unique_ptr<AppDataPanel> openPreferences() {
        for (int i = 0; i < 60; ++i) {
            std::string n = (i < 10 ? "0" : "") + std::to_string(i);
            device->stored.push_back({"com.example.notes", "key" + n, "string", "v" + n});
        }
        if (!live) {
            harness.showLive(row, device);
            live = true;
        }
        auto panel = makePanel();
        panel->openApp("com.example.notes");
        panel->tabs()->onClick(1);
        settle();
        return panel;
    }
    bool live = false;
    static QString text(QWidget* editor) { return static_cast<PaneField*>(editor)->text(); }
    void search(AppDataPanel& panel, const QString& text) {
        panel.searchField()->setText(text);
        tool.search.set(text.toStdString());
        settle();
    }
};

TEST_F(ManyPreferencesTest, OnlyTheRowsInViewExistAndScrollingReachesEveryPreference) {
    auto panel = openPreferences();
    ASSERT_EQ(panel->listedPreferences().size(), 60u);
    auto inView = panel->preferenceEditors();
    ASSERT_FALSE(inView.empty());
    EXPECT_LT(inView.size(), 20u);
    EXPECT_EQ(inView.front().first, "key00");
    for (std::size_t index : {59u, 30u, 0u, 45u}) {
        SCOPED_TRACE(index);
        PaneField* editor = panel->preferenceEditor(index);
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(editor->text(), panel->listedPreferences()[index].replace("key", "v"));
        // In view, and the rows in view are the preferences around it, in order.
        auto editors = panel->preferenceEditors();
        auto at =
            std::find_if(editors.begin(), editors.end(), [&](auto& shown) { return shown.second == editor; });
        ASSERT_NE(at, editors.end());
        QRect seen = editor->visibleRegion().boundingRect();
        EXPECT_EQ(seen.height(), editor->height());
        for (std::size_t k = 0; k < editors.size(); ++k) {
            std::size_t listed = index - static_cast<std::size_t>(at - editors.begin()) + k;
            EXPECT_EQ(editors[k].first, panel->listedPreferences()[listed]);
            EXPECT_EQ(text(editors[k].second), panel->listedPreferences()[listed].replace("key", "v"));
        }
    }
}

// A draft typed into a preference outlives its row showing other preferences, however the row
// went to them, and Return then sends it for its own preference.
TEST_F(ManyPreferencesTest, ADraftComesBackWithItsPreference) {
    struct Case {
        const char* name;
        bool searches;
        bool scrolls;
    };
    for (Case c : {Case{"a search hides it", true, false}, Case{"scrolled away", false, true},
                   Case{"a search, then scrolled away", true, true}}) {
        SCOPED_TRACE(c.name);
        device->stored.clear();
        device->calls.clear();
        auto panel = openPreferences();
        PaneField* editor = panel->preferenceEditor(3);
        ASSERT_NE(editor, nullptr);
        auto* line = static_cast<QLineEdit*>(editor->editor());
        line->selectAll();
        QTest::keyClicks(line, "draft");
        ASSERT_EQ(editor->text(), "draft");

        if (c.searches) {
            search(*panel, "key5"); // key50 to key59
            ASSERT_EQ(panel->listedPreferences().size(), 10u);
        }
        if (c.scrolls) {
            ASSERT_NE(panel->preferenceEditor(panel->listedPreferences().size() - 1), nullptr);
        }
        // The draft's row shows others now, each with its own value.
        for (auto& [key, shown] : panel->preferenceEditors()) {
            EXPECT_NE(key, "key03");
            EXPECT_EQ(text(shown), QString(key).replace("key", "v"));
        }
        if (c.searches) {
            search(*panel, QString());
        }
        PaneField* back = panel->preferenceEditor(3);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->text(), "draft");
        QTest::keyClick(back->editor(), Qt::Key_Return);
        settle();
        EXPECT_NE(
            std::find(device->calls.begin(), device->calls.end(), "set [com.example.notes] key03=draft"),
            device->calls.end());
        tool.search.set("");
    }
}

// Tab walks the editors in list order past the end of the view; the list scrolls along.
TEST_F(ManyPreferencesTest, TabWalksTheEditorsInOrderPastTheView) {
    auto panel = openPreferences();
    PaneField* first = panel->preferenceEditor(0);
    ASSERT_NE(first, nullptr);
    first->setFocused(true);
    for (int i = 1; i <= 25; ++i) {
        SCOPED_TRACE(i);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        settle();
        QWidget* focused = QApplication::focusWidget();
        auto editors = panel->preferenceEditors();
        auto at = std::find_if(editors.begin(), editors.end(), [&](auto& shown) {
            return static_cast<PaneField*>(shown.second)->editor() == focused;
        });
        ASSERT_NE(at, editors.end());
        EXPECT_EQ(at->first, panel->listedPreferences()[static_cast<std::size_t>(i)]);
    }
}

} // namespace
} // namespace obrisk
