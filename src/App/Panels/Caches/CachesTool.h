#pragma once

// The developer caches pane without its widgets: the caches the service measured, largest first,
// the caches it left out, which one waits for the person's yes and which one is being cleared, and
// the text of the last failure. One tool lives as long as the app, with a service of its own.
//
//   auto caches = std::make_shared<CachesTool>();       // a CachesService of this process's home
//   co_await caches->scan(stop);                         // at most 120 s; items, skipped, error
//   caches->confirmingID.set(caches->items.get()[0].id); // the row's "Clear"
//   co_await caches->clear(caches->items.get()[0]);      // clears, then measures again
//   PaneSummary::caches(caches->total());
//
// The service measures and clears on the blocking pool, so the main thread never waits for a disk.
// Nothing stops overlapping calls: the service refuses a second one with its busy failure, which
// shows like any other. Owned by a shared pointer, the tool outlives its owner until its scans and
// clears end. Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceManagement/CacheModels.h"
#include "Runtime/Clock.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class CachesService;

class CachesTool : public std::enable_shared_from_this<CachesTool> {
public:
    static constexpr std::string_view tookTooLong =
        "Measuring took too long. A cache may be very large or on a slow drive. Try Rescan.";
    // How long a measurement may take before the pane stops waiting for it.
    static constexpr Clock::Duration measureLimit = std::chrono::seconds(120);

    // Without a service the tool makes one over this process's home and tools.
    explicit CachesTool(Clock& clock = Clock::live(), std::shared_ptr<CachesService> service = nullptr);
    CachesTool(const CachesTool&) = delete;
    CachesTool& operator=(const CachesTool&) = delete;

    // The caches of the last scan that succeeded, largest first; equal sizes in the service's order.
    Observable<std::vector<CacheItem>> items;
    // Whether any scan is under way (a refused second scan leaves it true while the first goes on).
    Observable<bool> isScanning{false};
    // The item being cleared, until the scan after its clear has ended.
    Observable<std::optional<std::string>> clearingID;
    Observable<std::optional<std::string>> error;
    // What the last scan that succeeded left out, as the service names it.
    Observable<std::vector<std::string>> skipped;
    // The item whose clear waits for the person's yes; the panel sets it, a clear resets it.
    Observable<std::optional<std::string>> confirmingID;

    CachesService& service() const noexcept { return *service_; }

    // The bytes of every listed item, whether its size is shown or not (at most the largest count).
    std::int64_t total() const;

    // Measures every cache; never fails. Cancelling `stop` ends it without a failure text.
    boost::asio::awaitable<void> scan(std::stop_token stop = {});
    // Clears `item` as the person saw it, then scans again; never fails. Nothing cancels a clear.
    boost::asio::awaitable<void> clear(CacheItem item);

    // Largest first; a stable order for equal sizes.
    static std::vector<CacheItem> ordered(std::vector<CacheItem> items);

private:
    static boost::asio::awaitable<void> scanning(std::shared_ptr<CachesTool> self, std::stop_token stop);
    static boost::asio::awaitable<void> clearing(std::shared_ptr<CachesTool> self, CacheItem item);

    Clock& clock_;
    std::shared_ptr<CachesService> service_;
    int runningScans_ = 0; // main thread only
};

} // namespace obrisk
