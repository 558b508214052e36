#pragma once

// The undo list of the conditions one simulator controller changed (settings, a location route, a
// status-bar override). The first change of a setting records how to put it back; later changes
// record nothing, so one restore brings back the state from before the first change.
//
//   if (!restores.contains("statusBar")) restores.append("statusBar", clearStatusBar);
//   co_await restores.restoreAll();   // most recent first; a failed undo stays for the next try
//
// Thread-safe; the lock is held only to scan, append, remove and copy, never while an undo runs.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

class SimRestores {
public:
    using Undo = std::function<boost::asio::awaitable<void>()>;

    bool contains(const std::string& key) const;
    void append(std::string key, Undo undo);
    // The recorded keys in recording order.
    std::vector<std::string> keys() const;

    // Runs every recorded undo, the last recorded first. A successful undo removes every entry of
    // its key; a failing one stays. Fails with the error of the earliest recorded failing entry.
    // Entries recorded meanwhile are left for the next walk.
    boost::asio::awaitable<void> restoreAll();
    // The same walk over the entries whose key `which` accepts; the others stay as they are.
    boost::asio::awaitable<void> restore(std::function<bool(const std::string& key)> which);

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Undo>> entries_;
};

} // namespace obrisk
