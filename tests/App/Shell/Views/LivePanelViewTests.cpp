#include "App/Shell/Views/LivePanelView.h"

#include "App/Kit/MotionFixture.h"

#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Status/LiveStatus.h"
#include "App/Status/Views/LiveTilesView.h"
#include "QtTestApp.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>

namespace obrisk {
namespace {

using test::settle;

// The model showing `target` live, and the status following it as the model's.
void showLive(FakeShellModel& model, const DeviceTarget& target, LiveStatus& status) {
    model.rows = {target};
    model.selected = target.id;
    model.live = {target.id};
    model.shownPhase = ConnectionPhase::live();
    status.attach({.shown = [target] {
        return LiveShown{
            .selectedID = target.id, .kind = target.kind, .deviceID = target.deviceID, .live = true};
    }});
    model.liveModel = &status;
}

TEST(LivePanel, ShowsVitalsAdviceAndTilesOfTheShownDevice) {
    test::qtApplication();
    FakeShellModel model;
    DeviceTarget phone = DeviceTarget::make("android:R5", DeviceKind::androidPhone, "R5", "Pixel 9 Pro", "",
                                            DeviceAvailability::ready());
    LiveStatus status;
    showLive(model, phone, status);
    model.liveStarts[phone.id] = std::chrono::system_clock::now() - std::chrono::seconds(42);

    LivePanelView panel(model, model, model);
    panel.show();
    panel.refresh();
    settle();
    EXPECT_TRUE(model.readingsOpen) << "an open panel reads the device";
    EXPECT_FALSE(panel.modelLabel()->isVisible()) << "nothing read yet";
    EXPECT_FALSE(panel.adviceBox()->isVisible());
    EXPECT_TRUE(panel.tiles()->tiles().empty());
    EXPECT_FALSE(panel.tiles()->isVisible()) << "no tile before a reading, and no room kept for one";

    StreamStatus stream;
    stream.codec = "H.264";
    stream.bitrate = 4200000;
    stream.slow = true;
    status.stream.set(stream);
    status.link.set("Wi-Fi");
    FrameHistory frames;
    for (int t = 1; t <= 30; ++t) {
        frames.append(t, 50 + (t % 7));
    }
    status.history.set(frames);
    status.vitals.set(DeviceVitals{BatteryValue{85, true, "Good"}, StorageValue{32000000000, 128000000000},
                                   "Pixel 9 Pro", "Android 15"});
    MetricsHistory metrics;
    for (int t = 1; t <= 40; ++t) {
        metrics.append({.time = static_cast<double>(t),
                        .cpuPercent = 80.0 + (t % 5) * 12,
                        .memoryBytes = (1500ull + static_cast<unsigned long long>(t) * 4) << 20});
    }
    status.metrics().setHistory(phone.kind, phone.deviceID, metrics);
    // Another device's minute, which a second view may follow, is never shown for this one.
    status.metrics().setHistory(DeviceKind::simulator, "OTHER", {{{.time = 40, .cpuPercent = 1}}});
    panel.refresh();
    settle();
    EXPECT_EQ(panel.modelLabel()->text(), QStringLiteral("Pixel 9 Pro"));
    EXPECT_EQ(panel.osLabel()->text(), QStringLiteral("Android 15"));
    ASSERT_TRUE(panel.adviceBox()->isVisible());
    EXPECT_EQ(
        panel.adviceText()->text(),
        QStringLiteral("The connection is struggling to keep up. Picture quality cannot be changed during "
                       "this session. Try faster Wi-Fi or connect a USB cable."));
    std::vector<LiveTileView*> tiles = panel.tiles()->tiles();
    ASSERT_EQ(tiles.size(), 6u);
    EXPECT_EQ(tiles[0]->tile().title, "Frame rate");
    EXPECT_TRUE(tiles[0]->accessibleDescription().startsWith(QString::fromStdString(tiles[0]->tile().value)))
        << tiles[0]->accessibleDescription().toStdString();
    EXPECT_TRUE(
        tiles[0]->accessibleDescription().endsWith(QStringLiteral(". Frame rate over the last 60 seconds")));
    EXPECT_EQ(tiles[1]->tile().title, "CPU");
    EXPECT_EQ(tiles[2]->tile().title, "Memory");
    EXPECT_EQ(tiles[3]->tile().value, "Wi-Fi \u00B7 H.264");
    // The battery's charging state and health run on from its figure in one row.
    EXPECT_EQ(tiles[4]->tile().value, "85%");
    EXPECT_EQ(tiles[4]->accessibleDescription(), QStringLiteral("85%. Charging. Health: Good"));
    EXPECT_EQ(tiles[4]->height(), 2 * LiveTileView::padding + 14 + 6 + 18) << "one row under its title";
    EXPECT_EQ(tiles[5]->tile().title, "Storage");
    EXPECT_GT(tiles[0]->height(), tiles[4]->height()) << "a chart makes the tile taller";
    EXPECT_EQ(tiles[1]->toolTip(), QStringLiteral("Peak in the last 60 seconds: 128%"));
    for (std::size_t i = 1; i < tiles.size(); ++i) {
        EXPECT_GE(tiles[i]->geometry().top(), tiles[i - 1]->geometry().bottom()) << "tiles never overlap";
    }
    test::screenshot(panel, QStringLiteral("live-panel-tiles"));
    // A steady rate fills the chart under its line down to the zero, where the minute has readings.
    QImage frameRate = tiles[0]->grab().toImage();
    double dpr = frameRate.devicePixelRatio();
    const int chartBottom = LiveTileView::padding + 14 + 6 + 18 + 6 + LiveTileView::chartHeight;
    const double inner = tiles[0]->width() - 2.0 * LiveTileView::padding;
    auto pixel = [&](double across) {
        return frameRate.pixelColor(static_cast<int>((LiveTileView::padding + across * inner) * dpr),
                                    static_cast<int>((chartBottom - 4) * dpr));
    };
    EXPECT_NE(pixel(0.8), pixel(0.2)) << "read: filled; before the first reading: the tile";

    // The frame-rate tile follows a new reading at once, as Copy Diagnostics reads it.
    frames.append(31, 12);
    status.history.set(frames);
    EXPECT_EQ(panel.tiles()->tiles()[0]->tile().value, "12.0 fps");

    // Copy Diagnostics puts the diagnosis on the clipboard, and nothing more: no note comes.
    QApplication::clipboard()->clear();
    model.diagnosticsText = "Pixel 9 Pro: live";
    const int labels = static_cast<int>(panel.findChildren<QLabel*>().size());
    panel.copyDiagnostics()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Pixel 9 Pro: live"));
    settle();
    EXPECT_EQ(static_cast<int>(panel.findChildren<QLabel*>().size()), labels);
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        EXPECT_NE(label->text(), QStringLiteral("Copied"));
    }

    status.stream.set({});
    panel.refresh();
    EXPECT_FALSE(panel.adviceBox()->isVisible());
    panel.hide();
    EXPECT_FALSE(model.readingsOpen) << "a closed panel stops reading";
}

// The panel of a live emulator opens under its pill in the main window before its frame rate and
// host cost have been read, with no room kept for the tiles still to come. The Frame rate tile
// comes with the first frame, the CPU and Memory tiles with the first reading of the host cost and
// the Network tile with the second, each pushing the buttons down, and the panel stays inside the
// main window, its tiles scrolling.
TEST(LivePanel, ThePanelGrowsWithItsTilesAndStaysInsideTheMainWindowAsTheHostCostComes) {
    test::qtApplication();
    FakeShellModel model;
    DeviceTarget emulator = DeviceTarget::make("avd:Pixel_9", DeviceKind::emulator, "emulator-5554",
                                               "Pixel_9", "", DeviceAvailability::ready());
    LiveStatus status;
    showLive(model, emulator, status);
    StreamStatus stream;
    stream.codec = "H.264";
    status.stream.set(stream);
    status.link.set("USB");
    status.vitals.set(DeviceVitals{BatteryValue{100, true, std::nullopt},
                                   StorageValue{6000000000, 8000000000}, "sdk_gphone64", "Android 15"});

    QWidget window;
    window.setGeometry(100, 60, 1000, 640);
    auto* pill = new QWidget(&window);
    pill->setGeometry(460, 16, 80, 24);
    window.show();
    settle();
    LivePanelView panel(model, model, model);
    panel.showUnder(pill);
    settle();
    auto copyAt = [&] { return panel.copyDiagnostics()->mapToGlobal(QPoint(0, 0)); };
    auto insideWindow = [&] { return panel.frameGeometry().bottom() <= window.frameGeometry().bottom(); };
    int aimed = copyAt().y();
    EXPECT_TRUE(insideWindow()) << panel.frameGeometry().bottom() << " under "
                                << window.frameGeometry().bottom();

    FrameHistory frames;
    frames.append(1, 58);
    status.history.set(frames);
    settle();
    EXPECT_GT(copyAt().y(), aimed) << "the Frame rate tile took new room";
    aimed = copyAt().y();
    MetricsHistory metrics;
    metrics.append({.time = 1, .cpuPercent = 40, .memoryBytes = 1500ull << 20});
    status.metrics().setHistory(emulator.kind, emulator.deviceID, metrics);
    panel.refresh();
    settle();
    EXPECT_GT(copyAt().y(), aimed) << "the CPU and Memory tiles took new room";
    metrics.append({.time = 2,
                    .cpuPercent = 42,
                    .memoryBytes = 1501ull << 20,
                    .bytesInPerSecond = 2000,
                    .bytesOutPerSecond = 500});
    status.metrics().setHistory(emulator.kind, emulator.deviceID, metrics);
    panel.refresh();
    settle();
    std::vector<LiveTileView*> tiles = panel.tiles()->tiles();
    ASSERT_EQ(tiles.size(), 7u);
    EXPECT_EQ(tiles[3]->tile().title, "Network");
    EXPECT_TRUE(insideWindow()) << panel.frameGeometry().bottom() << " under "
                                << window.frameGeometry().bottom();
    // What the panel's room leaves out is scrolled to: the last tile can be brought in.
    auto* scroll = qobject_cast<QAbstractScrollArea*>(panel.tiles()->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    LiveTileView* storage = tiles.back();
    EXPECT_LE(storage->mapTo(&panel, QPoint(0, storage->height())).y(),
              panel.copyDiagnostics()->mapTo(&panel, QPoint(0, 0)).y());
    test::screenshot(panel, QStringLiteral("live-panel-emulator-in-window"));
    panel.hide();
}

TEST(LivePanel, TheNetworkTileShowsTheRatesWhileBothAreRead) {
    test::qtApplication();
    FakeShellModel model;
    DeviceTarget simulator = DeviceTarget::make("sim:UDID", DeviceKind::simulator, "UDID", "iPhone 16", "",
                                                DeviceAvailability::ready());
    LiveStatus status;
    showLive(model, simulator, status);
    LivePanelView panel(model, model, model);
    panel.resize(320, 560);
    panel.show();

    MetricsHistory metrics;
    for (int t = 1; t <= 40; ++t) {
        metrics.append({.time = static_cast<double>(t),
                        .cpuPercent = 60.0 + (t % 4) * 9,
                        .memoryBytes = 900ull << 20,
                        .bytesInPerSecond = 250000.0 + (t % 6) * 90000,
                        .bytesOutPerSecond = 12000.0 + (t % 3) * 3000});
    }
    status.metrics().setHistory(simulator.kind, simulator.deviceID, metrics);
    panel.refresh();
    settle();
    auto network = [&]() -> LiveTileView* {
        for (LiveTileView* tile : panel.tiles()->tiles()) {
            if (tile->tile().title == "Network" && tile->isVisible()) {
                return tile;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(network()) << "a simulator whose network is measured shows its Network tile";
    EXPECT_EQ(network()->tile().value, "In 610 KB/s");
    EXPECT_EQ(network()->tile().note, "Out 15 KB/s");
    EXPECT_EQ(network()->toolTip().toStdString(),
              std::string("Peak in the last 60 seconds: 718 KB/s\n") + LiveTilesContent::networkCounts);
    test::screenshot(panel, QStringLiteral("live-panel-network"));

    metrics.append({.time = 41, .cpuPercent = 70, .memoryBytes = 900ull << 20, .networkUnmeasured = true});
    status.metrics().setHistory(simulator.kind, simulator.deviceID, metrics);
    panel.refresh();
    settle();
    EXPECT_FALSE(network()) << "no rates, no Network tile";
}

// A new reading rolls in: the old figure moves up and fades while the new one comes from below, on
// the gentle spring; names (a link, a codec) and the storage figures change at once, and a tile
// that now stands for another kind never rolls from that one's figure.
TEST(LivePanel, ANewReadingRollsInOnTheTile) {
    test::MotionFixture f;
    QWidget window;
    window.resize(340, 200);
    auto* view = new LiveTileView(&window);
    view->roll().setClock(f.clock());
    view->resize(320, 120);
    window.show();
    LiveTile rate{.kind = LiveTile::Kind::frameRate, .title = "Frame rate", .value = "58.0 fps"};
    view->setTile(rate);
    EXPECT_FALSE(view->roll().isMoving()) << "a first reading is drawn as it is";
    // The painted figures reach a screen reader too, with the note and what the chart plots.
    EXPECT_EQ(view->accessibleName(), QStringLiteral("Frame rate"));
    EXPECT_EQ(view->accessibleDescription(), QStringLiteral("58.0 fps"));
    LiveTile cpu{.kind = LiveTile::Kind::cpu,
                 .title = "CPU",
                 .value = "41%",
                 .note = "peak 97%",
                 .chart = true,
                 .chartLabel = "CPU over the last 60 seconds"};
    LiveTileView heard;
    heard.setTile(cpu);
    EXPECT_EQ(heard.accessibleDescription(), QStringLiteral("41%. peak 97%. CPU over the last 60 seconds"));

    rate.value = "12.0 fps";
    view->setTile(rate);
    ASSERT_TRUE(view->roll().isMoving());
    EXPECT_EQ(view->rollingValue(), "58.0 fps");
    f.now += 0.08;
    view->roll().step();
    EXPECT_GT(view->roll().value(), 0);
    EXPECT_LT(view->roll().value(), 1);
    test::screenshot(window, QStringLiteral("live-tile-rolling"));
    f.now += 2;
    view->roll().step();
    EXPECT_FALSE(view->roll().isMoving());
    EXPECT_EQ(view->rollingValue(), "");

    struct Case {
        LiveTile from;
        LiveTile to;
        bool rolls;
        std::string rollingNote;
    };
    const std::vector<Case> cases{
        {{.kind = LiveTile::Kind::connection, .title = "Connection", .value = "Wi-Fi", .note = "4.2 Mbps"},
         {.kind = LiveTile::Kind::connection, .title = "Connection", .value = "Wi-Fi", .note = "3.1 Mbps"},
         true,
         "4.2 Mbps"},
        {{.kind = LiveTile::Kind::connection, .title = "Connection", .value = "Wi-Fi"},
         {.kind = LiveTile::Kind::connection, .title = "Connection", .value = "USB"},
         false,
         ""},
        {{.kind = LiveTile::Kind::storage, .title = "Storage", .value = "3 GB free of 8 GB"},
         {.kind = LiveTile::Kind::storage, .title = "Storage", .value = "2 GB free of 8 GB"},
         false,
         ""},
        {{.kind = LiveTile::Kind::cpu, .title = "CPU", .value = "40%"},
         {.kind = LiveTile::Kind::memory, .title = "Memory", .value = "700 MB"},
         false,
         ""},
    };
    for (const Case& c : cases) {
        auto* tile = new LiveTileView(&window);
        tile->show();
        tile->setTile(c.from);
        tile->setTile(c.to);
        EXPECT_EQ(tile->roll().isMoving(), c.rolls) << c.to.value;
        EXPECT_EQ(tile->rollingNote(), c.rollingNote) << c.to.value;
    }
}

// Each kind of tile keeps its view: a tile that joins the column fades in on the gentle spring
// while the ones already there stay as they are, and one that leaves fades where it stood.
TEST(LivePanel, TilesThatComeFadeInAndTilesThatGoFadeWhereTheyStood) {
    test::MotionFixture f;
    QWidget window;
    window.resize(340, 400);
    auto* column = new LiveTilesView(&window);
    column->setMotionClock(f.clock());
    column->setGeometry(0, 0, 320, 400);
    window.show();
    const LiveTile link{.kind = LiveTile::Kind::connection, .title = "Connection", .value = "Wi-Fi"};
    const LiveTile battery{.kind = LiveTile::Kind::battery, .title = "Battery", .value = "85%"};
    column->setContent({.tiles = {link}});
    LiveTileView* connection = column->tiles()[0];
    f.now += 2;
    column->arrival(LiveTile::Kind::connection)->value().step();

    column->setContent({.tiles = {link, battery}});
    ASSERT_EQ(column->tiles().size(), 2u);
    EXPECT_EQ(column->tiles()[0], connection) << "the tile already there keeps its view";
    EXPECT_FALSE(column->arrival(LiveTile::Kind::connection)->isMoving());
    WidgetMotion* arrival = column->arrival(LiveTile::Kind::battery);
    f.now += 0.05;
    arrival->value().step();
    EXPECT_GT(arrival->look().opacity, 0);
    EXPECT_LT(arrival->look().opacity, 1) << "the battery fades in";
    f.now += 2;
    arrival->value().step();
    EXPECT_EQ(arrival->look().opacity, 1);

    column->layout()->activate();
    const QRect stood = column->tiles()[1]->geometry();
    column->setContent({.tiles = {link}});
    EXPECT_EQ(column->tiles(), std::vector<LiveTileView*>{connection});
    const QList<FadingPicture*> pictures = column->findChildren<FadingPicture*>();
    EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(), [&](FadingPicture* picture) {
        return picture->geometry() == stood;
    })) << "the battery fades where it stood";
}

// The advice comes and goes on the gentle spring: it fades in growing from 0.97 about its centre
// while the room it takes opens under the head, and leaves the same way, keeping its words; with
// reduced motion it only fades, in 0.12 s.
TEST(LivePanel, TheSlowConnectionAdviceGrowsInAndFadesOut) {
    test::MotionFixture f;
    FakeShellModel model;
    DeviceTarget phone = DeviceTarget::make("android:R5", DeviceKind::androidPhone, "R5", "Pixel 9 Pro", "",
                                            DeviceAvailability::ready());
    LiveStatus status;
    showLive(model, phone, status);
    LivePanelView panel(model, model, model);
    panel.adviceMotion()->value().setClock(f.clock());
    panel.show();
    panel.refresh();
    settle();
    const int closed = panel.height();

    StreamStatus slow;
    slow.slow = true;
    status.stream.set(slow);
    panel.refresh();
    QWidget* box = panel.adviceBox();
    ASSERT_TRUE(box->isVisible());
    const int roomWidth = box->parentWidget()->width();
    f.now += 0.05;
    panel.adviceMotion()->value().step();
    const StageMotion::Look partWay = panel.adviceMotion()->look();
    EXPECT_GT(partWay.opacity, 0);
    EXPECT_LT(partWay.opacity, 1);
    EXPECT_GT(partWay.scale, 0.97);
    EXPECT_LT(partWay.scale, 1);
    EXPECT_LT(box->width(), roomWidth) << "smaller about its centre on the way in";
    EXPECT_GT(box->x(), 0);
    EXPECT_GT(panel.height(), closed);
    EXPECT_LT(box->parentWidget()->height(), box->height()) << "its room is still opening";
    test::screenshot(panel, QStringLiteral("live-panel-advice-coming"));
    f.now += 2;
    panel.adviceMotion()->value().step();
    EXPECT_FALSE(panel.adviceMotion()->isMoving());
    EXPECT_EQ(box->geometry(), QRect(0, 0, roomWidth, box->parentWidget()->height()));
    const int open = panel.height();
    EXPECT_GT(open, closed);

    status.stream.set({});
    panel.refresh();
    f.now += 0.05;
    panel.adviceMotion()->value().step();
    EXPECT_TRUE(box->isVisible()) << "it fades out rather than vanishing";
    EXPECT_FALSE(panel.adviceText()->text().isEmpty()) << "keeping the advice it gave";
    EXPECT_LT(panel.adviceMotion()->look().opacity, 1);
    EXPECT_LT(panel.height(), open);
    f.now += 2;
    panel.adviceMotion()->value().step();
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(panel.height(), closed);

    ReducedMotion::force(true);
    status.stream.set(slow);
    panel.refresh();
    f.now += 0.06;
    panel.adviceMotion()->value().step();
    EXPECT_NEAR(panel.adviceMotion()->look().opacity, 0.5, 1e-6) << "linear over 0.12 s";
    EXPECT_EQ(panel.adviceMotion()->look().scale, 1) << "a plain fade";
    f.now += 0.07;
    panel.adviceMotion()->value().step();
    EXPECT_FALSE(panel.adviceMotion()->isMoving());
}

} // namespace
} // namespace obrisk
