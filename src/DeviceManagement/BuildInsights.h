#pragma once

// Timing insights from the build history, per tool, project and selection: how many builds
// succeeded and failed, the 50th, 75th and 95th percentiles of the successful build times
// (nearest rank, no interpolation), and how the latest successful build compares with the median.
//
//   for (const BuildInsight& insight : BuildInsights::summarize(history.all())) ...

#include "DeviceManagement/BuildRecord.h"

#include <optional>
#include <string>
#include <vector>

namespace obrisk {

struct BuildInsight {
    std::string project;
    std::string selection;
    std::string tool;
    long builds = 0;
    long failures = 0;
    double p50 = 0;
    double p75 = 0;
    double p95 = 0;
    // 0.25: the latest successful build took 25% longer than p50; absent with fewer than two.
    std::optional<double> latestAgainstMedian;

    // "xcode/Shop/App"
    std::string id() const { return tool + "/" + project + "/" + selection; }

    bool operator==(const BuildInsight&) const = default;
};

namespace BuildInsights {

// The insights of the groups with a successful build, most recently active group first.
std::vector<BuildInsight> summarize(const std::vector<BuildRecord>& records);

// Nearest-rank percentile (fraction between 0 and 1); absent for no values.
std::optional<double> percentile(double fraction, std::vector<double> values);

} // namespace BuildInsights

} // namespace obrisk
