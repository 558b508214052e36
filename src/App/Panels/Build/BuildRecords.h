#pragma once

// The build history as the panel shows it: every finished run with its timings, read from the
// history store and kept in step with it, the newest runs, and what the runs of one project and
// selection say together.
//
//   BuildRecords records(store, [&] { changed(); });
//   co_await records.restore();                   // read from the store while it is empty
//   co_await records.add(record);                 // stored, and shown even when the store failed
//
// Main thread only; the store is read and written off it. Every change is reported to `changed`.

#include "DeviceManagement/BuildHistory.h"
#include "DeviceManagement/BuildInsights.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class BuildRecords {
public:
    static constexpr std::size_t recentLimit = 6;

    // `store` is blocking: it is used off the main thread.
    BuildRecords(std::shared_ptr<BuildHistory> store, std::function<void()> changed)
        : store_(std::move(store)), changed_(std::move(changed)) { }
    BuildRecords(const BuildRecords&) = delete;
    BuildRecords& operator=(const BuildRecords&) = delete;

    // An empty history is read again from the store.
    boost::asio::awaitable<void> restore();
    // Stores a finished run.
    boost::asio::awaitable<void> add(BuildRecord record);

    const std::vector<BuildRecord>& all() const noexcept { return records_; }
    // The newest runs first, at most six.
    std::vector<BuildRecord> recent() const;
    // What the runs of the project (by its history name) with the selection say, when there are any.
    std::optional<BuildInsight> insight(const std::string& project, const std::string& selection) const;

    // "12.3s" below a minute, "2m 05s" from one.
    static std::string format(double seconds);

private:
    const std::shared_ptr<BuildHistory> store_;
    const std::function<void()> changed_;
    std::vector<BuildRecord> records_;
};

} // namespace obrisk
