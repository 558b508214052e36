#include "App/Panels/Logs/LogRows.h"

#include "App/Panels/Logs/LogNormalizer.h"

#include <algorithm>

namespace obrisk {

std::string LogEntry::sourceOf(const ControlLogLine& line) {
    return line.process.value_or("system");
}

LogEntry LogEntry::of(ControlLogLine line) {
    std::string source = sourceOf(line);
    std::string key = LogNormalizer::normalize(line.message);
    return LogEntry{std::move(line), std::move(source), std::move(key)};
}

bool LogFilter::admits(const LogEntry& entry) const {
    if (rank(entry.line.level) < rank(minimum)) {
        return false;
    }
    if (processes && !processes->contains(entry.source)) {
        return false;
    }
    if (!mutes.isEmpty()) {
        if (mutes.processes.contains(entry.source)) {
            return false;
        }
        if (mutes.patterns.contains(LogMuteSet::Pattern{entry.source, entry.key, {}})) {
            return false;
        }
    }
    return query.matches(entry.line);
}

std::string LogRow::copyText() const {
    if (count < 2) {
        return line.message;
    }
    return line.message + " (x" + std::to_string(count) + ")";
}

LogRows::Outcome LogRows::add(const LogEntry& entry, const LogFilter& filter) {
    if (!filter.admits(entry)) {
        return Outcome::hidden;
    }
    ++lines;
    if (filter.collapse && !rows.empty()) {
        LogRow& tail = rows.back();
        if (tail.source == entry.source && tail.line.level == entry.line.level && tail.key == entry.key) {
            ++tail.count;
            tail.last = entry.line.atMilliseconds;
            return Outcome::bumped;
        }
    }
    rows.push_back(LogRow{entry.line, 1, entry.line.atMilliseconds, entry.source, entry.key});
    return Outcome::added;
}

void LogRows::trim(std::span<const LogEntry> dropped, const LogFilter& filter) {
    std::size_t index = 0;
    for (const LogEntry& entry : dropped) {
        if (!filter.admits(entry)) {
            continue;
        }
        if (index >= rows.size()) {
            break;
        }
        --rows[index].count;
        --lines;
        if (rows[index].count == 0) {
            ++index;
        }
    }
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(index));
}

void LogRows::drop(std::int64_t milliseconds) {
    auto keep = std::find_if(rows.begin(), rows.end(),
                             [milliseconds](const LogRow& row) { return row.last >= milliseconds; });
    if (keep == rows.begin()) {
        return;
    }
    for (auto row = rows.begin(); row != keep; ++row) {
        lines -= row->count;
    }
    rows.erase(rows.begin(), keep);
}

LogRows LogRows::build(const std::vector<LogEntry>& entries, const LogFilter& filter) {
    LogRows built;
    built.rows.reserve(entries.size() / 4);
    for (const LogEntry& entry : entries) {
        built.add(entry, filter);
    }
    return built;
}

} // namespace obrisk
