#pragma once

// The captured exchanges of one capture, bounded by a number of records and by an estimate of their
// memory (NetworkRecord::cost). The relay adds records from its links' queues while the network views
// read rows, look records up, clear, and finally seal the store when the capture stops; every
// operation may be called from any thread.
//
// When a bound is passed the oldest tenth of the records goes at once (at least one record), and
// more of the oldest while the bytes still do not fit; the newest record is never taken by that
// second step. A record with an id already held replaces that record whole, in its place.
// After seal() the store stays empty for good: a relay link still running cannot add to it.
// generation changes with every accepted add, clear and seal, so a reader rebuilds only on change.

#include "NetworkRecord.h"
#include "NetworkRow.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace obrisk {

class NetworkStore {
public:
    struct Limits {
        std::int64_t records = 5000;
        std::int64_t bytes = 33'554'432;
    };

    struct Rows {
        // Oldest first.
        std::vector<NetworkRow> rows;
        std::uint64_t generation = 0;
        // Records stored so far, replacements included, as of these rows.
        std::int64_t received = 0;
    };

    NetworkStore() : NetworkStore(Limits{}) { }
    explicit NetworkStore(Limits limits) : limits_(limits) { }
    NetworkStore(const NetworkStore&) = delete;
    NetworkStore& operator=(const NetworkStore&) = delete;

    void add(NetworkRecord record);
    std::optional<NetworkRecord> record(const std::string& id) const;
    // The rows, the generation they belong to and the count received, read together.
    Rows rows() const;
    std::uint64_t generation() const;
    // Every record add() took since the store was made, replaced and evicted ones included.
    std::int64_t received() const;
    Limits limits() const noexcept { return limits_; }

    void clear();
    // Forgets every record and refuses all later ones.
    void seal();

private:
    const Limits limits_;
    mutable std::mutex mutex_;
    // Records and their rows in the order of first arrival. The index maps an id to its arrival
    // number; the record sits at that number minus `evicted_`, so an eviction touches only the
    // entries it removes.
    std::deque<NetworkRecord> records_;
    std::deque<NetworkRow> rows_;
    std::deque<std::int64_t> costs_;
    std::unordered_map<std::string, std::uint64_t> index_;
    std::uint64_t evicted_ = 0;
    std::int64_t bytes_ = 0;
    std::uint64_t generation_ = 0;
    std::int64_t received_ = 0;
    bool sealed_ = false;

    void evict();
    void forgetAll(std::deque<NetworkRecord>& gone);
};

} // namespace obrisk
