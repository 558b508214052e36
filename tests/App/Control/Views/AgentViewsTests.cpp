/*
 * Feeds call records to the agent pill, the recent-call badge and the agent panel on the offscreen
 * platform, and checks their texts, timers, copy buttons and layout. Each test asks for the shared
 * application first, because Qt allows no widget before one exists. Time is in the tests' hands
 * where it can be: the badge reads a clock variable, and the panel's delayed work goes into a list
 * that the test runs itself. The panel learns of calls through a shared AgentPresence, so
 * recording a call there is what changes its rows.
 */
#include "App/Control/Views/AgentPanelView.h"
#include "App/Control/Views/AgentPillView.h"
#include "App/Control/Views/AgentRecentCallBadge.h"
#include "App/Feedback/ErrorLog.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"
#include "OffscreenApp.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Text.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace obrisk::testing {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

// Without a duration the call is still running. The end of a finished call is its start plus its
// duration, which is what the badge counts from.
AgentCallRecord call(std::string id, std::string tool, Time started, std::optional<double> duration,
                     bool failed = false, std::optional<std::string> error = std::nullopt) {
    AgentCallRecord record;
    record.id = std::move(id);
    record.device = "sim:A";
    record.tool = std::move(tool);
    record.started = started;
    record.leaseID = "L1";
    record.duration = duration;
    record.failed = failed;
    record.error = std::move(error);
    return record;
}

// A missing label reads as an empty text, so a comparison fails instead of the test crashing.
QString text(QLabel* label) {
    return label ? label->text() : QString();
}

TEST(AgentPillView, ShowsTheDriverItsLastCallAndTakesControlBack) {
    offscreenApplication();
    AgentPillView pill;
    int stops = 0;
    AgentActivity activity{"sim:A", "Codex", "L1", {}};
    pill.setInputs(activity, "iPhone 16 Pro", std::nullopt, [&] { ++stops; });
    EXPECT_EQ(text(pill.titleLabel()), "Codex controls iPhone 16 Pro");
    EXPECT_TRUE(pill.callLabel()->isHidden()) << "no call yet: one line";
    EXPECT_EQ(pill.accessibleName(), "Codex is controlling iPhone 16 Pro");

    // The start is the clock's epoch; the pill's text shows only the tool and its state, so the
    // start does not matter.
    pill.setInputs(activity, "iPhone 16 Pro", call("c1", "device_tap", {}, std::nullopt), [&] { ++stops; });
    EXPECT_EQ(text(pill.callLabel()), QString::fromUtf8("device_tap \u00b7 Running"));
    pill.show();
    keepSnapshot(pill, "agent-pill");
    pill.takeBackButton()->click();
    pill.takeBackButton()->click();
    EXPECT_EQ(stops, 2) << "once per press; the host decides when the pill goes";
    EXPECT_TRUE(pill.isVisible());

    // Two hundred wide letters overflow the line in practically any font, so the title has to be
    // shortened.
    std::string longName(200, 'W');
    pill.setInputs(activity, longName, call("c1", "device_tap", {}, 0.2), {});
    EXPECT_TRUE(text(pill.titleLabel()).endsWith(QString::fromUtf8("\u2026"))) << "cut to one line";
    EXPECT_LE(pill.titleLabel()->sizeHint().width(), AgentPillView::textWidth + 8);
    EXPECT_EQ(text(pill.callLabel()), QString::fromUtf8("device_tap \u00b7 Completed"));
}

TEST(AgentRecentCallBadge, ShowsUntilFiveSecondsAfterTheCallEnded) {
    offscreenApplication();
    // The badge reads this variable through the lambda, so setting it moves the badge's clock
    // without any waiting.
    Time now(1000s);
    AgentRecentCallBadge badge(nullptr, [&] { return now; });

    // Started at 990 s and lasting 0.5 s, the call ended at 990.5 s and its five seconds ran out
    // at 995.5 s, before the clock's 1000 s.
    badge.setCall(call("old", "device_tap", Time(990s), 0.5), "iPhone 16");
    EXPECT_TRUE(badge.isExpired()) << "ended 9.5 s ago";
    EXPECT_FALSE(badge.isVisible());

    // Ends at 998 s and so stays until 1003 s, which is 3000 ms after the clock's 1000 s.
    badge.setCall(call("c1", "device_double_tap", Time(997s), 1.0), "iPhone 16");
    EXPECT_FALSE(badge.isExpired()) << "ended 2 s ago: about 3 s more";
    EXPECT_TRUE(badge.isVisible());
    EXPECT_EQ(text(badge.textLabel()), QString::fromUtf8("Agent \u00b7 Double tap"));
    EXPECT_EQ(badge.toolTip(), "Last agent action on iPhone 16: device_double_tap, complete");
    auto* timer = badge.findChild<QTimer*>();
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isActive());
    // The timer runs on real time while the badge's clock stands still, hence the tolerance.
    EXPECT_NEAR(timer->remainingTime(), 3000, 100);
    keepSnapshot(badge, "agent-badge");

    // The same call given again keeps its count; a failed one shows the warning sign.
    now = Time(999s);
    // Counting again from 999 s would give 4000 ms. Staying near 3000 ms shows that the running
    // timer was left alone.
    badge.setCall(call("c1", "device_double_tap", Time(997s), 1.0), "iPhone 16");
    EXPECT_NEAR(timer->remainingTime(), 3000, 150);
    // Ends at 998.5 s and so stays until 1003.5 s; with the clock at 999 s that leaves 4500 ms.
    badge.setCall(call("c2", "device_tap", Time(998s), 0.5, true, "notGranted"), "iPhone 16");
    EXPECT_EQ(badge.outcomeLabel()->accessibleName(), "Failed");
    EXPECT_FALSE(badge.outcomeLabel()->pixmap().isNull())
        << "the warning sign is drawn, not a glyph of a font";
    EXPECT_EQ(badge.accessibleName(), "Agent Tap on iPhone 16, failed");
    keepSnapshot(badge, "agent-badge-failed");
    EXPECT_NEAR(timer->remainingTime(), 4500, 100) << "a new call starts again";

    // Its time comes now rather than in 4.5 s.
    timer->start(0);
    // The badge's clock still says 999 s, so only the timer can end the badge here. The one-minute
    // limit keeps a badge that never expires from hanging the test.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !badge.isExpired() && std::chrono::steady_clock::now() < until;) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(badge.isExpired());
    EXPECT_FALSE(badge.isVisible());
}

class AgentPanelViewTest : public ::testing::Test {
protected:
    // Makes the application before a test body can build a panel.
    AgentPanelViewTest() { offscreenApplication(); }

    // Stands in for a timer: the panel's delayed work is stored, and the test runs it when it
    // wants the delay to be over. The function holds `this`, so it must not be called after the
    // fixture is gone.
    AgentPanelView::Later later() {
        return [this](std::chrono::milliseconds delay, QObject*, std::function<void()> work) {
            EXPECT_EQ(delay, AgentPanelView::copiedFor);
            pending.push_back(std::move(work));
        };
    }

    LoopMainExecutor main;
    ErrorLog log{10};
    // Built from the executor and the log, which are therefore declared before it.
    std::shared_ptr<AgentPresence> presence = std::make_shared<AgentPresence>(main.executor(), &log);
    std::vector<std::function<void()>> pending;
};

TEST_F(AgentPanelViewTest, CommandsToCopyAndTheRecentCallsAsTheyHappen) {
    // The space in the folder name makes the quoting visible in the copied command.
    AgentPanel commands(text::shellQuoted("/opt/Obrisk Devices/mcp"),
                        text::shellQuoted("/opt/Obrisk Devices/obrisk-devices"));
    AgentPanelView panel(commands, presence, nullptr, later());
    panel.resize(360, 620);
    panel.show();
    EXPECT_TRUE(panel.emptyLabel()->isVisible());
    EXPECT_TRUE(panel.callRows().empty());
    std::vector<QString> shown;
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        shown.push_back(label->text());
        EXPECT_FALSE(label->text().contains("/opt/")) << "paths only in tooltips and copies";
    }
    // The label shows the program's short name where the copied command has its quoted path.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "claude mcp add obrisk -- mcp"), shown.end());
    keepSnapshot(panel, "agent-panel-empty");
    // A narrow column breaks a command at its spaces only: --global stays whole.
    panel.resize(230, 620);
    // Several passes, because handling one layout event can post another; the labels are read once
    // the new width has settled.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
    std::vector<QString> lines;
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        // The tooltip holds the full command, so the path in it marks a command's line. Labels
        // that are not visible at this width do not count.
        if (label->isVisible() && label->toolTip().contains("/opt/")) { // a command's line
            lines.push_back(label->text());
        }
    }
    // There are four commands, so more than four lines means that at least one of them wrapped.
    EXPECT_GT(lines.size(), 4u) << "the commands take more lines";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const QString& line) { return line.contains("--global"); }));
    // A break after the hyphens would leave a line that starts with "global".
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("global"))) << line.toStdString();
    }
    keepSnapshot(panel, "agent-panel-narrow");
    panel.resize(360, 620);

    // Copying: the full command; the mark stays until 1.5 s after the first press.
    ASSERT_EQ(panel.copyButtons().size(), 4u);
    for (QToolButton* button : panel.copyButtons()) {
        EXPECT_TRUE(button->text().isEmpty()) << "no glyph of a font that may lack it";
        EXPECT_FALSE(button->icon().isNull());
    }
    QToolButton* claude = panel.copyButtons()[1];
    // Each press queues its own reset, so two are pending below. Running only the first already
    // takes the mark away: a second press does not prolong it.
    claude->click();
    claude->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "claude mcp add obrisk -- '/opt/Obrisk Devices/mcp'");
    EXPECT_TRUE(claude->property("copied").toBool());
    EXPECT_EQ(claude->toolTip(), "Copied");
    auto* symbolFade = claude->findChild<MotionValue*>(QStringLiteral("symbolFade"));
    ASSERT_NE(symbolFade, nullptr);
    EXPECT_TRUE(symbolFade->isMoving()) << "the checkmark fades in as the copy symbol fades out";
    // Jumps to the end of the fade instead of waiting for it.
    symbolFade->finish();
    EXPECT_EQ(claude->graphicsEffect(), nullptr) << "whole again at rest";
    // The accessible name keeps saying what the button does while the tooltip says "Copied".
    EXPECT_EQ(claude->accessibleName(), "Copy full command");
    ASSERT_EQ(pending.size(), 2u);
    pending[0]();
    EXPECT_FALSE(claude->property("copied").toBool());
    EXPECT_EQ(claude->toolTip(), "Copy full command");

    // A running call turns into its outcome in the same row; a failure without a word reads Error.
    Time at = std::chrono::system_clock::now();
    presence->record(call("c1", "device_tap", at, std::nullopt));
    ASSERT_EQ(panel.callRows().size(), 1u);
    EXPECT_TRUE(panel.callRows()[0]->isVisible());
    EXPECT_FALSE(panel.emptyLabel()->isVisible());
    // Asks the panel for its rows on each call, so it stays right when the rows change. A row
    // without such a label reads as empty.
    auto status = [&](std::size_t row) { return text(panel.callRows()[row]->findChild<QLabel*>("status")); };
    EXPECT_EQ(status(0), "Running");
    // The id is c1 again, so the row is updated and none is added. Durations show two decimals.
    presence->record(call("c1", "device_tap", at, 0.25));
    ASSERT_EQ(panel.callRows().size(), 1u);
    EXPECT_EQ(status(0), QString::fromUtf8("Complete \u00b7 0.25 s"));
    // The starts are one second apart. Rows run from oldest to newest, which makes c2 row 1; in
    // the opposite order that row would be c3.
    presence->record(call("c2", "device_screenshot", at + 1s, 2.0, true));
    presence->record(call("c3", "device_type", at + 2s, 0.5, true, "notGranted"));
    presence->record(call("c4", "device_swipe", at + 3s, std::nullopt));
    ASSERT_EQ(panel.callRows().size(), 4u);
    EXPECT_EQ(status(1), QString::fromUtf8("Error \u00b7 2.00 s"));
    QLabel* failed = panel.callRows()[1]->findChild<QLabel*>("status");
    EXPECT_EQ(failed->palette().color(QPalette::WindowText), QColor(0xd7, 0x30, 0x2a));
    keepSnapshot(panel, "agent-panel-calls");
}

// What the agent views draw are the app's own drawings (a font's pictograms may be missing and
// show as empty squares).
// The pane gives the panel the height it asks for at the column's width. A command that wraps at
// that width shows every one of its lines inside its box: none is cut off below the box's edge.
TEST_F(AgentPanelViewTest, AWrappedCommandShowsEveryLineInItsBoxAtTheHeightAskedFor) {
    AgentPanel commands(text::shellQuoted("/opt/Obrisk Devices/mcp"),
                        text::shellQuoted("/opt/Obrisk Devices/obrisk-devices"));
    // Each width gets a new panel, so no earlier layout can hide a wrong height.
    for (int width : {220, 250, 290, 360}) {
        AgentPanelView panel(commands, presence, nullptr, later());
        // A widget without this property gives -1 for heightForWidth, which would make the resize
        // meaningless.
        ASSERT_TRUE(panel.hasHeightForWidth());
        panel.resize(width, panel.heightForWidth(width));
        panel.show();
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
        int commandLines = 0;
        for (QLabel* line : panel.findChildren<QLabel*>()) {
            if (!line->isVisible() || !line->toolTip().contains("/opt/")) {
                continue; // not a command's line
            }
            ++commandLines;
            // The line sits two levels below the box, so its position has to be mapped into the
            // box before the two can be compared.
            const QWidget* box = line->parentWidget()->parentWidget();
            const QRect inBox(line->mapTo(box, QPoint(0, 0)), line->size());
            EXPECT_TRUE(box->rect().contains(inBox))
                << width << " px: \"" << line->text().toStdString() << "\" at " << inBox.top() << "-"
                << inBox.bottom() << " in a box " << box->height() << " px tall";
            // Lying inside the box is not enough: a layout short of room could shrink the label
            // and cut its text while it still fits.
            EXPECT_GE(line->height(), line->sizeHint().height())
                << width << " px: \"" << line->text().toStdString() << "\" is squeezed";
        }
        // At least one line for each of the four commands; without this, a loop that found no
        // lines would pass.
        EXPECT_GE(commandLines, 4) << width;
        if (width == 220) {
            EXPECT_GT(commandLines, 4) << "the commands wrap in the narrowest column";
            keepSnapshot(panel, "agent-panel-wrapped");
        }
    }
}

TEST(AgentViews, EverySymbolTheyShowHasADrawing) {
    offscreenApplication();
    std::vector<std::string> names{"tray",
                                   "doc.on.doc",
                                   "checkmark",
                                   "sparkle",
                                   "checkmark.circle.fill",
                                   "exclamationmark.triangle.fill"};
    // Taken from the panel itself, so an option added later is checked without a change to the
    // list above.
    for (const AgentPanel::Option& option : AgentPanel("mcp", "obrisk-devices").options()) {
        names.push_back(option.symbol);
    }
    for (const std::string& name : names) {
        EXPECT_TRUE(Symbols::known(QString::fromStdString(name))) << name;
    }
}

} // namespace
} // namespace obrisk::testing
