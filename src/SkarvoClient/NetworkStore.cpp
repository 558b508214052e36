/*
 * Keeps records, rows and costs in three deques that share positions, with an index from id to
 * arrival number. The public operations defined here take the one mutex; evict() and forgetAll()
 * expect it to be held already. add() replaces or appends, then evicts if a bound is passed.
 */
#include "NetworkStore.h"

namespace obrisk {

void NetworkStore::add(NetworkRecord record) {
    // The row and the cost are made before the lock is taken.
    NetworkRow row = record.row();
    const std::int64_t cost = record.cost();
    std::string id = record.id;
    std::lock_guard lock(mutex_);
    if (sealed_) {
        return;
    }
    ++received_;
    ++generation_;
    if (auto found = index_.find(id); found != index_.end()) {
        // Arrival number 120 with 100 evicted is position 20.
        auto at = static_cast<std::size_t>(found->second - evicted_);
        // Adds only the difference, so it must run before the old cost is overwritten: 900
        // replacing 1,200 lowers the total by 300.
        bytes_ += cost - costs_[at];
        records_[at] = std::move(record);
        rows_[at] = std::move(row);
        costs_[at] = cost;
    } else {
        index_.emplace(std::move(id), evicted_ + records_.size());
        records_.push_back(std::move(record));
        rows_.push_back(std::move(row));
        costs_.push_back(cost);
        bytes_ += cost;
    }
    // Tested after a replacement too, since a larger record can pass the byte bound without
    // raising the count.
    if (static_cast<std::int64_t>(records_.size()) > limits_.records || bytes_ > limits_.bytes) {
        evict();
    }
}

void NetworkStore::evict() {
    const std::size_t count = records_.size();
    // Of 5,001 records 500 go at once; below 20 records the first step takes just one.
    std::size_t taken = std::max<std::size_t>(count / 10, 1);
    std::int64_t bytes = bytes_;
    for (std::size_t i = 0; i < taken; ++i) {
        bytes -= costs_[i];
    }
    while (bytes > limits_.bytes && count - taken >= 2) {
        bytes -= costs_[taken];
        ++taken;
    }
    for (std::size_t i = 0; i < taken; ++i) {
        // The id is read from the front record, so the index entry must go before the record is
        // popped.
        index_.erase(records_.front().id);
        records_.pop_front();
        rows_.pop_front();
        costs_.pop_front();
    }
    evicted_ += taken;
    bytes_ = bytes;
}

std::optional<NetworkRecord> NetworkStore::record(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = index_.find(id);
    if (found == index_.end()) {
        return std::nullopt;
    }
    return records_[static_cast<std::size_t>(found->second - evicted_)];
}

NetworkStore::Rows NetworkStore::rows() const {
    std::lock_guard lock(mutex_);
    return {std::vector<NetworkRow>(rows_.begin(), rows_.end()), generation_, received_};
}

std::uint64_t NetworkStore::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::int64_t NetworkStore::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void NetworkStore::clear() {
    // Declared before the lock and therefore destroyed after it, so the records are freed with the
    // mutex released.
    std::deque<NetworkRecord> gone;
    std::lock_guard lock(mutex_);
    forgetAll(gone);
}

void NetworkStore::seal() {
    std::deque<NetworkRecord> gone;
    std::lock_guard lock(mutex_);
    // Set under the same lock as the emptying, so no add() can slip in between.
    sealed_ = true;
    forgetAll(gone);
}

// The records leave through `gone`, which the caller frees after releasing the lock: a full store
// holds tens of megabytes of bodies.
void NetworkStore::forgetAll(std::deque<NetworkRecord>& gone) {
    // Arrival numbers only grow, so the index of later records starts where these end.
    evicted_ += records_.size();
    gone.swap(records_);
    rows_.clear();
    costs_.clear();
    index_.clear();
    bytes_ = 0;
    ++generation_;
}

} // namespace obrisk
