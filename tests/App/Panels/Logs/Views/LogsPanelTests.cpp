#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/ShellStyle.h"
#include "App/Panels/Logs/LogLineText.h"
#include "App/Panels/Logs/LogsTool.h"
#include "App/Panels/Logs/Views/LogTable.h"
#include "App/Panels/Logs/Views/LogsPanel.h"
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

    std::optional<std::string> selectedID() const override { return "SIM-1"; }
    bool isStageVisible() const override { return true; }
    std::optional<std::string> unsupportedReason() const override { return std::nullopt; }
    std::shared_ptr<DeviceController> selectedController() const override { return nullptr; }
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

class LogsPanelTest : public ::testing::Test {
protected:
    LogsPanelTest() {
        test::qtApplication();
        tool->bind(source);
    }
    ~LogsPanelTest() override { test::settle(20); }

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
    void chooseScope(QComboBox* scopes, const QString& text) {
        ASSERT_TRUE(test::settleUntil([&] { return tool->deviceID().has_value(); }));
        test::settle(50);
        scopes->setFocus();
        while (scopes->currentText() != text && scopes->currentIndex() < scopes->count() - 1) {
            QTest::keyClick(scopes, Qt::Key_Down);
        }
        ASSERT_EQ(scopes->currentText(), text);
    }
};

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
    test::settle(300);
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

TEST_F(LogsPanelTest, PollingStopsWhileThePanelIsHidden) {
    LogsPanel panel(*tool, {});
    panel.show();
    chooseScope(child<QComboBox>(panel, "logsScope"), "All apps");
    ASSERT_TRUE(test::settleUntil([&] { return source->fetches >= 2; }));
    panel.hide();
    test::settle(50);
    const int before = source->fetches;
    test::settle(700);
    EXPECT_EQ(source->fetches, before);
    panel.show();
    EXPECT_TRUE(test::settleUntil([&] { return source->fetches > before; }));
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
    LogsPanel panel(*tool, {}, engagement);
    panel.show();
    test::settle(700);
    EXPECT_FALSE(tool->deviceID().has_value()) << "shown in a pane that is not the engaged one";
    EXPECT_EQ(source->fetches, 0);

    engaged = true;
    paneChanges.set(1);
    chooseScope(child<QComboBox>(panel, "logsScope"), "All apps");
    ASSERT_TRUE(test::settleUntil([&] { return source->fetches >= 2; }));
    engaged = false;
    paneChanges.set(2);
    test::settle(50);
    const int before = source->fetches;
    test::settle(700);
    EXPECT_EQ(source->fetches, before);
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
    test::settle(100);
    EXPECT_EQ(card.width(), 290) << "the panel is wider than the card";
    auto* levels = child<PaneSegments>(*panel, "logsLevels");
    auto* scope = child<QComboBox>(*panel, "logsScope");
    for (QWidget* control :
         std::initializer_list<QWidget*>{levels, scope, child<QPushButton>(*panel, "logsClear")}) {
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
    test::settle(100);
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
