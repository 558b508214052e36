#pragma once

// What a browser keeps of the services it was told about: one entry per browse result (the same
// instance seen on another interface or protocol is another result), each with the handle that
// resolves it and its advert once resolved; and whether a report of the whole set is due.
//
// A network can announce without end, so the table holds at most `capacity` results and passes
// over the rest; and a burst of changes makes one report, not one per change:
//
//   AdvertTable<Resolver*> table(AdvertBrowser::serviceLimit);
//   if (!table.contains(key) && table.hasRoom()) { table.add(key, resolverFor(key)); }
//   table.resolve(key, advert);
//   if (table.reportDue() && !timerArmed) { armReportTimer(); }          // after any change
//   if (auto all = table.takeReport()) { handlers.adverts(std::move(*all)); }   // when it fires
//
// Not thread-safe: the browser touches it on its own thread. Light header.

#include "Platform/Discovery/AdvertBrowser.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

struct AdvertKey {
    int interface = 0;
    int protocol = 0;
    std::string name;
    std::string domain;
    auto operator<=>(const AdvertKey&) const = default;
};

template <class Handle>
class AdvertTable {
public:
    explicit AdvertTable(std::size_t capacity) : capacity_(capacity) { }

    std::size_t size() const noexcept { return entries_.size(); }
    bool contains(const AdvertKey& key) const { return entries_.contains(key); }
    // Whether one more result fits; false also counts one result passed over.
    bool hasRoom() {
        if (entries_.size() < capacity_) {
            return true;
        }
        ++passedOver_;
        return false;
    }
    // Results passed over since the last call.
    std::size_t takePassedOver() noexcept { return std::exchange(passedOver_, 0); }

    // A new result, not resolved yet (nothing to report until it is). Ignored when it is known or
    // the table is full.
    void add(AdvertKey key, Handle handle) {
        if (entries_.size() < capacity_) {
            entries_.try_emplace(std::move(key), Entry{std::move(handle), std::nullopt});
        }
    }
    // The result's advert now; none: unresolvable for now.
    void resolve(const AdvertKey& key, std::optional<ServiceAdvert> advert) {
        const auto found = entries_.find(key);
        if (found != entries_.end() && found->second.advert != advert) {
            found->second.advert = std::move(advert);
            due_ = true;
        }
    }
    // The result's handle, now out of the table; none when it was not in it.
    std::optional<Handle> remove(const AdvertKey& key) {
        const auto found = entries_.find(key);
        if (found == entries_.end()) {
            return std::nullopt;
        }
        Handle handle = std::move(found->second.handle);
        due_ = due_ || found->second.advert.has_value();
        entries_.erase(found);
        return handle;
    }
    // Hands every handle to `release` once and empties the table.
    void clear(const std::function<void(Handle&)>& release) {
        for (auto& [key, entry] : entries_) {
            due_ = due_ || entry.advert.has_value();
            release(entry.handle);
        }
        entries_.clear();
    }

    // Whether the reported set changed since the last report.
    bool reportDue() const noexcept { return due_; }
    // The resolved adverts in key order, when a report is due; it is then no longer due.
    std::optional<std::vector<ServiceAdvert>> takeReport() {
        if (!due_) {
            return std::nullopt;
        }
        due_ = false;
        std::vector<ServiceAdvert> all;
        for (const auto& [key, entry] : entries_) {
            if (entry.advert) {
                all.push_back(*entry.advert);
            }
        }
        return all;
    }

private:
    struct Entry {
        Handle handle;
        std::optional<ServiceAdvert> advert; // once resolved
    };

    std::size_t capacity_;
    std::map<AdvertKey, Entry> entries_;
    std::size_t passedOver_ = 0;
    bool due_ = false;
};

} // namespace obrisk
