#include "App/Kit/PaneButton.h"
#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Crashes/CrashReportsModel.h"
#include "App/Panels/Crashes/Views/CrashReportsPanel.h"
#include "App/Panes/Views/PaneFields.h"
#include "Runtime/Paths.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <gtest/gtest.h>

#include "CrashDoubles.h"
#include "QtTestApp.h"

#include <QDateTime>
#include <QLineEdit>
#include <QTest>
#include <QTimeZone>

namespace obrisk {
namespace {

using namespace crashtest;

class CrashReportsPanelTest : public ::testing::Test {
protected:
    CrashReportsPanelTest() { test::qtApplication(); }
    // The model's work is posted to the loop: deliver what the test left queued while what it
    // reaches still lives.
    ~CrashReportsPanelTest() override { test::settleLayouts(); }

    static QtMainExecutor& mainExecutor() {
        static QtMainExecutor executor;
        return executor;
    }

    std::shared_ptr<ShownDevice> shown = std::make_shared<ShownDevice>();
    std::shared_ptr<SaveDialog> dialog = std::make_shared<SaveDialog>();
    bool engaged = true;
    Observable<std::uint64_t> paneChanges{0};
    PaneEngagement engagement{
        .isEngaged = [this] { return engaged; },
        .watch =
            [this](std::function<void()> changed) {
                return paneChanges.observe([changed = std::move(changed)](std::uint64_t) { changed(); });
            },
    };

    std::unique_ptr<CrashReportsPanel> makePanel() {
        auto model = std::make_shared<CrashReportsModel>(mainExecutor(), shown, dialog);
        auto panel = std::make_unique<CrashReportsPanel>(model, engagement);
        panel->resize(380, 640);
        panel->show();
        return panel;
    }
    static void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
};

TEST_F(CrashReportsPanelTest, APersonFiltersOpensAndSavesAReport) {
    JSONValue reply = JSONValue::parse(R"({"reports": [
        {"id": "a", "name": "Alerts", "app": "local.obrisk.testbed.Alerts", "format": "ips",
         "date": "2026-12-29T08:49:36Z"},
        {"id": "b", "name": "Maps: tiles/2", "app": "com.vendor.maps", "format": "crash"},
        {"id": "c", "name": "Notes", "app": ""}],
        "coverage": "Only host reports whose process path identifies this simulator are included."})");
    shown->device().answer(reply);
    std::string report = "{\"app_name\":\"Maps\"}\n{\"procPath\":\"/x\"}\n" + std::string(64100, 'y');
    shown->device().answer(reportReply(report));
    auto panel = makePanel();
    ASSERT_TRUE(test::settleUntil([&] { return panel->rows().size() == 3; }));
    EXPECT_TRUE(panel->coverageText().startsWith("Only host reports"));
    // A row carries its date, in local time, after its name; a row without one has only its name.
    const QString local = QDateTime(QDate(2026, 12, 29), QTime(8, 49, 36), QTimeZone::utc())
                              .toLocalTime()
                              .toString("yyyy-MM-dd HH:mm");
    EXPECT_EQ(panel->rows().at(0)->accessibleName(), "Alerts, " + local);
    EXPECT_EQ(panel->rows().at(2)->accessibleName(), "Notes");
    EXPECT_EQ(CrashReportRow::shownDate("yesterday"), "") << "a date that does not read shows nothing";
    // The pointer's fill comes in on the quick spring rather than at once.
    MotionValue::setInstant(false);
    ReducedMotion::force(false);
    panel->rows().at(2)->hoverMotion().setClock([] { return 0.0; }); // held at its start
    panel->rows().at(2)->setHovering(true);
    EXPECT_TRUE(panel->rows().at(2)->hoverMotion().isMoving()) << "the fill came at once";
    panel->rows().at(2)->setHovering(false);
    panel->rows().at(2)->hoverMotion().finish();
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);

    QTest::keyClicks(panel->filterField()->editor(), "  MAPS");
    ASSERT_TRUE(test::settleUntil([&] { return panel->rows().size() == 1; }));
    click(panel->rows().at(0));
    ASSERT_TRUE(test::settleUntil([&] { return !panel->previewText().isEmpty(); }));
    // The report's first 64,000 characters, its two JSON lines among them indented.
    EXPECT_EQ(panel->previewText().count('y'), 64000 - 38);
    EXPECT_TRUE(
        panel->previewText().startsWith("{\n  \"app_name\": \"Maps\"\n}\n{\n  \"procPath\": \"/x\"\n}\nyyy"))
        << "the report's JSON lines are shown indented";
    auto* text = panel->findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_FALSE(text->horizontalScrollBar()->isVisible()) << "long lines wrap at the pane's width";
    EXPECT_EQ(panel->previewNote(), "Save the report to read all of it.");
    EXPECT_TRUE(panel->rows().at(0)->isSelected());
    test::screenshot(*panel, QStringLiteral("crash-reports-preview"));

    PrivateFolder folder("crash-panel");
    dialog->choice = folder.path() / "Maps_ tiles_2.crash";
    ASSERT_TRUE(panel->saveButton()->isEnabled());
    click(panel->saveButton());
    ASSERT_TRUE(test::settleUntil([&] { return std::filesystem::exists(*dialog->choice); }));
    EXPECT_EQ(dialog->offered, (std::vector<std::string>{"Maps_ tiles_2.crash"}));
    EXPECT_EQ(readWholeFile(*dialog->choice), report);

    click(panel->closeButton());
    ASSERT_TRUE(test::settleUntil([&] { return panel->previewText().isEmpty(); }));
    EXPECT_FALSE(panel->rows().at(0)->isSelected());

    QTest::keyClicks(panel->filterField()->editor(), " and more");
    ASSERT_TRUE(test::settleUntil([&] { return panel->listText() == "No reports match."; }));
}

TEST_F(CrashReportsPanelTest, SaysWhenTheDeviceOffersNoReportsAndReadsNothingWhileNotEngaged) {
    auto android = std::make_shared<CrashDevice>();
    android->supported.clear();
    shown->controller = android;
    engaged = false;
    auto panel = makePanel();
    test::settleLayouts();
    EXPECT_EQ(panel->listText(), "No crashes on this device.");

    engaged = true;
    paneChanges.set(1);
    ASSERT_TRUE(test::settleUntil(
        [&] { return panel->listText() == "Crash reports are not supported for this target."; }));
    EXPECT_TRUE(android->calls.empty());
    test::screenshot(*panel, QStringLiteral("crash-reports-unsupported"));

    // The device's list comes once the simulator is shown; Refresh asks again.
    auto simulator = std::make_shared<CrashDevice>();
    simulator->answer(listReply(0, "Only this simulator's reports."));
    shown->show("SIM-2#1", simulator);
    ASSERT_TRUE(test::settleUntil([&] { return panel->listText() == "No crashes on this device."; }));
    EXPECT_EQ(panel->coverageText(), "Only this simulator's reports.");
    simulator->answer(listReply(2));
    click(panel->refreshButton());
    ASSERT_TRUE(test::settleUntil([&] { return panel->rows().size() == 2; }));
    EXPECT_EQ(simulator->calls.size(), 2u);
}

} // namespace
} // namespace obrisk
