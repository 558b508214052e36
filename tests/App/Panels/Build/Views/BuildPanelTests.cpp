// The Build panel as a person uses it: adds a folder of seven Gradle projects, sees the six most
// recent and then all seven, builds one onto the shown Android device and cancels it. The panel is
// photographed at both moments (build/<preset>/screenshots).

#include "App/Kit/ElidedLabel.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Kit/WrappedLines.h"
#include "App/Panels/Build/Views/BuildInsightsView.h"
#include "App/Panels/Build/Views/BuildPanel.h"
#include "App/Panels/Build/Views/BuildProjectRow.h"
#include "App/Panes/Views/PaneFields.h"

#include "BuildModelRig.h"
#include "QtTestApp.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QVBoxLayout>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <tuple>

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
    ~BuildPanelTest() override { test::settleLayouts(); }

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
    EXPECT_GE(panel.switchButton()->mapTo(&panel, QPoint()).x(), 14) << "the switch stands in from the edge";
    EXPECT_EQ(panel.noticeText(), "");
    // The switch cross-fades the panel: its last drawing fades out over the new one, and goes.
    MotionValue::setInstant(false);
    // (Found by type: the picture has no meta-object of its own for findChildren to tell it by.)
    auto fading = [&] {
        const auto widgets = panel.findChildren<QWidget*>();
        return std::any_of(widgets.begin(), widgets.end(), [](QWidget* widget) {
            return dynamic_cast<FadingPicture*>(widget) != nullptr && widget->isVisible();
        });
    };
    click(panel.switchButton());
    bool faded = false;
    ASSERT_TRUE(test::settleUntil([&] {
        faded = faded || fading();
        return panel.rows().size() == 7 && faded;
    }));
    EXPECT_EQ(panel.switchButton()->text(), "Show recent");
    EXPECT_TRUE(test::settleUntil([&] { return !fading(); }));
    MotionValue::setInstant(true);
    test::screenshot(panel, QStringLiteral("build-panel-seven-projects"));

    // Build & Run on the first row; the wrapper holds, so the phase line shows with Cancel.
    rig.runner->holdOn = "gradle";
    click(button(*panel.rows().front(), QStringLiteral("Build & Run")));
    ASSERT_TRUE(
        test::settleUntil([&] { return rig.builds->progress().phase() == BuildPhase::building; }, 20'000))
        << rig.builds->error().value_or("");
    ASSERT_TRUE(
        test::settleUntil([&] { return find<QLabel>(panel, QStringLiteral("Building")) != nullptr; }));
    EXPECT_EQ(find<PaneButton>(panel, QStringLiteral("Show recent")) != nullptr, true);
    test::screenshot(panel, QStringLiteral("build-panel-running"));
    // Every row's buttons wait while the build runs.
    EXPECT_FALSE(button(*panel.rows().back(), QStringLiteral("Build & Run"))->isEnabled());

    click(find<PaneButton>(panel, QStringLiteral("Cancel")));
    ASSERT_TRUE(test::settleUntil([&] { return !rig.builds->progress().phase(); }, 20'000));
    EXPECT_EQ(rig.builds->result(), "Cancelled");
    ASSERT_TRUE(
        test::settleUntil([&] { return find<QLabel>(panel, QStringLiteral("Cancelled")) != nullptr; }));
    EXPECT_TRUE(test::settleUntil([&] { return find<QLabel>(panel, QStringLiteral("Recent")) != nullptr; }));
    // A build that runs to its end leaves its output, which sits inside its box with room on every
    // side, not against its edges.
    rig.runner->holdOn.clear();
    std::string command = "/usr/bin/clang";
    for (int i = 0; i < 60; ++i) {
        command += " -I/src/app/include/module" + std::to_string(i);
    }
    rig.runner->alsoSays = {command, "BUILD SUCCESSFUL in 4s"};
    click(button(*panel.rows().front(), QStringLiteral("Build & Run")));
    ASSERT_TRUE(test::settleUntil(
        [&] { return panel.logView() != nullptr && !rig.builds->progress().phase(); }, 20'000))
        << rig.builds->error().value_or("");
    QPlainTextEdit* log = panel.logView();
    const QPoint firstLine =
        log->viewport()->mapTo(log, log->cursorRect(QTextCursor(log->document())).topLeft());
    EXPECT_GE(firstLine.x(), 14) << "from the box's left edge";
    EXPECT_GE(firstLine.y(), 6) << "from the box's top edge";
    EXPECT_LE(log->viewport()->geometry().right(), log->width() - 1 - 14) << "from the box's right edge";
    EXPECT_EQ(log->font().pixelSize(), 9);
    // The compiler's long command takes two lines, cut with an ellipsis; the line after it is whole.
    ASSERT_TRUE(test::settleUntil([&] {
        return panel.logView() && panel.logView()->toPlainText().contains(QStringLiteral("BUILD SUCCESSFUL"));
    }));
    log = panel.logView();
    const QTextBlock cut = log->document()->findBlockByNumber(log->document()->blockCount() - 2);
    EXPECT_TRUE(cut.text().startsWith(QStringLiteral("/usr/bin/clang -I/src/app/include/module0")));
    EXPECT_TRUE(cut.text().endsWith(QStringLiteral("…"))) << cut.text().toStdString();
    EXPECT_EQ(cut.layout()->lineCount(), 2);
    test::screenshot(panel, QStringLiteral("build-panel-output"));

    // Without a live device the rows say why nothing can run.
    platform.reset();
    panel.refresh();
    EXPECT_EQ(panel.noticeText(), "Connect a device to build and run on it.");
}

// A row that became the open one brings its fill and its detail in: the detail grows from 0.98 as it
// fades in, and only fades under reduced motion. The hover fill comes and goes too.
TEST_F(BuildPanelTest, AnOpenedRowBringsItsFillAndDetailInAndOnlyFadesUnderReducedMotion) {
    rig.wait([&] { return rig.builds->activate(rig.shop, rig.emulator); });
    auto start = [](std::function<boost::asio::awaitable<void>()>) {};
    MotionValue::setInstant(false);
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "springs");
        ReducedMotion::force(reduced);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* row = new BuildProjectRow(rig.shop, rig.builds, rig.emulator, "android:emulator-5554", start);
        layout->addWidget(row);
        window.resize(380, 200);
        window.show();
        ASSERT_TRUE(row->isActive());
        row->animateFrom({.active = false});
        EXPECT_LT(row->activeFill(), 0.5);
        EXPECT_LT(row->detailShown(), 0.5);
        EXPECT_EQ(row->detailLook().scale < 0.99, !reduced) << row->detailLook().scale;
        EXPECT_TRUE(
            test::settleUntil([&] { return row->activeFill() == 1 && row->detailShown() == 1; }, 5'000));
        EXPECT_EQ(row->detailLook(), StageMotion::Look{});

        BuildProjectRow* other = new BuildProjectRow(
            ScannedProject{
                "/elsewhere/Notes", "Notes", ScannedProject::Kind::gradle, {BuildPlatform::android}},
            rig.builds, rig.emulator, "android:emulator-5554", start);
        layout->addWidget(other);
        other->setHovering(true);
        EXPECT_LT(other->hoverFill(), 1);
        EXPECT_TRUE(test::settleUntil([&] { return other->hoverFill() == 1; }, 5'000));
        other->setHovering(false);
        EXPECT_TRUE(test::settleUntil([&] { return other->hoverFill() == 0; }, 5'000));
    }
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

// The panel restores the person's folders each time it comes on screen, and a panel that leaves
// the screen before its restore began does not restore.
TEST_F(BuildPanelTest, LeavingTheScreenCancelsTheRestoreItStarted) {
    rig.settings.setValue("buildFolder", projects.string());
    BuildPanel panel(
        rig.builds, [&] { return std::optional<ManagedPlatform>(rig.emulator); },
        [] { return std::string("android:emulator-5554"); });
    panel.show();
    panel.hide();
    // A restore the cancel missed would run to its end, rows and all, before the task ends.
    ASSERT_TRUE(test::settleUntil([&] { return !panel.isRestoring(); }));
    test::settleLayouts();
    EXPECT_TRUE(rig.builds->folders().workspace().folders.empty());
    EXPECT_TRUE(rig.settings.value("buildFolder").has_value());

    panel.show();
    ASSERT_TRUE(test::settleUntil([&] { return panel.rows().size() == 6; }, 20'000));
    EXPECT_EQ(rig.builds->folders().workspace().folders, std::vector<std::string>{projects.string()});
    EXPECT_FALSE(rig.settings.value("buildFolder").has_value());
}

// A row on no live device offers nothing and a click opens nothing; on the phone a click opens its
// project (the open row shows the module chooser), Launch waits until a build has taught the app's
// id, and while a build runs every row's buttons wait for it, the open row with a spinner, its phase
// and Cancel.
// The device on show can go live long after the panel was made (a relaunch whose last device was a
// stopped emulator, and then a simulator chosen): the panel offers its builds once it is live, with
// nothing changed in the build tool meanwhile.
TEST_F(BuildPanelTest, TheConnectNoticeGoesOnceTheShownDeviceIsLive) {
    rig.settings.setValue("buildFolder", projects.string());
    std::optional<ManagedPlatform> platform;
    Observable<int> shown{0};
    BuildPanel panel(
        rig.builds, [&] { return platform; }, [] { return std::string("android:emulator-5554"); },
        [&](std::function<void()> changed) {
            std::vector<Subscription> watches;
            watches.push_back(shown.observe([changed](const int&) { changed(); }));
            return watches;
        });
    panel.show();
    ASSERT_TRUE(test::settleUntil([&] { return !panel.rows().empty() && !panel.isRestoring(); }, 20'000));
    EXPECT_EQ(panel.noticeText(), QStringLiteral("Connect a device to build and run on it."));

    platform = rig.emulator;
    shown.set(1);
    ASSERT_TRUE(test::settleUntil([&] { return panel.noticeText().isEmpty(); }))
        << panel.noticeText().toStdString();
    EXPECT_EQ(panel.rows().size(), 6U);
}

TEST_F(BuildPanelTest, ARowOpensItsProjectOnAClickAndSaysWhyItsButtonsWait) {
    int started = 0;
    auto start = [&](std::function<boost::asio::awaitable<void>()> work) {
        ++started;
        boost::asio::co_spawn(rig.main.executor(), work(), boost::asio::detached);
    };
    const QString parent = QString::fromStdString(rig.shop.folder.parent_path().filename().string());
    BuildProjectRow idle(rig.shop, rig.builds, std::nullopt, std::nullopt, start);
    EXPECT_EQ(idle.launchButton(), nullptr);
    EXPECT_EQ(idle.buildButton(), nullptr);
    EXPECT_EQ(idle.subtitle(), QStringLiteral("Gradle · ") + parent) << "never used: the folder it lies in";
    // Too narrow for all of it, the subtitle gives up its middle.
    BuildProjectRow narrow(ScannedProject{"/home/ann/Projects/Mobile Apps From The Old Laptop/Shop",
                                          "Shop",
                                          ScannedProject::Kind::gradle,
                                          {BuildPlatform::android}},
                           rig.builds, std::nullopt, std::nullopt, start);
    narrow.resize(140, 40);
    narrow.show();
    test::settleLayouts();
    const QString cut = narrow.subtitleLabel()->text();
    EXPECT_TRUE(cut.startsWith(QStringLiteral("Gradle"))) << cut.toStdString();
    EXPECT_TRUE(cut.contains(QStringLiteral("…"))) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith(QStringLiteral("Laptop"))) << cut.toStdString();
    narrow.hide();
    QTest::mouseClick(&idle, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(started, 0);

    const std::string device = "android:emulator-5554";
    BuildProjectRow row(rig.shop, rig.builds, rig.emulator, device, start);
    EXPECT_FALSE(row.isActive());
    ASSERT_NE(row.launchButton(), nullptr);
    EXPECT_FALSE(row.launchButton()->isEnabled());
    EXPECT_EQ(row.launchButton()->toolTip(), "Launch: Build once so Obrisk learns the app id.");
    EXPECT_TRUE(row.buildButton()->isEnabled());
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(
        test::settleUntil([&] { return rig.builds->active() == rig.shop && !rig.builds->isDetecting(); }));
    BuildProjectRow opened(rig.shop, rig.builds, rig.emulator, device, start);
    EXPECT_TRUE(opened.isActive());
    bool module = false;
    for (QWidget* chooser : opened.findChildren<QWidget*>()) {
        module = module || chooser->accessibleName() == "Module";
    }
    EXPECT_TRUE(module) << "the open row chooses the module";
    EXPECT_EQ(opened.spinner(), nullptr);

    rig.runner->holdOn = "gradle";
    rig.builds->run(rig.emulator, device);
    ASSERT_TRUE(
        test::settleUntil([&] { return rig.builds->progress().phase() == BuildPhase::building; }, 20'000));
    BuildProjectRow building(rig.shop, rig.builds, rig.emulator, device, start);
    BuildProjectRow other(
        ScannedProject{"/elsewhere/Notes", "Notes", ScannedProject::Kind::gradle, {BuildPlatform::android}},
        rig.builds, rig.emulator, device, start);
    for (ToolButton* button : {other.launchButton(), other.buildButton(), building.buildButton()}) {
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(button->toolTip().endsWith(": Another build or launch is running."))
            << button->toolTip().toStdString();
    }
    EXPECT_NE(building.spinner(), nullptr);
    EXPECT_EQ(other.spinner(), nullptr) << "only the row being built turns";
    ASSERT_NE(building.phaseLabel(), nullptr);
    EXPECT_EQ(building.phaseLabel()->text(), "Building");
    click(building.cancelButton());
    EXPECT_TRUE(test::settleUntil(
        [&] { return rig.builds->result() == "Cancelled" && !rig.builds->progress().phase(); }, 20'000));
}

TEST(BuildInsightsTexts, TellTheLatestAgainstTheUsualFromATenthOnAndTheAgeInShortUnits) {
    const std::vector<std::pair<double, std::optional<QString>>> comparisons{
        {0.0999, std::nullopt},
        {-0.0999, std::nullopt},
        {0.1, QStringLiteral("Latest was 10% slower than usual.")},
        {-0.25, QStringLiteral("Latest was 25% faster than usual.")},
        {0.125, QStringLiteral("Latest was 13% slower than usual.")}, // halves go away from zero
        {-0.125, QStringLiteral("Latest was 13% faster than usual.")},
    };
    for (const auto& [value, text] : comparisons) {
        EXPECT_EQ(BuildInsightsView::comparisonText(value), text) << value;
    }
    const auto now = std::chrono::system_clock::now();
    const std::vector<std::pair<std::chrono::seconds, QString>> ages{
        {std::chrono::seconds(-5), QStringLiteral("0 sec. ago")}, // a clock set back reads as now
        {std::chrono::seconds(59), QStringLiteral("59 sec. ago")},
        {std::chrono::seconds(60), QStringLiteral("1 min. ago")},
        {std::chrono::hours(2) + std::chrono::minutes(59), QStringLiteral("2 hr. ago")},
        {std::chrono::hours(24), QStringLiteral("1 day ago")},
        {std::chrono::hours(24 * 3), QStringLiteral("3 days ago")},
        {std::chrono::hours(24 * 15), QStringLiteral("2 wk. ago")},
    };
    for (const auto& [age, text] : ages) {
        EXPECT_EQ(BuildInsightsView::agoText(std::chrono::floor<std::chrono::seconds>(now - age), now), text)
            << age.count();
    }
}

TEST(BuildProjectRowTexts, TellWhenAProjectWasUsedInNamedFormsAndWholeUnits) {
    const auto now = std::chrono::system_clock::now();
    const auto day = std::chrono::hours(24);
    const std::vector<std::pair<std::chrono::minutes, QString>> ages{
        {std::chrono::minutes(0), QStringLiteral("Used just now")},
        {std::chrono::minutes(1), QStringLiteral("Used 1 minute ago")},
        {std::chrono::hours(2), QStringLiteral("Used 2 hours ago")},
        {day, QStringLiteral("Used yesterday")},
        {day * 3, QStringLiteral("Used 3 days ago")},
        {day * 8, QStringLiteral("Used last week")},
        {day * 20, QStringLiteral("Used 2 weeks ago")},
        {day * 40, QStringLiteral("Used last month")},
        {day * 100, QStringLiteral("Used 3 months ago")},
        {day * 400, QStringLiteral("Used last year")},
        {day * 365 * 3, QStringLiteral("Used 3 years ago")},
    };
    for (const auto& [age, text] : ages) {
        EXPECT_EQ(BuildProjectRow::usedText(now - age, now), text) << age.count();
    }
}

TEST(BuildLogLines, ALongLineTakesTwoLinesAtMostAndEndsInAnEllipsis) {
    test::qtApplication();
    QFont mono(QStringLiteral("monospace"));
    mono.setPixelSize(9);
    const int width = 200;
    // How many lines the log view wraps a text into.
    auto lines = [&](const QString& text) {
        return wrappedLines(text, mono, width, 1000,
                            {.mode = QTextOption::WrapAtWordBoundaryOrAnywhere, .tidy = false})
            .size();
    };
    const QString shortLine = QStringLiteral("> Task :app:compileDebugKotlin");
    EXPECT_EQ(BuildPanel::atMostTwoLines(shortLine, mono, width), shortLine);
    QString compiler = QStringLiteral("/usr/bin/clang");
    for (int i = 0; i < 60; ++i) {
        compiler += QStringLiteral(" -I/src/app/include/module%1").arg(i);
    }
    ASSERT_GT(lines(compiler), 2u);
    const QString shown = BuildPanel::atMostTwoLines(compiler, mono, width);
    EXPECT_EQ(lines(shown), 2u) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    EXPECT_TRUE(compiler.startsWith(shown.left(shown.size() - 1)));
    QString two = compiler;
    while (lines(two) > 2u) {
        two.chop(1);
    }
    EXPECT_EQ(BuildPanel::atMostTwoLines(two, mono, width), two) << "two lines are kept whole";
}

// The timings of the chosen project and module: three builds counted (the latest half again as long
// as the median), two failures left out, a cancelled run neither; the six newest runs listed, one of
// a project built without a selection under the project's name.
TEST_F(BuildPanelTest, TheTimingsTellTheChosenBuildsTimesAndListTheNewestRuns) {
    QWidget holder; // a view of its own would count as hidden until shown
    BuildInsightsView none(*rig.builds, &holder);
    EXPECT_TRUE(none.isHidden()) << "an empty history shows nothing, not even its heading";
    EXPECT_TRUE(none.rows().empty());

    rig.wait([&] { return rig.builds->activate(rig.shop, rig.emulator); });
    ASSERT_NE(rig.builds->project(), nullptr) << rig.builds->error().value_or("");
    const std::string name = BuildToolModel::projectName(*rig.builds->project());
    const auto start =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::hours(3);
    using Outcome = BuildRecord::Outcome;
    const std::vector<std::tuple<std::string, std::string, double, Outcome>> runs{
        {name, ":app", 10, Outcome::succeeded}, {name, ":app", 99, Outcome::failed},
        {name, ":app", 20, Outcome::succeeded}, {name, ":app", 5, Outcome::cancelled},
        {name, ":app", 98, Outcome::failed},    {"Notes", "", 7, Outcome::failed},
        {name, ":app", 30, Outcome::succeeded},
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& [project, selection, seconds, outcome] = runs[i];
        BuildRecord record{UUID::random(),
                           project,
                           selection,
                           "gradle",
                           "android:emulator-5554",
                           start + std::chrono::minutes(i),
                           seconds,
                           seconds + 4,
                           outcome};
        rig.wait([&] { return rig.builds->records().add(record); });
    }

    BuildInsightsView view(*rig.builds, &holder);
    view.resize(360, 320);
    EXPECT_FALSE(view.isHidden());
    EXPECT_EQ(view.heading(), ":app, 3 builds");
    EXPECT_EQ(view.comparison(), "Latest was 50% slower than usual.");
    EXPECT_EQ(view.failures(), "2 failed, not counted in these times.");
    ASSERT_EQ(view.rows().size(), 6u) << "the six newest runs";
    auto texts = [](QWidget* row) {
        QStringList texts;
        for (QLabel* label : row->findChildren<QLabel*>()) {
            texts << label->text();
        }
        return texts;
    };
    EXPECT_EQ(texts(view.rows()[0]), (QStringList{":app", "2 hr. ago", "30.0s"}));
    EXPECT_EQ(texts(view.rows()[1]).front(), "Notes") << "a run without a selection shows its project";
    EXPECT_TRUE(
        view.rows()[0]->toolTip().startsWith(QString::fromStdString(name + " on android:emulator-5554, ")))
        << view.rows()[0]->toolTip().toStdString();
    test::screenshot(view, QStringLiteral("build-insights"));
}

// "Add Folder…" asks in the person's home, not in whatever folder the app was started from, and
// takes several folders at once.
TEST_F(BuildPanelTest, AddFolderAsksInTheHomeFolderAndTakesSeveralFolders) {
    const fs::path before = fs::current_path();
    fs::current_path(projects);
    QtBuildFolderPicker picker;
    std::optional<std::vector<fs::path>> chosen;
    auto ask = [&]() -> boost::asio::awaitable<void> {
        chosen = co_await picker.chooseFolders("Add", "Choose folders with your projects");
    };
    boost::asio::co_spawn(rig.main.executor(), ask(), boost::asio::detached);
    auto dialog = [] {
        return static_cast<QFileDialog*>(test::shownWindowOf(QFileDialog::staticMetaObject));
    };
    test::settleUntil([&] { return dialog() != nullptr; }, 20'000);
    QFileDialog* shown = dialog();
    fs::current_path(before);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->directory().absolutePath().toStdString(), QDir::homePath().toStdString());
    shown->reject();
    ASSERT_TRUE(test::settleUntil([&] { return chosen.has_value(); }, 20'000));
    EXPECT_TRUE(chosen->empty());

    // Two folders chosen together in the dialog's list, as a person does with Ctrl and a click.
    fs::create_directories(projects / "Alpha");
    fs::create_directories(projects / "Beta");
    chosen.reset();
    boost::asio::co_spawn(rig.main.executor(), ask(), boost::asio::detached);
    test::settleUntil([&] { return dialog() != nullptr; }, 20'000);
    shown = dialog();
    ASSERT_NE(shown, nullptr);
    // The dialog lists the folder once its model has read it and sorted it; the view that shows
    // it (the list or the detail view, whichever the dialog last used) is where a person clicks.
    auto* files = shown->findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    bool loaded = false;
    const QString folder = QString::fromStdString(projects.string());
    QObject::connect(files, &QFileSystemModel::directoryLoaded, shown,
                     [&loaded, folder](const QString& path) { loaded = loaded || path == folder; });
    shown->setDirectory(folder);
    ASSERT_TRUE(test::settleUntil([&] { return loaded; }, 20'000));
    test::settle();
    QAbstractItemView* list = nullptr;
    for (const char* name : {"listView", "treeView"}) {
        auto* view = shown->findChild<QAbstractItemView*>(QString::fromLatin1(name));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection) << name;
        if (view->isVisible()) {
            list = view;
        }
    }
    ASSERT_NE(list, nullptr);
    auto named = [&](const QString& name) {
        return list->model()->index(files->index(folder + QLatin1Char('/') + name).row(), 0,
                                    list->rootIndex());
    };
    list->doItemsLayout();
    for (const QModelIndex& at : {named(QStringLiteral("Alpha")), named(QStringLiteral("Beta"))}) {
        ASSERT_TRUE(at.isValid());
        list->scrollTo(at);
    }
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(named(QStringLiteral("Alpha"))).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualRect(named(QStringLiteral("Beta"))).center());
    QStringList picked;
    for (const QModelIndex& row : list->selectionModel()->selectedRows()) {
        picked << row.data().toString();
    }
    picked.sort();
    ASSERT_EQ(picked, (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    QPushButton* add = nullptr;
    for (QPushButton* button : shown->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Add")) {
            add = button;
        }
    }
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(add->isEnabled());
    add->click();
    ASSERT_TRUE(test::settleUntil([&] { return chosen.has_value(); }, 20'000));
    std::vector<fs::path> got = *chosen;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<fs::path>{projects / "Alpha", projects / "Beta"}));
}

} // namespace
} // namespace obrisk
