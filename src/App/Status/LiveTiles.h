#pragma once

// What the live panel's tiles say, worked out from the live status: the frame rate, the host
// cost of a simulator or emulator (CPU, memory, network), the connection, the battery and the
// storage. The widgets only draw these values.
//
//   LiveTilesContent tiles = LiveTilesContent::of(status);
//   for (const LiveTile& tile : tiles.tiles) { ... }
//   auto line = Sparkline::map(tile.series, width, 40);   // canvas points, y down
//
// Main thread (it reads the live status); the helpers are pure.

#include "App/Status/LiveMetrics.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

class LiveStatus;

struct SparkPoint {
    double time = 0;
    double value = 0;
    bool operator==(const SparkPoint&) const = default;
};

struct Sparkline {
    static constexpr double window = 60;
    // Canvas points for a w × h canvas, y down: the right edge is the last point's time, the left
    // edge a minute earlier, 0 at the bottom and the larger of 1 and the highest value at the top.
    // Nothing for fewer than two points; nothing is clamped.
    static std::vector<std::pair<double, double>> map(const std::vector<SparkPoint>& points, double width,
                                                      double height);
};

struct LiveTile {
    enum class Kind { frameRate, cpu, memory, network, connection, battery, storage };
    Kind kind = Kind::frameRate;
    std::string title;
    std::string symbol;
    std::string value; // the main line
    // Right after the value in the secondary colour, in its row (the battery's charging state).
    std::string state;
    std::string
        note; // beside the value (metric tiles, the frame rate; after the state for the battery) or below it
    std::string tooltip; // empty: none
    std::vector<SparkPoint> series; // a chart when not empty or for chart tiles
    bool chart = false;
    std::string chartLabel; // what a screen reader says of the chart; empty: nothing more than the title
    std::optional<double> used; // the storage bar, 0 to 1
    bool operator==(const LiveTile&) const = default;
};

struct LiveTilesContent {
    // What the Network tile's counts leave out, under its peak.
    static constexpr const char* networkCounts =
        "Counts TCP bytes received and acknowledged by the device's processes. Not counted: UDP, "
        "connections opened and closed within one second, and other users' processes.";

    std::vector<LiveTile> tiles;
    bool operator==(const LiveTilesContent&) const = default;

    // The CPU, Memory and Network tiles of one history: none while it is empty; each tile while
    // the latest snapshot has its reading (the Network tile both its rates).
    static std::vector<LiveTile> metricTiles(const MetricsHistory& history);
    // Frame rate, the metric tiles, Connection, Battery and Storage, each while it has something.
    static LiveTilesContent of(const LiveStatus& status);
    // "4.2 Mbps received" or "4.2 Mbps".
    static std::string bitrate(double bitsPerSecond, bool observed);
};

} // namespace obrisk
