#pragma once

// A bounded, append-only list of a page's console lines or requests, each numbered in sequence, read
// with a cursor: a reader passes back the last sequence it saw and gets what came after, with how
// many entries it lost to eviction.
//
//   WebJournal<ControlWebConsoleEntry> console(500);
//   console.append(entry);                         // its sequence follows the journal's last
//   auto read = console.read(cursor, 100);         // entries, cursor, missed, more
//
// Numbering starts above every sequence any journal of this process has given out, so a cursor kept
// from a page's earlier recorder (one that closed and was attached again) reads the new journal
// from its start, with `missed` counting only what this journal itself dropped, instead of
// silently skipping the new page's first entries.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace obrisk {

namespace webJournalDetail {
inline std::atomic<std::int64_t>& highest() {
    static std::atomic<std::int64_t> value{0};
    return value;
}
inline void raise(std::int64_t sequence) {
    auto& value = highest();
    std::int64_t seen = value.load();
    while (seen < sequence && !value.compare_exchange_weak(seen, sequence)) { }
}
} // namespace webJournalDetail

template <class Entry>
class WebJournal {
public:
    struct Read {
        std::vector<Entry> entries;
        std::int64_t cursor = 0;
        std::int64_t missed = 0;
        bool more = false;
    };

    explicit WebJournal(std::size_t capacity = 500)
        : WebJournal(capacity, webJournalDetail::highest().load()) { }
    // Numbering after `base`: the first entry gets base + 1.
    WebJournal(std::size_t capacity, std::int64_t base)
        : capacity_(std::max<std::size_t>(capacity, 1)), base_(base), last_(base) { }

    std::int64_t append(Entry entry) {
        entry.sequence = ++last_;
        webJournalDetail::raise(last_);
        entries_.push_back(std::move(entry));
        while (entries_.size() > capacity_) {
            entries_.pop_front();
        }
        return last_;
    }

    Read read(std::optional<std::int64_t> after, std::int64_t limit) const {
        const auto count = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
        Read out;
        if (!after || *after > last_) {
            const std::size_t start = entries_.size() > count ? entries_.size() - count : 0;
            out.entries.assign(entries_.begin() + static_cast<std::ptrdiff_t>(start), entries_.end());
            out.cursor = last_;
            return out;
        }
        const std::int64_t oldest = entries_.empty() ? last_ + 1 : entries_.front().sequence;
        // A cursor from before this journal began counts from the journal's start.
        const std::int64_t from = std::max(*after, base_);
        const auto skip = static_cast<std::size_t>(
            std::clamp<std::int64_t>(from - oldest + 1, 0, static_cast<std::int64_t>(entries_.size())));
        const std::size_t end = std::min(entries_.size(), skip + count);
        out.entries.assign(entries_.begin() + static_cast<std::ptrdiff_t>(skip),
                           entries_.begin() + static_cast<std::ptrdiff_t>(end));
        out.cursor = out.entries.empty() ? *after : out.entries.back().sequence;
        out.missed = std::max<std::int64_t>(oldest - from - 1, 0);
        out.more = end < entries_.size();
        return out;
    }

    // Where the entry of `sequence` is kept, or nothing once it was evicted.
    Entry* find(std::int64_t sequence) {
        if (entries_.empty() || sequence < entries_.front().sequence || sequence > last_) {
            return nullptr;
        }
        return &entries_[static_cast<std::size_t>(sequence - entries_.front().sequence)];
    }

    const std::deque<Entry>& entries() const noexcept { return entries_; }
    std::vector<Entry> all() const { return {entries_.begin(), entries_.end()}; }
    std::int64_t last() const noexcept { return last_; }
    std::int64_t base() const noexcept { return base_; }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    std::size_t capacity_;
    std::int64_t base_;
    std::int64_t last_;
    std::deque<Entry> entries_;
};

} // namespace obrisk
