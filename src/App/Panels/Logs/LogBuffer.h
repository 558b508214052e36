#pragma once

// The lines fetched for the shown device: a bounded list of accepted entries, oldest first, the
// visible rows under the current filter, per-source line counts, and the cursor (the newest time
// seen, with the lines already taken at that time) from which the next fetch continues. Each
// append says how the visible rows changed, so the table updates without reloading.
//
//   LogBuffer buffer(50000);
//   LogChange change = buffer.append(fetched);   // appended(rows, bumped), none, replaced
//   buffer.adopt(filter, rowsBuiltElsewhere, totalAtSnapshot);
//   buffer.clear();                              // the cursor stays
//
// A value, main thread only. Moderately heavy: pulls the log query.

#include "App/Panels/Logs/LogRows.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace obrisk {

struct LogChange {
    enum class Kind : unsigned char { appended, none, replaced, refiltered };

    Kind kind = Kind::none;
    std::int64_t rows = 0; // appended: new rows at the end
    std::optional<std::size_t> bumped; // appended: the former last row, whose count grew

    static LogChange appended(std::int64_t rows, std::optional<std::size_t> bumped) {
        return {Kind::appended, rows, bumped};
    }
    static LogChange none() { return {}; }
    static LogChange replaced() { return {Kind::replaced, 0, std::nullopt}; }
    static LogChange refiltered() { return {Kind::refiltered, 0, std::nullopt}; }

    bool operator==(const LogChange&) const = default;
};

class LogBuffer {
public:
    static constexpr std::int64_t noLine = std::numeric_limits<std::int64_t>::min();

    explicit LogBuffer(std::size_t capacity);

    // Lines older than the cursor, and lines already taken at the cursor's time, are dropped.
    // The batch is put in time order first, so interleaved sources lose nothing.
    LogChange append(std::vector<ControlLogLine> lines);
    // Up to `n` sources with the most held lines; ties by name.
    std::vector<std::pair<std::string, std::int64_t>> noisiest(std::size_t n) const;
    // Takes rows built elsewhere from a snapshot taken at `upTo` accepted lines, and brings them up
    // to date with what came and went since.
    void adopt(LogFilter filter, LogRows rows, std::int64_t upTo);
    void clear();

    const std::vector<LogEntry>& all() const noexcept { return all_; }
    const LogRows& shown() const noexcept { return shown_; }
    const LogFilter& filter() const noexcept { return filter_; }
    const std::map<std::string, std::int64_t, std::less<>>& counts() const noexcept { return counts_; }
    std::int64_t total() const noexcept { return total_; }
    std::int64_t newest() const noexcept { return newest_; }
    // The distinct lines already taken at the newest time.
    std::size_t takenAtNewest() const noexcept { return atNewest_.size(); }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    void trim();

    std::vector<LogEntry> all_;
    LogRows shown_;
    LogFilter filter_;
    std::map<std::string, std::int64_t, std::less<>> counts_;
    std::int64_t total_ = 0;
    std::int64_t newest_ = noLine;
    std::unordered_set<ControlLogLine> atNewest_;
    std::size_t capacity_;
};

} // namespace obrisk
