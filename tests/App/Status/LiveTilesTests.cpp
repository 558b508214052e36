#include "App/Status/LiveStatus.h"
#include "App/Status/LiveTiles.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

std::vector<std::string> titles(const std::vector<LiveTile>& tiles) {
    std::vector<std::string> names;
    for (const LiveTile& tile : tiles) {
        names.push_back(tile.title);
    }
    return names;
}

TEST(Sparkline, MapsTheLastMinuteOntoTheCanvas) {
    EXPECT_TRUE(Sparkline::map({{5, 3}}, 100, 40).empty()) << "one point draws nothing";
    auto rising = Sparkline::map({{0, 400}, {60, 800}}, 120, 40);
    EXPECT_EQ(rising, (std::vector<std::pair<double, double>>{{0, 20}, {120, 0}}))
        << "the scale runs from 0 to the largest value";
    auto small = Sparkline::map({{30, 0.2}, {60, 0.8}}, 60, 10);
    EXPECT_DOUBLE_EQ(small[0].first, 30);
    EXPECT_DOUBLE_EQ(small[1].second, 2) << "values below 1 are drawn against a top of 1";
    auto flat = Sparkline::map({{0, 0}, {1, 0}}, 60, 10);
    EXPECT_EQ(flat[0].second, 10);
    EXPECT_EQ(flat[1].second, 10);
    auto old = Sparkline::map({{-30, 1}, {60, 1}}, 60, 10);
    EXPECT_LT(old[0].first, 0) << "older points lie left of the canvas, not squeezed in";
}

TEST(LiveTilesContent, MetricTilesFollowTheLatestSnapshotAndPeakOverTheMinute) {
    EXPECT_TRUE(LiveTilesContent::metricTiles({}).empty());
    MetricsHistory history;
    history.append({.time = 1, .cpuPercent = 250, .memoryBytes = 419430400});
    history.append({.time = 2, .cpuPercent = 37.6, .memoryBytes = 838860800, .bytesInPerSecond = 1000});
    std::vector<LiveTile> tiles = LiveTilesContent::metricTiles(history);
    ASSERT_EQ(titles(tiles), (std::vector<std::string>{"CPU", "Memory"}))
        << "one network rate alone shows no Network tile";
    EXPECT_EQ(tiles[0].value, "38%");
    EXPECT_EQ(tiles[0].note, "100% is one host core");
    EXPECT_EQ(tiles[0].tooltip, "Peak in the last 60 seconds: 250%");
    EXPECT_EQ(tiles[1].value, "800 MB");
    EXPECT_EQ(tiles[1].tooltip, "Peak in the last 60 seconds: 800 MB");
    EXPECT_EQ(tiles[1].series.size(), 2u);

    history.append(
        {.time = 3, .memoryBytes = 1073741824, .bytesInPerSecond = 2000, .bytesOutPerSecond = 500});
    tiles = LiveTilesContent::metricTiles(history);
    ASSERT_EQ(titles(tiles), (std::vector<std::string>{"Memory", "Network"}))
        << "a latest snapshot without CPU hides the CPU tile";
    EXPECT_EQ(tiles[0].value, "1.0 GB");
    EXPECT_EQ(tiles[1].value, "In 2 KB/s");
    EXPECT_EQ(tiles[1].note, "Out 500 bytes/s");
    EXPECT_EQ(tiles[1].series, (std::vector<SparkPoint>{{3, 2500}})) << "only snapshots with both rates";
    EXPECT_EQ(tiles[1].tooltip,
              std::string("Peak in the last 60 seconds: 2 KB/s\n") + LiveTilesContent::networkCounts)
        << "the peak, then what the counts leave out";

    // Without both rates there is no Network tile, also on a machine that cannot count them.
    history.append({.time = 4, .memoryBytes = 1073741824, .networkUnmeasured = true});
    tiles = LiveTilesContent::metricTiles(history);
    EXPECT_EQ(titles(tiles), (std::vector<std::string>{"Memory"}));
}

TEST(LiveTilesContent, StatusTilesShowWhatIsKnown) {
    LiveStatus status;
    EXPECT_TRUE(LiveTilesContent::of(status).tiles.empty());

    struct Case {
        std::optional<std::string> link;
        std::optional<std::string> codec;
        std::optional<double> bitrate;
        bool observed;
        std::optional<std::string> value;
        std::string note;
    };
    const Case cases[] = {
        {"Wi-Fi", std::nullopt, std::nullopt, false, "Wi-Fi", ""},
        {std::nullopt, "H.264", 4200000, false, "H.264", "4.2 Mbps"},
        {"Wi-Fi", "H.264", 4200000, true, "Wi-Fi \u00B7 H.264", "4.2 Mbps received"},
        {std::nullopt, std::nullopt, 4200000, true, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        StreamStatus stream;
        stream.codec = c.codec;
        stream.bitrate = c.bitrate;
        stream.bitrateIsObserved = c.observed;
        status.stream.set(stream);
        status.link.set(c.link);
        LiveTilesContent content = LiveTilesContent::of(status);
        if (!c.value) {
            EXPECT_TRUE(content.tiles.empty());
            continue;
        }
        ASSERT_EQ(content.tiles.size(), 1u);
        EXPECT_EQ(content.tiles[0].value, *c.value);
        EXPECT_EQ(content.tiles[0].note, c.note);
    }

    status.history.set(FrameHistory{{{10, 59.94}}});
    status.vitals.set(DeviceVitals{.battery = BatteryValue{85, std::nullopt, std::nullopt},
                                   .storage = StorageValue{32000000000, 128000000000}});
    LiveTilesContent content = LiveTilesContent::of(status);
    ASSERT_EQ(titles(content.tiles), (std::vector<std::string>{"Frame rate", "Battery", "Storage"}));
    EXPECT_EQ(content.tiles[0].value, "59.9 fps");
    EXPECT_EQ(content.tiles[1].value, "85%");
    EXPECT_EQ(content.tiles[1].note, "");
    EXPECT_EQ(content.tiles[2].value, "32 GB free of 128 GB");
    EXPECT_DOUBLE_EQ(*content.tiles[2].used, 0.75);

    status.vitals.set(DeviceVitals{.battery = BatteryValue{40, true, "Overheating"}});
    content = LiveTilesContent::of(status);
    EXPECT_EQ(content.tiles[1].value, "40%");
    EXPECT_EQ(content.tiles[1].state, "Charging");
    EXPECT_EQ(content.tiles[1].note, "Health: Overheating");
}

} // namespace
} // namespace obrisk
