/*
 * Holds the run history in memory, with new runs at the back, and sends the store's blocking calls
 * through offload(), where each call has its own shared pointer to the store. What the store
 * returns replaces the list, and the queries read just this copy.
 */
#include "App/Panels/Build/BuildRecords.h"

#include "Runtime/Offload.h"

#include <cstdio>

namespace obrisk {

boost::asio::awaitable<void> BuildRecords::restore() {
    if (!records_.empty()) {
        co_return;
    }
    std::function<std::vector<BuildRecord>()> read = [store = store_] { return store->all(); };
    records_ = co_await offload(std::move(read), "build.history");
    changed_();
}

boost::asio::awaitable<void> BuildRecords::add(BuildRecord record) {
    // The lambda copies the record, so the original is still there to push back when the append
    // throws.
    std::function<std::optional<std::vector<BuildRecord>>()> append =
        [store = store_, record]() -> std::optional<std::vector<BuildRecord>> {
        try {
            return store->append(record);
        } catch (...) {
            return std::nullopt; // the store keeps the record and writes it with the next append
        }
    };
    std::optional<std::vector<BuildRecord>> stored = co_await offload(std::move(append), "build.history");
    if (stored) {
        records_ = std::move(*stored);
    } else {
        records_.push_back(std::move(record));
    }
    changed_();
}

std::vector<BuildRecord> BuildRecords::recent() const {
    // With eight records from is 2: the reverse walk starts at the newest and stops before the two
    // oldest, giving six.
    const std::size_t from = records_.size() > recentLimit ? records_.size() - recentLimit : 0;
    return std::vector<BuildRecord>(records_.rbegin(), records_.rend() - static_cast<std::ptrdiff_t>(from));
}

std::optional<BuildInsight> BuildRecords::insight(const std::string& project,
                                                  const std::string& selection) const {
    std::vector<BuildRecord> matching;
    for (const BuildRecord& record : records_) {
        // Both must match exactly, so callers have to pass the project name as it was recorded,
        // from BuildToolModel::projectName().
        if (record.project == project && record.selection == selection) {
            matching.push_back(record);
        }
    }
    std::vector<BuildInsight> insights = BuildInsights::summarize(matching);
    return insights.empty() ? std::nullopt : std::optional<BuildInsight>(insights.front());
}

// From a minute up the fraction is cut off: 125.9 becomes 125 and prints as 2m 05s.
std::string BuildRecords::format(double seconds) {
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1fs", seconds);
    } else {
        const auto whole = static_cast<long long>(seconds);
        std::snprintf(text, sizeof text, "%lldm %02llds", whole / 60, whole % 60);
    }
    return text;
}

} // namespace obrisk
