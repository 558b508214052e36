// The Build panel as a person uses it: adds a folder of seven Gradle projects, sees the six most
// recent and then all seven, builds one onto the shown Android device and cancels it. The panel is
// photographed at both moments (build/<preset>/screenshots).

#include "App/Panels/Build/Views/BuildPanel.h"
#include "App/Shell/Views/PaneButton.h"
#include "App/Shell/Views/QtMainExecutor.h"
#include "App/Shell/Views/ToolButton.h"

#include "BuildModelRig.h"
#include "QtTestApp.h"

#include <QLabel>
#include <QTest>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

struct QtFirst {
    QtFirst() { test::qtApplication(); }
};

struct BuildPanelTest : ::testing::Test, QtFirst {
    buildtest::BuildModelRig<QtMainExecutor> rig;
    fs::path projects = rig.tree.folder("projects");

    BuildPanelTest() {
        rig.settleUntil = [](const std::function<bool()>& done) { return test::settleUntil(done, 20'000); };
        // Seven Gradle projects, each a copy of the rig's one.
        for (int i = 1; i <= 7; ++i) {
            const fs::path folder = projects / ("Shop" + std::to_string(i));
            fs::create_directories(folder);
            for (const char* item : {"gradlew", "settings.gradle", "app"}) {
                fs::copy(rig.tree / item, folder / item, fs::copy_options::recursive);
            }
        }
        rig.picker->answer = {projects};
    }
    ~BuildPanelTest() override { test::settle(20); }

    template <class T>
    static T* find(QWidget& root, const QString& text) {
        for (T* widget : root.findChildren<T*>()) {
            if (widget->isVisible() && widget->text() == text) {
                return widget;
            }
        }
        return nullptr;
    }
    static ToolButton* button(QWidget& row, const QString& title) {
        for (ToolButton* button : row.findChildren<ToolButton*>()) {
            if (button->accessibleName() == title || button->toolTip().startsWith(title)) {
                return button;
            }
        }
        return nullptr;
    }
    static void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
};

TEST_F(BuildPanelTest, APersonAddsAFolderSeesItsProjectsAndBuildsOne) {
    std::optional<ManagedPlatform> platform = rig.emulator;
    BuildPanel panel(
        rig.builds, [&] { return platform; }, [] { return std::string("android:emulator-5554"); });
    panel.resize(380, 720);
    panel.show();
    ASSERT_TRUE(test::settleUntil([&] { return panel.emptyTitle() == "No projects yet"; }));

    click(find<PaneButton>(panel, QStringLiteral("Add Folder…")));
    ASSERT_TRUE(test::settleUntil([&] { return panel.rows().size() == 6; }, 20'000))
        << panel.emptyTitle().toStdString();
    EXPECT_EQ(rig.picker->asked, 1);
    ASSERT_NE(panel.switchButton(), nullptr);
    EXPECT_EQ(panel.switchButton()->text(), "Show all 7");
    EXPECT_EQ(panel.noticeText(), "");
    click(panel.switchButton());
    ASSERT_TRUE(test::settleUntil([&] { return panel.rows().size() == 7; }));
    EXPECT_EQ(panel.switchButton()->text(), "Show recent");
    test::screenshot(panel, QStringLiteral("build-panel-seven-projects"));

    // Build & Run on the first row; the wrapper holds, so the phase line shows with Cancel.
    rig.runner->holdOn = "gradle";
    click(button(*panel.rows().front(), QStringLiteral("Build & Run")));
    ASSERT_TRUE(test::settleUntil([&] { return rig.builds->phase() == BuildPhase::building; }, 20'000))
        << rig.builds->error().value_or("");
    ASSERT_TRUE(
        test::settleUntil([&] { return find<QLabel>(panel, QStringLiteral("Building")) != nullptr; }));
    EXPECT_EQ(find<PaneButton>(panel, QStringLiteral("Show recent")) != nullptr, true);
    test::screenshot(panel, QStringLiteral("build-panel-running"));
    // Every row's buttons wait while the build runs.
    EXPECT_FALSE(button(*panel.rows().back(), QStringLiteral("Build & Run"))->isEnabled());

    click(find<PaneButton>(panel, QStringLiteral("Cancel")));
    ASSERT_TRUE(test::settleUntil([&] { return !rig.builds->phase(); }, 20'000));
    EXPECT_EQ(rig.builds->result(), "Cancelled");
    ASSERT_TRUE(
        test::settleUntil([&] { return find<QLabel>(panel, QStringLiteral("Cancelled")) != nullptr; }));
    EXPECT_TRUE(test::settleUntil([&] { return find<QLabel>(panel, QStringLiteral("Recent")) != nullptr; }));

    // Without a live device the rows say why nothing can run.
    platform.reset();
    panel.refresh();
    EXPECT_EQ(panel.noticeText(), "Connect a device to build and run on it.");
}

} // namespace
} // namespace obrisk
