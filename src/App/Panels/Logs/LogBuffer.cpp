/*
 * Keeps a bounded list of log entries, the rows a filter makes of them, and a count per source.
 * append sorts a batch, drops lines already taken, updates the rows and trims the oldest entries,
 * then reports what changed so a view can update only that. adopt swaps in rows built elsewhere
 * and catches up on lines that arrived meanwhile. total_ counts every line ever taken and does not
 * shrink on a trim, which is what makes that catching up possible.
 */
#include "App/Panels/Logs/LogBuffer.h"

#include <algorithm>

namespace obrisk {

LogBuffer::LogBuffer(std::size_t capacity) : capacity_(capacity) { }

LogChange LogBuffer::append(std::vector<ControlLogLine> lines) {
    // Devices hand back lines of several sources interleaved; taken in the order given, a line a
    // little older than its predecessor would be lost for good, since the next fetch starts later.
    std::stable_sort(lines.begin(), lines.end(), [](const ControlLogLine& a, const ControlLogLine& b) {
        return a.atMilliseconds < b.atMilliseconds;
    });
    std::vector<LogEntry> collected;
    collected.reserve(lines.size());
    for (ControlLogLine& line : lines) {
        const std::int64_t at = line.atMilliseconds;
        // Fetches may overlap. Older lines are dropped, and those at exactly newest_ are compared
        // with the set of lines seen at that millisecond, so a new line sharing the time still
        // gets in.
        if (at < newest_) {
            continue;
        }
        if (at == newest_) {
            if (!atNewest_.insert(line).second) {
                continue;
            }
        } else {
            newest_ = at;
            atNewest_.clear();
            // The set needs its copy now, because the line is moved into its entry below.
            atNewest_.insert(line);
        }
        LogEntry entry = LogEntry::of(std::move(line));
        auto count = counts_.find(entry.source);
        if (count == counts_.end()) {
            counts_.emplace(entry.source, 1);
        } else {
            ++count->second;
        }
        collected.push_back(std::move(entry));
    }
    if (collected.empty()) {
        return LogChange::none();
    }
    total_ += static_cast<std::int64_t>(collected.size());

    const std::size_t before = shown_.rows.size();
    std::int64_t added = 0;
    bool bumped = false;
    // Has to run before the entries are moved into all_, which leaves collected with moved-from
    // values.
    for (const LogEntry& entry : collected) {
        switch (shown_.add(entry, filter_)) {
        case LogRows::Outcome::added:
            ++added;
            break;
        case LogRows::Outcome::bumped:
            // Only a bump before the first added row touches a row the view already has; later
            // bumps fall on rows that are new in this batch. With 5 rows before, the bumped row is
            // index 4.
            bumped = bumped || added == 0;
            break;
        case LogRows::Outcome::hidden:
            break;
        }
    }
    all_.insert(all_.end(), std::make_move_iterator(collected.begin()),
                std::make_move_iterator(collected.end()));

    // The tenth of slack spares a trim on each append. With a capacity of 1000, 1100 entries stay,
    // and 1101 are cut back to 1000.
    if (all_.size() > capacity_ + capacity_ / 10) {
        trim();
        return LogChange::replaced();
    }
    if (added == 0 && !bumped) {
        return LogChange::none();
    }
    std::optional<std::size_t> bumpedRow;
    if (bumped && before > 0) {
        bumpedRow = before - 1;
    }
    return LogChange::appended(added, bumpedRow);
}

void LogBuffer::trim() {
    const std::size_t excess = all_.size() - capacity_;
    std::span<const LogEntry> oldest(all_.data(), excess);
    for (const LogEntry& entry : oldest) {
        auto count = counts_.find(entry.source);
        if (count == counts_.end()) {
            continue;
        }
        if (count->second >= 2) {
            --count->second;
        } else {
            // A source whose last entry goes is removed, so noisiest does not list it with zero.
            counts_.erase(count);
        }
    }
    // Must come before the erase, since oldest is a view into all_.
    shown_.trim(oldest, filter_);
    all_.erase(all_.begin(), all_.begin() + static_cast<std::ptrdiff_t>(excess));
}

std::vector<std::pair<std::string, std::int64_t>> LogBuffer::noisiest(std::size_t n) const {
    std::vector<std::pair<std::string, std::int64_t>> pairs(counts_.begin(), counts_.end());
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // The smaller of the two sizes is used because resize would otherwise pad the list with empty
    // pairs. Sources with equal counts keep the order they have in counts_.
    pairs.resize(std::min(n, pairs.size()));
    return pairs;
}

void LogBuffer::adopt(LogFilter filter, LogRows rows, std::int64_t upTo) {
    filter_ = std::move(filter);
    shown_ = std::move(rows);
    // upTo is the value of total_ the rows were built at. With total_ at 1200 and upTo at 1150,
    // the last 50 entries are added; the clamp covers entries that a trim or clear has since
    // removed.
    const std::int64_t missing =
        std::clamp<std::int64_t>(total_ - upTo, 0, static_cast<std::int64_t>(all_.size()));
    for (auto entry = all_.end() - missing; entry != all_.end(); ++entry) {
        shown_.add(*entry, filter_);
    }
    if (!all_.empty()) {
        shown_.drop(all_.front().line.atMilliseconds);
    }
}

// newest_ stays, so lines older than the last one taken are still refused after clearing. total_
// and the filter stay as well.
void LogBuffer::clear() {
    all_.clear();
    shown_ = LogRows{};
    counts_.clear();
    atNewest_.clear();
}

} // namespace obrisk
