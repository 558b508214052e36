#include "App/Panels/LiveMetrics/Views/LiveMetricsPanel.h"

#include "App/Kit/CountLabel.h"
#include "App/Kit/MotionFixture.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Model/FakeController.h"
#include "App/Model/PairTool.h"
#include "App/Pair/PairControl.h"
#include "App/Pair/ScriptedPairOps.h"
#include "App/Panels/LiveMetrics/Views/PairLiveSectionView.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Status/LiveStatus.h"
#include "App/Status/Views/LiveTilesView.h"

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>

namespace obrisk {
namespace {

using namespace modeltest;

class LiveMetricsPanelTest : public PanelFixture<LiveMetricsPanel> {
protected:
    bool engaged = true;
    Observable<int> paneChanges{0};

    std::unique_ptr<LiveMetricsPanel> makePanel() {
        PaneEngagement engagement{
            .isEngaged = [this] { return engaged; },
            .watch =
                [this](std::function<void()> changed) {
                    return paneChanges.observe([changed = std::move(changed)](int) { changed(); });
                },
        };
        return showPanel({340, 640}, LiveMetricsParts::of(*model), nullptr, std::move(engagement));
    }
    LiveMetrics& metrics() { return model->liveStatus().metrics(); }
};

TEST_F(LiveMetricsPanelTest, WithoutALiveSimulatorOrEmulatorItAsksForOneAndSamplesNothing) {
    auto panel = makePanel();
    EXPECT_EQ(panel->devicePart(), LiveMetricsPane::Device::noVirtualDevice);
    EXPECT_TRUE(panel->noDeviceState()->isVisible());
    EXPECT_EQ(panel->noDeviceState()->titleLabel()->text(),
              "Connect a simulator or emulator to see what it costs this computer.");
    EXPECT_FALSE(panel->tiles()->isVisible());
    EXPECT_EQ(panel->samplingKey(), std::nullopt);
    EXPECT_TRUE(metrics().sampling().empty());
}

// The shown simulator is sampled while the pane is engaged and on screen; its own minute draws the
// tiles, another device's never does; a pane that is no longer engaged, or hidden, stops sampling.
TEST_F(LiveMetricsPanelTest, TheShownSimulatorsOwnMinuteIsSampledWhileThePaneIsEngagedAndShown) {
    const DeviceTarget row = simulatorRow("SIM-1", "Lab_Phone");
    harness.showLive(row, std::make_shared<FakeController>());
    auto panel = makePanel();
    EXPECT_EQ(panel->samplingKey(), "sim:SIM-1#SIM-1");
    EXPECT_EQ(metrics().sampling(), (std::vector<std::string>{"simulator#SIM-1"}));
    EXPECT_EQ(panel->devicePart(), LiveMetricsPane::Device::noProcess)
        << "this machine runs no process of the scripted simulator";
    EXPECT_EQ(panel->emptyState()->titleLabel()->text(), "No host process found for this device yet.");
    EXPECT_EQ(panel->note()->text(), "The CPU, memory and network of this computer used by Lab_Phone, over "
                                     "the last minute. 100% CPU is one "
                                     "core.");

    MetricsHistory minute;
    for (int t = 1; t <= 30; ++t) {
        minute.append({.time = 1000.0 + t, .cpuPercent = 40.0 + t, .memoryBytes = 700ull << 20});
    }
    metrics().setHistory(DeviceKind::simulator, "SIM-1", minute);
    EXPECT_EQ(panel->devicePart(), LiveMetricsPane::Device::readings);
    ASSERT_TRUE(panel->tiles()->isVisible());
    std::vector<LiveTileView*> tiles = panel->tiles()->tiles();
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0]->tile().title, "CPU");
    EXPECT_EQ(tiles[1]->tile().value, "700 MB");
    EXPECT_FALSE(panel->emptyState()->isVisible());
    test::settleLayouts();
    EXPECT_LT(panel->note()->geometry().top() - panel->tiles()->geometry().bottom(), 20)
        << "the note stands right under the tiles";
    test::screenshot(*panel, QStringLiteral("live-metrics-pane"));

    metrics().setHistory(DeviceKind::emulator, "emulator-5554", {{{.time = 2000, .cpuPercent = 99}}});
    EXPECT_EQ(panel->tiles()->tiles()[0]->tile().series.size(), 30u)
        << "another device's minute is not shown";

    engaged = false;
    paneChanges.set(1);
    settle();
    EXPECT_EQ(panel->samplingKey(), std::nullopt);
    EXPECT_TRUE(metrics().sampling().empty()) << "a pane that is not engaged samples nothing";
    engaged = true;
    paneChanges.set(2);
    settle();
    EXPECT_EQ(metrics().sampling(), (std::vector<std::string>{"simulator#SIM-1"}));
    panel->hide();
    settle();
    EXPECT_TRUE(metrics().sampling().empty()) << "a collapsed or closed card samples nothing";
}

// While the iOS + Android pair runs, its section tops the pane: each member with its Lean tag, then
// the sum, and Stop iOS + Android; its usage is sampled over the ready members while the pane is
// engaged and shown, and the section goes when the pair stops.
TEST_F(LiveMetricsPanelTest, TheRunningPairsSectionListsBothMembersAndTheirSumAndSamplesThem) {
    auto ops = std::make_shared<pairtest::ScriptedOps>();
    ops->tool = &model->pair();
    harness.simulators({{"S", "iPhone 16", "Shutdown"}});
    harness.android("", "E\n");
    model->inventory().setTargets({simulatorRow("S", "iPhone 16", DeviceAvailability::stopped()),
                                   emulatorRow("E", "", DeviceAvailability::stopped())});
    PairControl pairs(
        PairParts::of(*model), [ops] { return ops; },
        [](std::string) -> boost::asio::awaitable<std::string> { co_return "slim"; });
    PairOutcome outcome = harness.run(pairs.runPairStart());
    ASSERT_TRUE(std::holds_alternative<PairTool::Running>(model->pair().phase.get()));
    model->inventory().setTargets({simulatorRow("S", "iPhone 16"), emulatorRow("E", "emulator-5554")});

    PaneEngagement engagement{.isEngaged = [this] { return engaged; },
                              .watch =
                                  [this](std::function<void()> changed) {
                                      return paneChanges.observe(
                                          [changed = std::move(changed)](int) { changed(); });
                                  }};
    auto panel = showPanel({340, 640}, LiveMetricsParts::of(*model), &pairs, std::move(engagement));
    PairLiveSectionView* section = panel->pairSection();
    ASSERT_TRUE(section && section->isVisible());
    std::vector<QString> rows = section->rowTexts();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].startsWith(QString::fromStdString(outcome.iOS.target.shownName() + " Lean")))
        << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith(QString::fromStdString(outcome.android.target.shownName() + " Lean")))
        << rows[1].toStdString();
    EXPECT_TRUE(rows[2].startsWith("Both ")) << rows[2].toStdString();
    EXPECT_TRUE(section->stopButton()->isEnabled());
    EXPECT_EQ(section->samplingKey(), "iOS#S|android#emulator-5554");
    // A new reading rolls the figures of the rows as they stand, up whichever way they went.
    auto shownValues = [section] {
        std::vector<CountLabel*> values; // the kit's label has no meta-object of its own to find it by
        for (QLabel* label : section->findChildren<QLabel*>()) {
            if (auto* value = dynamic_cast<CountLabel*>(label); value && value->isVisibleTo(section)) {
                values.push_back(value);
            }
        }
        return values;
    };
    const std::vector<CountLabel*> values = shownValues();
    ASSERT_EQ(values.size(), 3u);
    // Its colour goes from the secondary of a reading to the primary of a measure on the same quick
    // spring.
    auto colourOf = [](QLabel* label) { return label->palette().color(label->foregroundRole()); };
    EXPECT_EQ(colourOf(values[0]), ShellStyle::secondary()) << "still reading";
    MotionValue::setInstant(false);
    ReducedMotion::force(false);
    values[0]->roll().setClock([] { return 0.0; }); // held at its start
    double now = 100;
    section->valueTint(0).setClock([&now] { return now; });
    constexpr std::uint64_t mebibyte = 1048576;
    pairs.metrics().usage.set(PairUsage{
        {{PairPlatform::iOS, 512 * mebibyte, 12.4}, {PairPlatform::android, 1536 * mebibyte, std::nullopt}}});
    settle();
    EXPECT_EQ(shownValues(), values) << "the rows were made anew";
    EXPECT_TRUE(values[0]->isRolling());
    MotionValue& tint = section->valueTint(0);
    EXPECT_TRUE(tint.isMoving());
    now += 0.06;
    tint.step();
    EXPECT_GT(tint.value(), 0.4) << "the quick spring, not the gentle one";
    EXPECT_LT(tint.value(), 0.6);
    EXPECT_NE(colourOf(values[0]), ShellStyle::secondary());
    EXPECT_NE(colourOf(values[0]), ShellStyle::primary());
    now += 2;
    tint.step();
    EXPECT_FALSE(tint.isMoving());
    EXPECT_EQ(colourOf(values[0]), ShellStyle::primary());
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
    rows = section->rowTexts();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].endsWith(QStringLiteral(" 512 MB \u00b7 12%"))) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].endsWith(QStringLiteral(" 1.5 GB"))) << rows[1].toStdString();
    EXPECT_EQ(rows[2], QStringLiteral("Both 2.0 GB")) << "no CPU sum without both figures";
    test::screenshot(*panel, QStringLiteral("live-metrics-pane-pair"));

    engaged = false;
    paneChanges.set(1);
    settle();
    EXPECT_EQ(section->samplingKey(), std::nullopt) << "a pane that is not engaged samples nothing";
    model->pair().phase.set(PairTool::Idle{});
    settle();
    EXPECT_FALSE(section->isVisible()) << "the section goes with the pair";
}

// The tiles fade in on the gentle spring as the first reading comes, and the waiting state gives way
// to them at once; when the readings stop, the tiles leave as a picture fading where they stood
// while the waiting state fades in over it.
TEST_F(LiveMetricsPanelTest, TheTilesFadeInAndOutAndTheWaitingStateGivesWayAtOnce) {
    test::MotionFixture f;
    const DeviceTarget row = simulatorRow("SIM-1", "Lab_Phone");
    harness.showLive(row, std::make_shared<FakeController>());
    auto panel = makePanel();
    for (WidgetMotion* motion : {panel->tilesMotion(), panel->emptyMotion()}) {
        motion->value().setClock(f.clock());
    }
    ASSERT_TRUE(panel->emptyState()->isVisible());
    f.now += 2;
    panel->emptyMotion()->value().step();

    MetricsHistory minute;
    minute.append({.time = 1000, .cpuPercent = 40, .memoryBytes = 700ull << 20});
    metrics().setHistory(DeviceKind::simulator, "SIM-1", minute);
    ASSERT_EQ(panel->devicePart(), LiveMetricsPane::Device::readings);
    EXPECT_FALSE(panel->emptyState()->isVisible()) << "the waiting state leaves at once";
    ASSERT_TRUE(panel->tiles()->isVisible());
    f.now += 0.05;
    panel->tilesMotion()->value().step();
    EXPECT_GT(panel->tilesMotion()->look().opacity, 0);
    EXPECT_LT(panel->tilesMotion()->look().opacity, 1) << "the tiles fade in";
    f.now += 2;
    panel->tilesMotion()->value().step();
    EXPECT_EQ(panel->tilesMotion()->look().opacity, 1);

    const QRect stood(panel->tiles()->mapTo(panel.get(), QPoint()), panel->tiles()->size());
    minute.append({.time = 1001});
    metrics().setHistory(DeviceKind::simulator, "SIM-1", minute);
    ASSERT_EQ(panel->devicePart(), LiveMetricsPane::Device::noProcess);
    EXPECT_FALSE(panel->tiles()->isVisible());
    const QList<FadingPicture*> pictures =
        panel->findChildren<FadingPicture*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(), [&](FadingPicture* picture) {
        return picture->geometry() == stood;
    })) << "their picture fades where they stood";
    ASSERT_TRUE(panel->emptyState()->isVisible());
    f.now += 0.05;
    panel->emptyMotion()->value().step();
    EXPECT_LT(panel->emptyMotion()->look().opacity, 1) << "the waiting state fades in";
    test::screenshot(*panel, QStringLiteral("live-metrics-tiles-leaving"));
    f.now += 2;
    panel->emptyMotion()->value().step();
    EXPECT_EQ(panel->emptyMotion()->look().opacity, 1);
}

} // namespace
} // namespace obrisk
