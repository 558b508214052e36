#include "App/Kit/MotionFixture.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "App/Panels/Caches/CachesTool.h"
#include "App/Panels/Caches/Views/CachesPanel.h"
#include "App/Panes/PaneSummary.h"
#include "App/Panes/Views/HudViews.h"

#include <gtest/gtest.h>

#include "CachesHome.h"
#include "QtTestApp.h"

#include <QImage>
#include <QLabel>
#include <QTest>

#include <algorithm>

namespace obrisk {
namespace {

using cachestest::CachesHome;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

bool hasLabel(QWidget* within, const QString& text) {
    auto labels = within->findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [&](QLabel* label) { return label->text() == text; });
}

class CachesPanelTest : public ::testing::Test {
protected:
    CachesPanelTest() {
        test::qtApplication();
        home.file(".gradle/wrapper/dists/gradle-8.5-bin/x.zip", 1 << 20);
        home.file("Library/Caches/org.swift.swiftpm/repositories/x", 200 << 10);
        home.file("Library/Developer/Xcode/iOS DeviceSupport/17.0/x", 20 << 10);
        home.linkOutside("Library/Developer/Xcode/DerivedData");
        home.linkOutside("Library/Developer/CoreSimulator/Caches");
        home.addADB();
    }
    ~CachesPanelTest() override {
        home.release();
        EXPECT_TRUE(test::settleUntil(
            [&] { return !tool->isScanning.get() && tool->clearingID.get() == std::nullopt; }));
        test::settleLayouts();
    }

    static QtMainExecutor& mainExecutor() {
        static QtMainExecutor executor;
        return executor;
    }
    std::unique_ptr<CachesPanel> makePanel() {
        auto panel = std::make_unique<CachesPanel>(tool, mainExecutor().executor());
        panel->resize(340, 420);
        panel->show();
        return panel;
    }
    static void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    CachesHome home;
    std::shared_ptr<CachesTool> tool = std::make_shared<CachesTool>(Clock::live(), home.service());
};

TEST_F(CachesPanelTest, OnlyTheFirstOpeningMeasuresAndGoingAwayStopsItQuietly) {
    home.hold();
    auto panel = makePanel();
    ASSERT_TRUE(test::settleUntil([&] { return tool->isScanning.get(); }));
    EXPECT_TRUE(panel->measuringLine()->isVisible());
    EXPECT_TRUE(hasLabel(panel->measuringLine(), QStringLiteral("Measuring…")));
    test::screenshot(*panel, QStringLiteral("caches-panel-measuring"));
    ASSERT_TRUE(test::settleUntil([&] { return home.listings() >= 1; }));

    panel->hide();
    ASSERT_TRUE(test::settleUntil([&] { return !tool->isScanning.get(); }));
    EXPECT_EQ(tool->error.get(), std::nullopt);

    // Back with nothing measured, it measures again; back with a list, it does not.
    home.release();
    panel->show();
    ASSERT_TRUE(test::settleUntil([&] { return panel->rows().size() == 4; }));
    EXPECT_FALSE(panel->measuringLine()->isVisible());
    EXPECT_EQ(home.listings(), 2u);
    panel->hide();
    panel->show();
    // A measurement would be under way by now: it starts on this thread, from what showing posted.
    test::settleLayouts();
    EXPECT_FALSE(tool->isScanning.get());
    EXPECT_EQ(home.listings(), 2u);

    // A rescan over a list shows no progress line and keeps the rows until new ones come.
    home.hold();
    click(panel->rescanButton());
    ASSERT_TRUE(test::settleUntil([&] { return tool->isScanning.get(); }));
    EXPECT_FALSE(panel->measuringLine()->isVisible());
    EXPECT_EQ(panel->rows().size(), 4u);

    // Rescan again meanwhile: refused. The failure stands above the caches left out.
    ASSERT_TRUE(test::settleUntil([&] { return home.listings() >= 3; }));
    click(panel->rescanButton());
    ASSERT_TRUE(test::settleUntil([&] { return tool->error.get().has_value(); }));
    EXPECT_TRUE(panel->errorLine()->isVisible());
    EXPECT_TRUE(panel->errorLine()->isError());
    EXPECT_EQ(panel->errorLine()->text(), "Another cache operation is still running.");
    EXPECT_TRUE(panel->skippedLine()->isVisible());
    EXPECT_FALSE(panel->skippedLine()->isError());
    EXPECT_EQ(panel->skippedLine()->text(), "Left out for safety: Xcode DerivedData, CoreSimulator caches");
    EXPECT_LT(panel->errorLine()->y(), panel->skippedLine()->y());
    home.release();
    ASSERT_TRUE(
        test::settleUntil([&] { return !tool->isScanning.get() && !panel->errorLine()->isVisible(); }));
}

TEST_F(CachesPanelTest, ClearAsksWhatItCostsThenShowsProgressUntilMeasuredAgain) {
    auto panel = makePanel();
    ASSERT_TRUE(test::settleUntil([&] { return panel->rows().size() == 4; }));
    CacheRow* gradle = panel->rows()[0];
    CacheRow* swift = panel->rows()[1];
    CacheRow* adb = panel->rows()[3];
    const CacheItem item = gradle->item();
    ASSERT_EQ(item.title, "Gradle distributions");
    EXPECT_EQ(gradle->toolTip(), qt(item.path.string()));
    EXPECT_EQ(gradle->sizeText(), qt(PaneSummary::caches(static_cast<std::uint64_t>(item.bytes))));
    EXPECT_EQ(gradle->riskColour(), ShellStyle::orange());
    EXPECT_EQ(adb->item().title, "Restart adb server");
    EXPECT_EQ(adb->sizeText(), std::nullopt);

    // "Clear" only under the pointer.
    EXPECT_FALSE(gradle->showsClear());
    gradle->setHovering(true);
    ASSERT_TRUE(test::settleUntil([&] { return gradle->showsClear(); }));
    EXPECT_FALSE(swift->showsClear());
    test::settleLayouts(); // motion is instant here: "Clear" is in once laid out
    test::screenshot(*panel, QStringLiteral("caches-panel-hover"));
    click(gradle->clearButton());
    ASSERT_TRUE(test::settleUntil([&] { return gradle->confirmation() != nullptr; }));
    EXPECT_FALSE(gradle->showsClear()) << "not on the row that asks";
    std::string size = PaneSummary::caches(static_cast<std::uint64_t>(item.bytes));
    EXPECT_EQ(gradle->confirmation()->confirmButton()->text(), qt("Clear " + size));
    EXPECT_TRUE(hasLabel(gradle->confirmation(), qt(item.clearingCost + "\n" + item.resolvedPath.string())));

    // Another row's "Clear" moves the question there; Cancel closes it.
    gradle->setHovering(false);
    swift->setHovering(true);
    ASSERT_TRUE(test::settleUntil([&] { return swift->showsClear(); }));
    click(swift->clearButton());
    ASSERT_TRUE(test::settleUntil(
        [&] { return swift->confirmation() != nullptr && gradle->confirmation() == nullptr; }));
    click(swift->confirmation()->cancelButton());
    ASSERT_TRUE(test::settleUntil([&] { return swift->confirmation() == nullptr; }));
    EXPECT_EQ(tool->confirmingID.get(), std::nullopt);

    swift->setHovering(false);
    gradle->setHovering(true);
    ASSERT_TRUE(test::settleUntil([&] { return gradle->showsClear(); }));
    click(gradle->clearButton());
    ASSERT_TRUE(test::settleUntil([&] { return gradle->confirmation() != nullptr; }));
    test::settleLayouts(); // motion is instant here: the confirmation is in once laid out
    test::screenshot(*panel, QStringLiteral("caches-panel-confirm"));

    // Confirming closes the question at once; the row turns until the list is measured again.
    home.hold();
    gradle->confirmation()->confirmButton()->click();
    ASSERT_TRUE(
        test::settleUntil([&] { return gradle->confirmation() == nullptr && gradle->showsProgress(); }));
    EXPECT_FALSE(gradle->showsClear());
    ASSERT_TRUE(test::settleUntil([&] { return home.listings() >= 2; }));
    test::settleLayouts(); // the measurement is held: nothing can end the progress yet
    EXPECT_TRUE(gradle->showsProgress());
    home.release();
    ASSERT_TRUE(test::settleUntil([&] {
        return tool->clearingID.get() == std::nullopt && !panel->rows().empty() &&
               panel->rows()[0]->item().title == "Swift package downloads";
    }));
    EXPECT_EQ(tool->error.get(), std::nullopt);
    for (CacheRow* row : panel->rows()) {
        EXPECT_FALSE(row->showsProgress()) << row->item().title;
    }
}

TEST_F(CachesPanelTest, SizesAndActionsReadAsTheFileSizeOfThePaneSummary) {
    struct Case {
        std::int64_t bytes;
        bool hasSize;
        CacheRisk risk;
        std::optional<QString> size;
        QString action;
        QColor dot;
    };
    const std::vector<Case> cases{
        {1'500'000, true, CacheRisk::safe, QStringLiteral("1.5 MB"), QStringLiteral("Clear 1.5 MB"),
         ShellStyle::green()},
        {0, true, CacheRisk::rebuildsSlowly, QStringLiteral("Empty"), QStringLiteral("Clear Zero KB"),
         ShellStyle::orange()},
        {0, false, CacheRisk::losesData, std::nullopt, QStringLiteral("Restart"), ShellStyle::red()},
    };
    std::vector<CacheItem> items;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        CacheItem item;
        item.id = "item" + std::to_string(i);
        item.title = "Cache " + std::to_string(i);
        item.path = home.home / ("link" + std::to_string(i));
        item.resolvedPath = home.root / ("real" + std::to_string(i));
        item.bytes = cases[i].bytes;
        item.hasSize = cases[i].hasSize;
        item.risk = cases[i].risk;
        item.clearingCost = "Costs " + std::to_string(i) + ".";
        items.push_back(item);
    }
    tool->items.set(items); // measured already: the panel starts no measurement
    auto panel = makePanel();
    // A measurement would be under way by now (it starts on this thread, from what showing posted),
    // though its listing may not have begun.
    test::settleLayouts();
    EXPECT_FALSE(tool->isScanning.get());
    EXPECT_EQ(home.listings(), 0u);
    ASSERT_EQ(panel->rows().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        CacheRow* row = panel->rows()[i];
        EXPECT_EQ(row->sizeText(), cases[i].size) << i;
        EXPECT_EQ(row->riskColour(), cases[i].dot) << i;
        EXPECT_EQ(row->toolTip(), qt(items[i].path.string())) << "the path as reached, not the resolved one";
        tool->confirmingID.set(items[i].id);
        ASSERT_TRUE(test::settleUntil([&] { return row->confirmation() != nullptr; }));
        EXPECT_EQ(row->confirmation()->confirmButton()->text(), cases[i].action) << i;
        EXPECT_TRUE(
            hasLabel(row->confirmation(), qt(items[i].clearingCost + "\n" + items[i].resolvedPath.string())));
    }
    tool->confirmingID.set(std::nullopt);
    test::settleLayouts();
}

// The panel moves as its list and its rows change: the hover fill eases in on the quick spring, a
// confirmation comes down from its top edge as the row opens for it and goes the same way, a cache
// that joins the list fades in on the gentle spring and one that leaves fades where its row stood.
TEST_F(CachesPanelTest, RowsConfirmationsAndTheListMoveAsTheyChange) {
    auto panel = makePanel();
    ASSERT_TRUE(test::settleUntil([&] { return panel->rows().size() == 4 && !tool->isScanning.get(); }));
    test::MotionFixture f;
    panel->setMotionClock(f.clock());
    CacheRow* row = panel->rows()[0];
    row->setMotionClock(f.clock());
    auto step = [&](double seconds, auto&&... values) {
        f.now += seconds;
        (values.step(), ...);
    };

    row->setHovering(true);
    step(0.03, row->hoverMotion());
    EXPECT_GT(row->hoverMotion().value(), 0);
    EXPECT_LT(row->hoverMotion().value(), 1) << "the fill eases in";
    step(2, row->hoverMotion());
    EXPECT_EQ(row->hoverMotion().value(), 1);

    tool->confirmingID.set(row->item().id);
    HudConfirm* question = row->confirmation();
    ASSERT_NE(question, nullptr);
    step(0.05, question->motion().value());
    // The row lays itself out again for the step, through layout requests of its own.
    ASSERT_TRUE(test::settleUntil([&] { return question->height() > 0; }));
    EXPECT_TRUE(question->motion().isMoving());
    EXPECT_LT(question->height(), question->body()->height()) << "the row is still opening for it";
    step(2, question->motion().value());
    EXPECT_FALSE(question->motion().isMoving());
    EXPECT_TRUE(test::settleUntil([&] { return question->height() == question->body()->height(); }))
        << question->height() << " of " << question->body()->height();

    tool->confirmingID.set(std::nullopt);
    EXPECT_EQ(row->confirmation(), nullptr);
    ASSERT_EQ(row->leavingConfirmation(), question);
    step(0.05, question->motion().value());
    EXPECT_TRUE(question->isVisible()) << "it goes with motion, not at once";
    step(2, question->motion().value());
    EXPECT_FALSE(question->isVisible());

    // One cache leaves the list and another joins it.
    std::vector<CacheItem> items = tool->items.get();
    const QRect stood = panel->rows()[1]->geometry();
    CacheItem joined = items[1];
    joined.id = "joined";
    joined.title = "Joined";
    items[1] = joined;
    tool->items.set(items);
    ASSERT_EQ(panel->rows()[1]->item().id, "joined");
    WidgetMotion* arrival = panel->rows()[1]->arrival();
    ASSERT_NE(arrival, nullptr);
    EXPECT_EQ(panel->rows()[0]->arrival(), nullptr) << "a cache still listed does not fade in again";
    step(0.05, arrival->value());
    EXPECT_GT(arrival->look().opacity, 0);
    EXPECT_LT(arrival->look().opacity, 1);
    const QList<FadingPicture*> pictures = panel->findChildren<FadingPicture*>();
    EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(), [&](FadingPicture* picture) {
        return picture->geometry() == stood;
    })) << "the cache that left fades where its row stood";
    step(2, arrival->value());
    EXPECT_EQ(arrival->look().opacity, 1);
}

} // namespace
} // namespace obrisk
