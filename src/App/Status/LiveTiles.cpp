#include "App/Status/LiveTiles.h"

#include "App/Status/LiveStatus.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace obrisk {

namespace {

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The points of one series and its peak, walking the history in order.
struct Series {
    std::vector<SparkPoint> points;
    std::optional<double> peak;
};

Series seriesOf(const MetricsHistory& history,
                const std::function<std::optional<double>(const MetricsSnapshot&)>& value) {
    Series series;
    for (const MetricsSnapshot& snapshot : history.points) {
        if (std::optional<double> v = value(snapshot)) {
            series.points.push_back({snapshot.time, *v});
            series.peak = std::max(series.peak.value_or(*v), *v);
        }
    }
    return series;
}

std::optional<double> networkSum(const MetricsSnapshot& snapshot) {
    if (snapshot.bytesInPerSecond && snapshot.bytesOutPerSecond) {
        return *snapshot.bytesInPerSecond + *snapshot.bytesOutPerSecond;
    }
    return std::nullopt;
}

LiveTile metricTile(LiveTile::Kind kind, std::string title, std::string symbol, std::string value,
                    std::string note, const Series& series, const std::optional<std::string>& peak) {
    LiveTile tile;
    tile.kind = kind;
    tile.title = std::move(title);
    tile.symbol = std::move(symbol);
    tile.value = std::move(value);
    tile.note = std::move(note);
    tile.series = series.points;
    tile.chart = true;
    if (peak) {
        tile.tooltip = "Peak in the last 60 seconds: " + *peak;
    }
    return tile;
}

} // namespace

std::vector<std::pair<double, double>> Sparkline::map(const std::vector<SparkPoint>& points, double width,
                                                      double height) {
    std::vector<std::pair<double, double>> mapped;
    if (points.size() < 2) {
        return mapped;
    }
    const double end = points.back().time;
    double top = 1;
    for (const SparkPoint& point : points) {
        top = std::max(top, point.value);
    }
    for (const SparkPoint& point : points) {
        mapped.emplace_back(width * ((point.time - end + window) / window), height * (1 - point.value / top));
    }
    return mapped;
}

std::vector<LiveTile> LiveTilesContent::metricTiles(const MetricsHistory& history) {
    std::vector<LiveTile> tiles;
    if (history.points.empty()) {
        return tiles;
    }
    const MetricsSnapshot& latest = history.points.back();
    if (latest.cpuPercent) {
        Series series = seriesOf(history, [](const MetricsSnapshot& s) { return s.cpuPercent; });
        tiles.push_back(
            metricTile(LiveTile::Kind::cpu, "CPU", "cpu", formatted("%.0f%%", *latest.cpuPercent),
                       "100% is one host core", series,
                       series.peak ? std::optional(formatted("%.0f%%", *series.peak)) : std::nullopt));
    }
    if (latest.memoryBytes) {
        std::optional<std::uint64_t> peakBytes;
        for (const MetricsSnapshot& s : history.points) {
            if (s.memoryBytes) {
                peakBytes = std::max(peakBytes.value_or(*s.memoryBytes), *s.memoryBytes);
            }
        }
        Series series = seriesOf(history, [](const MetricsSnapshot& s) -> std::optional<double> {
            return s.memoryBytes ? std::optional(static_cast<double>(*s.memoryBytes)) : std::nullopt;
        });
        tiles.push_back(metricTile(LiveTile::Kind::memory, "Memory", "memorychip",
                                   MetricsText::memory(latest.memoryBytes).value_or(""), "Physical footprint",
                                   series, MetricsText::memory(peakBytes)));
    }
    if (latest.bytesInPerSecond && latest.bytesOutPerSecond) {
        Series series = seriesOf(history, networkSum);
        LiveTile tile =
            metricTile(LiveTile::Kind::network, "Network", "arrow.up.arrow.down",
                       "In " + MetricsText::rate(*latest.bytesInPerSecond),
                       "Out " + MetricsText::rate(*latest.bytesOutPerSecond), series,
                       series.peak ? std::optional(MetricsText::rate(*series.peak)) : std::nullopt);
        tile.tooltip += std::string(tile.tooltip.empty() ? "" : "\n") + networkCounts;
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

std::string LiveTilesContent::bitrate(double bitsPerSecond, bool observed) {
    return formatted("%.1f Mbps", bitsPerSecond / 1000000) + (observed ? " received" : "");
}

LiveTilesContent LiveTilesContent::of(const LiveStatus& status) {
    LiveTilesContent content;
    const FrameHistory frames = status.history.get();
    if (!frames.points.empty()) {
        LiveTile tile;
        tile.kind = LiveTile::Kind::frameRate;
        tile.title = "Frame rate";
        tile.symbol = "waveform.path";
        tile.value = formatted("%.1f fps", frames.points.back().fps);
        tile.note = "Last 60 seconds";
        tile.chart = true;
        tile.chartLabel = "Frame rate over the last 60 seconds";
        for (const FrameHistory::Point& point : frames.points) {
            tile.series.push_back({point.time, point.fps});
        }
        content.tiles.push_back(std::move(tile));
    }
    // The host cost of the device the status shows, never of another one a second view follows.
    if (const LiveShown shown = status.shown(); shown.kind) {
        const MetricsHistory history = status.metrics().historyOf(*shown.kind, shown.deviceID);
        std::vector<LiveTile> hostTiles = metricTiles(history);
        for (LiveTile& tile : hostTiles) {
            content.tiles.push_back(std::move(tile));
        }
    }
    const StreamStatus stream = status.stream.get();
    const std::optional<std::string> link = status.link.get();
    if (link || stream.codec) {
        LiveTile tile;
        tile.kind = LiveTile::Kind::connection;
        tile.title = "Connection";
        tile.symbol = "point.3.connected.trianglepath.dotted";
        tile.value = link && stream.codec ? *link + " \u00B7 " + *stream.codec : link ? *link : *stream.codec;
        if (stream.bitrate) {
            tile.note = bitrate(*stream.bitrate, stream.bitrateIsObserved);
        }
        content.tiles.push_back(std::move(tile));
    }
    const DeviceVitals vitals = status.vitals.get();
    if (vitals.battery) {
        LiveTile tile;
        tile.kind = LiveTile::Kind::battery;
        tile.title = "Battery";
        tile.symbol = "battery.100percent";
        tile.value = std::to_string(vitals.battery->percent) + "%";
        if (vitals.battery->charging) {
            tile.state = *vitals.battery->charging ? "Charging" : "Not charging";
        }
        if (vitals.battery->health) {
            tile.note = "Health: " + *vitals.battery->health;
        }
        content.tiles.push_back(std::move(tile));
    }
    if (vitals.storage && vitals.storage->total > 0) {
        LiveTile tile;
        tile.kind = LiveTile::Kind::storage;
        tile.title = "Storage";
        tile.symbol = "internaldrive";
        tile.value = MetricsText::bytes(vitals.storage->free) + " free of " +
                     MetricsText::bytes(vitals.storage->total);
        tile.used =
            1 - static_cast<double>(vitals.storage->free) / static_cast<double>(vitals.storage->total);
        content.tiles.push_back(std::move(tile));
    }
    return content;
}

} // namespace obrisk
