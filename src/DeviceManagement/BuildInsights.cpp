#include "DeviceManagement/BuildInsights.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace obrisk::BuildInsights {

std::optional<double> percentile(double fraction, std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const double n = static_cast<double>(values.size());
    const double rank = std::clamp(std::ceil(fraction * n), 1.0, n);
    return values[static_cast<std::size_t>(rank) - 1];
}

std::vector<BuildInsight> summarize(const std::vector<BuildRecord>& records) {
    std::map<std::string, std::vector<const BuildRecord*>> groups;
    for (const BuildRecord& record : records) {
        groups[record.tool + "/" + record.project + "/" + record.selection].push_back(&record);
    }
    std::vector<std::pair<BuildRecord::Date, BuildInsight>> dated;
    for (auto& [key, group] : groups) {
        std::stable_sort(group.begin(), group.end(), [](const BuildRecord* a, const BuildRecord* b) {
            return a->finishedAt < b->finishedAt;
        });
        std::vector<double> times;
        long failures = 0;
        for (const BuildRecord* record : group) {
            if (record->outcome == BuildRecord::Outcome::succeeded) {
                times.push_back(record->buildSeconds);
            } else if (record->outcome == BuildRecord::Outcome::failed) {
                ++failures;
            }
        }
        if (times.empty()) {
            continue;
        }
        const BuildRecord& latest = *group.back();
        BuildInsight insight{latest.project,
                             latest.selection,
                             latest.tool,
                             static_cast<long>(times.size()),
                             failures,
                             *percentile(0.5, times),
                             *percentile(0.75, times),
                             *percentile(0.95, times),
                             std::nullopt};
        if (times.size() >= 2 && insight.p50 > 0) {
            insight.latestAgainstMedian = times.back() / insight.p50 - 1;
        }
        dated.emplace_back(latest.finishedAt, std::move(insight));
    }
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<BuildInsight> insights;
    insights.reserve(dated.size());
    for (auto& [date, insight] : dated) {
        insights.push_back(std::move(insight));
    }
    return insights;
}

} // namespace obrisk::BuildInsights
