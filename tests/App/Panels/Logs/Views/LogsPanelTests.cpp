#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Logs/LogLineText.h"
#include "App/Panels/Logs/LogsTool.h"
#include "App/Panels/Logs/Views/LogTable.h"
#include "App/Panels/Logs/Views/LogsPanel.h"
#include "App/Panels/Logs/Views/MutedList.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSegments.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/Settings.h"

#include <gtest/gtest.h>

#include "LogLines.h"
#include "QtTestApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <mutex>
#include <regex>

namespace obrisk {
namespace {

using logtest::line;

// A device whose log is what the test wrote so far: a fetch answers the newest lines at or after
// its start, as the devices do.
struct WrittenLog final : LogsSource {
    std::vector<ControlLogLine> written;
    int fetches = 0;
    std::shared_ptr<DeviceController> controller; // none: the front app is never asked
    mutable Observable<std::optional<std::string>> live{std::string("SIM-1#0")};

    std::optional<std::string> selectedID() const override { return "SIM-1"; }
    std::optional<std::string> liveKey() const override { return live.get(); }
    Subscription observeLiveKey(std::function<void()> changed) const override {
        return live.observe([changed = std::move(changed)](const auto&) { changed(); });
    }
    bool isStageVisible() const override { return true; }
    std::optional<std::string> unsupportedReason() const override { return std::nullopt; }
    std::shared_ptr<DeviceController> selectedController() const override { return controller; }
    boost::asio::awaitable<std::vector<ControlLogLine>>
    fetch(std::optional<Date> since, std::optional<std::string>, std::int64_t limit) override {
        ++fetches;
        std::vector<ControlLogLine> found;
        for (const ControlLogLine& each : written) {
            if (!since || each.atMilliseconds >=
                              std::chrono::duration_cast<std::chrono::milliseconds>(since->time_since_epoch())
                                  .count()) {
                found.push_back(each);
            }
        }
        if (static_cast<std::int64_t>(found.size()) > limit) {
            found.erase(found.begin(), found.end() - limit);
        }
        co_return found;
    }
};

// A tool on a clock that only the test moves: each poll comes when the test lets a tick pass, so a
// test can tell a stopped run from one that has not polled yet.
struct TickedTool {
    TickedTool(MainExecutor& main, Settings& settings, std::shared_ptr<LogsSource> source)
        : tool(std::make_shared<LogsTool>(main, settings, clock)) {
        tool->bind(std::move(source));
    }

    // Lets a tick pass each time the run waits for one, until `done` holds.
    bool tickUntil(const std::function<bool()>& done) {
        return test::settleUntil([&] {
            if (!done() && clock.sleeperCount() > 0) {
                clock.advance(LogsTool::tick);
            }
            return done();
        });
    }
    // Waits until the run no longer waits for a tick, and what its end posted has run.
    bool stopped() {
        const bool ended = test::settleUntil([&] { return clock.sleeperCount() == 0; });
        test::settleLayouts();
        return ended;
    }

    VirtualClock clock;
    std::shared_ptr<LogsTool> tool;
};

class LogsPanelTest : public ::testing::Test {
protected:
    LogsPanelTest() {
        test::qtApplication();
        tool->bind(source);
    }
    ~LogsPanelTest() override { test::settleLayouts(); }

    static QtMainExecutor& mainExecutor() {
        static QtMainExecutor executor;
        return executor;
    }

    MemorySettings settings;
    std::shared_ptr<WrittenLog> source = std::make_shared<WrittenLog>();
    std::shared_ptr<LogsTool> tool = std::make_shared<LogsTool>(mainExecutor(), settings);

    template <class T>
    static T* child(QWidget& panel, const char* name) {
        T* found = panel.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Picks a scope as a person does: the drop-down, then the arrow keys to the wanted entry.
    // The panel's run first selects the device, which starts in the front-app scope, so the choice
    // waits for that (on a busy machine it can come well after the panel shows).
    void chooseScope(QComboBox* scopes, const QString& text, const LogsTool* of = nullptr) {
        ASSERT_TRUE(test::settleUntil([&] { return (of ? of : tool.get())->deviceID().has_value(); }));
        test::settleLayouts();
        scopes->setFocus();
        while (scopes->currentText() != text && scopes->currentIndex() < scopes->count() - 1) {
            QTest::keyClick(scopes, Qt::Key_Down);
        }
        ASSERT_EQ(scopes->currentText(), text);
    }
};

// The tool tells of the lines shown before the lines held have their new value (and the other way
// round): the line the panel draws in between still reads both of one moment, never more shown than
// held.
TEST_F(LogsPanelTest, TheCountsReadAsOfOneMomentWhileEachChanges) {
    source->written = {line(1000, "one"), line(1001, "two"), line(1002, "three"), line(1003, "four")};
    LogsPanel panel(*tool, {});
    panel.resize(360, 480);
    panel.show();
    chooseScope(child<QComboBox>(panel, "logsScope"), "All apps");
    ASSERT_TRUE(test::settleUntil([&] { return panel.table()->rows().rowCount() == 4; }));
    std::vector<std::string> drawn;
    auto record = [&](const std::int64_t&) { drawn.push_back(panel.statusText().toStdString()); };
    Subscription shown = tool->count.observe(record);
    Subscription held = tool->buffered.observe(record);
    source->written.push_back(line(1004, "five"));
    ASSERT_TRUE(test::settleUntil([&] { return panel.table()->rows().rowCount() == 5; }));
    ASSERT_FALSE(drawn.empty());
    for (const std::string& status : drawn) {
        EXPECT_TRUE(status.starts_with("Showing 5 of 5")) << status;
    }
}

TEST_F(LogsPanelTest, ShowsTheDevicesLinesAndUpdatesOnlyWhatChanged) {
    source->written = {line(1000, "tile 1 loaded"), line(1001, "boot done", std::nullopt),
                       line(1002, "disk full", "Maps", ControlLogLevel::error)};
    LogsPanel panel(*tool, {});
    panel.resize(360, 480);
    panel.show();
    EXPECT_EQ(panel.stateText(), "Waiting for lines\nLog lines from the device appear here as they arrive.");

    chooseScope(child<QComboBox>(panel, "logsScope"), "All apps");
    LogListModel& rows = panel.table()->rows();
    ASSERT_TRUE(test::settleUntil([&] { return rows.rowCount() == 3; }));
    EXPECT_EQ(panel.stateText(), "");
    EXPECT_TRUE(panel.statusText().startsWith("Showing 3 of 3")) << panel.statusText().toStdString();

    // A repeat of the last row redraws that row alone; a new line is inserted at the end.
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy redrawn(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
    source->written.push_back(line(1003, "disk full", "Maps", ControlLogLevel::error));
    ASSERT_TRUE(test::settleUntil([&] { return redrawn.count() == 1; }));
    source->written.push_back(line(1004, "tile 2 loaded"));
    ASSERT_TRUE(test::settleUntil([&] { return inserted.count() == 1; }));
    // A poll that finds nothing new leaves the rows as they are.
    const int fetched = source->fetches;
    ASSERT_TRUE(test::settleUntil([&] { return source->fetches > fetched; }));
    test::settleLayouts();
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(rows.rowCount(), 4);
    EXPECT_EQ(tool->buffer().shown().rows[2].count, 2);

    test::screenshot(panel, "logs-panel");
}

// The app has a panel in each window; the one on screen shows the rows, also when the other was
// made after it.
TEST_F(LogsPanelTest, ThePanelOnScreenShowsTheRowsWhicheverWasMadeLast) {
    source->written = {line(1000, "tile 1 loaded"), line(1001, "boot done", std::nullopt)};
    LogsPanel shown(*tool, {});
    shown.show();
    chooseScope(child<QComboBox>(shown, "logsScope"), "All apps");
    ASSERT_TRUE(test::settleUntil([&] { return tool->rowCount.get() == 2; }));
    LogsPanel other(*tool, {});
    source->written.push_back(line(1002, "disk full"));
    ASSERT_TRUE(test::settleUntil([&] { return shown.table()->rows().rowCount() == 3; }));

    // The other window comes forward: its table catches up with everything at once.
    shown.hide();
    other.show();
    EXPECT_EQ(other.table()->rows().rowCount(), 3);
    source->written.push_back(line(1003, "tile 2 loaded"));
    EXPECT_TRUE(test::settleUntil([&] { return other.table()->rows().rowCount() == 4; }));
}

TEST_F(LogsPanelTest, FilterFieldLevelsAndCopyReachTheRows) {
    source->written = {line(1000, "tile 1 loaded"),
                       line(1001, "request timed out", "Net", ControlLogLevel::warning),
                       line(1002, "disk full", "Maps", ControlLogLevel::error)};
    LogsPanel panel(*tool, {});
    panel.resize(360, 480);
    panel.show();
    chooseScope(child<QComboBox>(panel, "logsScope"), "All apps");
    LogListModel& rows = panel.table()->rows();
    ASSERT_TRUE(test::settleUntil([&] { return rows.rowCount() == 3; }));

    QWidget* search = child<PaneField>(panel, "logsSearch")->editor();
    QTest::keyClicks(search, "timed");
    ASSERT_TRUE(test::settleUntil([&] { return rows.rowCount() == 1; }));
    EXPECT_EQ(tool->buffer().shown().rows[0].line.message, "request timed out");
    QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(search, Qt::Key_Backspace);
    ASSERT_TRUE(test::settleUntil([&] { return rows.rowCount() == 3; }));

    QAbstractButton* errors = nullptr;
    for (QAbstractButton* button : panel.findChildren<QAbstractButton*>()) {
        if (button->text() == "Error") {
            errors = button;
        }
    }
    ASSERT_NE(errors, nullptr);
    QTest::mouseClick(errors, Qt::LeftButton);
    ASSERT_TRUE(test::settleUntil([&] { return rows.rowCount() == 1; }));
    EXPECT_EQ(panel.stateText(), "");

    // Everything hidden: the empty state offers to show everything again.
    QTest::keyClicks(search, "nothing like this");
    ASSERT_TRUE(test::settleUntil([&] { return rows.rowCount() == 0; }));
    EXPECT_TRUE(panel.stateText().startsWith("No lines match\n3 are held"))
        << panel.stateText().toStdString();
    test::screenshot(panel, "logs-panel-no-match");
    QTest::mouseClick(child<QAbstractButton>(panel, "logsShowEverything"), Qt::LeftButton);
    ASSERT_TRUE(test::settleUntil([&] { return rows.rowCount() == 3; }));
    EXPECT_EQ(child<PaneField>(panel, "logsSearch")->text(), "");

    panel.table()->setCurrentIndex(rows.index(2));
    QTest::keySequence(panel.table(), QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "disk full");
}

// A click copies a line; the table is as tall as its rows up to 460 points; it keeps following the
// newest line while the person stays within 40 points of the end, and "Latest" brings it back there.
TEST_F(LogsPanelTest, AClickCopiesALineAndTheTableFollowsUntilThePersonScrollsAway) {
    // Words, not numbers: lines that differ only in a number collapse into one row.
    auto word = [](int i) { return std::string{"line "} + char('a' + i % 26) + char('a' + i / 26); };
    for (int i = 0; i < 3; ++i) {
        source->written.push_back(line(1000 + i, word(i)));
    }
    LogsPanel panel(*tool, {});
    panel.resize(360, 900);
    panel.show();
    chooseScope(child<QComboBox>(panel, "logsScope"), "All apps");
    LogTable* table = panel.table();
    ASSERT_TRUE(test::settleUntil([&] { return table->height() == 3 * 28; })) << table->height();

    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->rows().index(1)).center());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "line ba");

    for (int i = 3; i < 60; ++i) {
        source->written.push_back(line(1000 + i, word(i)));
    }
    ASSERT_TRUE(test::settleUntil([&] { return table->rows().rowCount() == 60 && table->height() == 460; }))
        << table->height();
    QScrollBar* bar = table->verticalScrollBar();
    ASSERT_TRUE(test::settleUntil([&] { return bar->value() == bar->maximum(); }));
    QAbstractButton* latest = child<QAbstractButton>(panel, "logsLatest");
    bar->setValue(bar->maximum() - 30);
    EXPECT_TRUE(tool->following.get()) << "within 40 points of the end";
    bar->setValue(bar->maximum() - 60);
    EXPECT_FALSE(tool->following.get());
    ASSERT_TRUE(test::settleUntil([&] { return latest->isVisible(); }));
    EXPECT_LE(latest->geometry().bottom(), table->height() - 8) << "over the table's foot";
    test::screenshot(panel, "logs-panel-latest");
    latest->click();
    EXPECT_TRUE(tool->following.get());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(test::settleUntil([&] { return !latest->isVisible(); }));
}

// A re-filter fades the rows in from 0.6 on a stiff spring (from 0.5 in 0.12 s with less motion); a
// second one while the fade plays does not start it again.
TEST_F(LogsPanelTest, ARefilterFadesTheRowsInOnce) {
    MotionValue::setInstant(false);
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "spring");
        ReducedMotion::force(reduced);
        LogsPanel panel(*tool, {});
        panel.show();
        double now = 0;
        panel.table()->settleMotion().setClock([&now] { return now; });
        tool->clear();
        EXPECT_EQ(panel.table()->shownOpacity(), reduced ? 0.5 : 0.6);
        now = 0.06;
        panel.table()->settleMotion().step();
        const double partWay = panel.table()->shownOpacity();
        EXPECT_GT(partWay, reduced ? 0.5 : 0.6);
        EXPECT_LT(partWay, 1);
        if (reduced) {
            EXPECT_NEAR(partWay, 0.75, 1e-9);
        }
        tool->clear();
        EXPECT_EQ(panel.table()->shownOpacity(), partWay) << "a playing fade is not restarted";
        now = 2;
        panel.table()->settleMotion().step();
        EXPECT_EQ(panel.table()->shownOpacity(), 1.0);
        EXPECT_EQ(panel.table()->viewport()->graphicsEffect(), nullptr);
    }
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

// A device that cannot name its front app (the base controller refuses, as an iPhone's does) keeps
// "Front app" as the value it starts with, and loses it from the choices once another is chosen.
TEST_F(LogsPanelTest, FrontAppIsOfferedOnlyWhileTheDeviceCanNameIt) {
    struct NoFrontApp final : DeviceController {
        ControlDeviceKind kind() const override { return ControlDeviceKind::iPhone; }
    };
    source->controller = std::make_shared<NoFrontApp>();
    LogsPanel panel(*tool, {});
    panel.show();
    auto* scopes = child<QComboBox>(panel, "logsScope");
    ASSERT_TRUE(test::settleUntil([&] { return !tool->foreground.get().offered; }));
    test::settleLayouts();
    EXPECT_EQ(scopes->currentText(), "Front app");
    chooseScope(scopes, "All apps");
    test::settleLayouts();
    EXPECT_EQ(scopes->findText("Front app"), -1);
    EXPECT_EQ(scopes->itemText(0), "All apps");
}

// The filter text's hint shows under the status; a device without logs disables the head and
// Clear says why.
TEST_F(LogsPanelTest, TheHintShowsAndADeviceWithoutLogsDisablesTheHead) {
    LogsPanel panel(*tool, {});
    panel.show();
    QWidget* search = child<PaneField>(panel, "logsSearch")->editor();
    QTest::keyClicks(search, "level:loud");
    auto* hint = child<QLabel>(panel, "logsHint");
    ASSERT_TRUE(test::settleUntil([&] { return hint->isVisible(); }));
    EXPECT_EQ(hint->text(), "Levels are debug, info, warn, error, fault.");

    LogsPanel refused(*tool,
                      [] { return std::optional<std::string>("This device doesn't offer control yet."); });
    refused.show();
    tool->message.set("This device doesn't offer control yet.");
    test::settleLayouts();
    auto* clear = child<ToolButton>(refused, "logsClear");
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_EQ(clear->state().disabledReason, "This device doesn't offer control yet.");
    EXPECT_FALSE(child<PaneField>(refused, "logsSearch")->isEnabled());
}

// "N muted" opens the list of mutes: sources by name, then kinds of line by their sample, each with
// its undo; "Unmute All" from two mutes on; once the last goes the list says so and the button goes.
TEST_F(LogsPanelTest, TheMutedListUndoesEachMuteAndSaysWhenNothingIsMuted) {
    LogsPanel panel(*tool, {});
    panel.show();
    ASSERT_TRUE(test::settleUntil([&] { return tool->deviceID().has_value(); }));
    tool->mute(std::string("Maps"));
    tool->mute(std::string("Chatter"));
    LogRow row;
    row.line = line(1000, "request 12 timed out", "Net");
    tool->mute(row);
    auto* muted = child<QAbstractButton>(panel, "logsMuted");
    ASSERT_TRUE(test::settleUntil([&] { return muted->isVisible() && muted->text() == "3 muted"; }));
    EXPECT_TRUE(muted->isVisible());
    EXPECT_EQ(muted->text(), "3 muted");
    muted->click();
    MutedList* list = panel.mutedList();
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->titles(), (std::vector<QString>{"Chatter", "Maps", "Net: request 12 timed out"}));
    EXPECT_NE(list->unmuteAllButton(), nullptr);
    test::screenshot(*list, "logs-muted-list");
    QAbstractButton* undo = list->undoButton("Maps");
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->accessibleName(), "Unmute Maps");
    undo->click();
    ASSERT_TRUE(test::settleUntil([&] { return list->titles().size() == 2; }));
    EXPECT_FALSE(tool->mutes.get().processes.contains("Maps"));
    EXPECT_EQ(list->titles(), (std::vector<QString>{"Chatter", "Net: request 12 timed out"}));
    EXPECT_EQ(settings.string("logs.mutes.SIM-1").value_or("").find("Maps"), std::string::npos) << "stored";

    list->undoButton("Chatter")->click();
    ASSERT_TRUE(test::settleUntil([&] { return list->titles().size() == 1; }));
    EXPECT_EQ(list->unmuteAllButton(), nullptr) << "one mute left";
    list->undoButton("Net: request 12 timed out")->click();
    ASSERT_TRUE(test::settleUntil([&] { return list->titles().empty(); }));
    EXPECT_TRUE(list->titles().empty());
    EXPECT_TRUE(list->saysNothingMuted());
    EXPECT_TRUE(test::settleUntil([&] { return !muted->isVisible(); }));
}

TEST_F(LogsPanelTest, PollingStopsWhileThePanelIsHidden) {
    TickedTool ticked(mainExecutor(), settings, source);
    LogsPanel panel(*ticked.tool, {});
    panel.show();
    chooseScope(child<QComboBox>(panel, "logsScope"), "All apps", ticked.tool.get());
    ASSERT_TRUE(ticked.tickUntil([&] { return source->fetches >= 2; }));
    panel.hide();
    ASSERT_TRUE(ticked.stopped()) << "the run still waits for its next poll";
    const int before = source->fetches;
    ticked.clock.advance(4 * LogsTool::tick);
    test::settleLayouts();
    EXPECT_EQ(source->fetches, before);
    panel.show();
    EXPECT_TRUE(ticked.tickUntil([&] { return source->fetches > before; }));
}

TEST_F(LogsPanelTest, PollingRunsOnlyWhileItsPaneIsEngaged) {
    bool engaged = false;
    Observable<std::uint64_t> paneChanges{0};
    PaneEngagement engagement{
        .isEngaged = [&engaged] { return engaged; },
        .watch =
            [&paneChanges](std::function<void()> changed) {
                return paneChanges.observe([changed = std::move(changed)](std::uint64_t) { changed(); });
            },
    };
    TickedTool ticked(mainExecutor(), settings, source);
    LogsPanel panel(*ticked.tool, {}, engagement);
    panel.show();
    test::settleLayouts();
    ticked.clock.advance(4 * LogsTool::tick);
    test::settleLayouts();
    EXPECT_FALSE(ticked.tool->deviceID().has_value()) << "shown in a pane that is not the engaged one";
    EXPECT_EQ(source->fetches, 0);

    engaged = true;
    paneChanges.set(1);
    chooseScope(child<QComboBox>(panel, "logsScope"), "All apps", ticked.tool.get());
    ASSERT_TRUE(ticked.tickUntil([&] { return source->fetches >= 2; }));
    engaged = false;
    paneChanges.set(2);
    ASSERT_TRUE(ticked.stopped()) << "the run still waits for its next poll";
    const int before = source->fetches;
    ticked.clock.advance(4 * LogsTool::tick);
    test::settleLayouts();
    EXPECT_EQ(source->fetches, before);
}

// The run belongs to the live key: the shown device's picture started anew (or another device) ends
// it and starts one that asks for the front app at once, as every run begins.
TEST_F(LogsPanelTest, ANewLiveKeyStartsANewRun) {
    struct CountingFront final : DeviceController {
        int asked = 0;
        ControlDeviceKind kind() const override { return ControlDeviceKind::simulator; }
        boost::asio::awaitable<std::optional<std::string>> foregroundApp(std::stop_token) override {
            ++asked;
            co_return std::string("com.vendor.maps");
        }
    };
    auto front = std::make_shared<CountingFront>();
    source->controller = front;
    TickedTool ticked(mainExecutor(), settings, source);
    LogsPanel panel(*ticked.tool, {});
    panel.show();
    ASSERT_TRUE(test::settleUntil([&] { return front->asked == 1 && ticked.clock.sleeperCount() > 0; }));
    ticked.clock.advance(LogsTool::tick);
    test::settleLayouts();
    EXPECT_EQ(front->asked, 1) << "the front app is asked every fourth tick";

    source->live.set(std::string("SIM-1#1"));
    EXPECT_TRUE(test::settleUntil([&] { return front->asked == 2; })) << "a new run asks first";
}

// In the compact window's card (290 px wide) the filter rows fit the card and each level reads in
// full ("Warn", never "Wa…"); the scope menu then sits under the levels.
TEST_F(LogsPanelTest, TheFilterRowsFitTheCompactCardAndEveryLevelReadsInFull) {
    QWidget card;
    auto* column = new QVBoxLayout(&card);
    column->setContentsMargins(0, 0, 0, 0);
    auto* panel = new LogsPanel(*tool, {}, {}, &card);
    column->addWidget(panel);
    card.resize(290, 420);
    card.show();
    test::settleLayouts();
    EXPECT_EQ(card.width(), 290) << "the panel is wider than the card";
    auto* levels = child<PaneSegments>(*panel, "logsLevels");
    auto* scope = child<QComboBox>(*panel, "logsScope");
    for (QWidget* control :
         std::initializer_list<QWidget*>{levels, scope, child<QAbstractButton>(*panel, "logsClear")}) {
        EXPECT_LE(control->mapTo(&card, QPoint(control->width(), 0)).x(), card.width())
            << control->objectName().toStdString() << " sticks out past the card";
    }
    const QFontMetrics metrics(ShellStyle::font(11, QFont::Medium));
    for (std::size_t index = 0; index < levels->optionCount(); ++index) {
        QAbstractButton* option = levels->optionButton(index);
        EXPECT_GE(option->width() - 4, metrics.horizontalAdvance(option->accessibleName()))
            << option->accessibleName().toStdString() << " is cut";
    }
    test::screenshot(card, "logs-panel-compact-card");

    // A wide pane keeps the scope beside the levels.
    card.resize(480, 420);
    test::settleLayouts();
    EXPECT_EQ(scope->mapTo(&card, QPoint()).y(),
              levels->mapTo(&card, QPoint()).y() + (levels->height() - scope->height()) / 2);
}

TEST(LogLineText, HeaderHasTheTimeTheSourceAndTheRepeats) {
    LogRow row{line(0, "a\nb", std::nullopt), 12, 0, "system", "a\nb"};
    EXPECT_TRUE(std::regex_match(LogLineText::time(0), std::regex(R"(\d\d:\d\d:\d\d)")))
        << LogLineText::time(0);
    EXPECT_TRUE(LogLineText::header(row).ends_with("  system"));
    EXPECT_EQ(LogLineText::repeatMark(row), "  x12");
    EXPECT_EQ(LogLineText::message(row), "a b");
    row.count = 1;
    EXPECT_EQ(LogLineText::repeatMark(row), "");
}

} // namespace
} // namespace obrisk
