#include "App/Panels/Caches/CachesTool.h"

#include "App/Shared/ToolError.h"
#include "DeviceManagement/CachesService.h"
#include "Runtime/BlockingPool.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"
#include "Runtime/OneShot.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <exception>
#include <future>
#include <limits>

namespace obrisk {

namespace cachestool_detail {

// Runs one of the service's operations to its end on the calling thread (a blocking pool thread):
// the service walks folders and deletes files in its own steps, which must never hold up the
// main thread.
template <class T>
T finishHere(boost::asio::awaitable<T> operation) {
    boost::asio::io_context context;
    std::future<T> result = boost::asio::co_spawn(context, std::move(operation), boost::asio::use_future);
    context.run();
    return result.get();
}

// One measurement against the time limit: whichever ends first decides, and the other is stopped
// and waited for, so that the service is free again when the scan ends.
struct Race {
    struct Outcome {
        std::optional<std::vector<CacheItem>> items; // none: the time ran out first
        std::exception_ptr failure;
    };
    std::stop_source measuring;
    std::stop_source timing;
    OneShot<Outcome> first;
    OneShot<> measured;
    OneShot<> timed;

    void stopBoth() {
        measuring.request_stop();
        timing.request_stop();
    }
};

} // namespace cachestool_detail

CachesTool::CachesTool(Clock& clock, std::shared_ptr<CachesService> service)
    : clock_(clock), service_(service ? std::move(service) : std::make_shared<CachesService>()) { }

std::int64_t CachesTool::total() const {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    std::int64_t sum = 0;
    for (const CacheItem& item : items.get()) {
        std::int64_t bytes = std::max<std::int64_t>(item.bytes, 0);
        sum = bytes > most - sum ? most : sum + bytes;
    }
    return sum;
}

std::vector<CacheItem> CachesTool::ordered(std::vector<CacheItem> items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const CacheItem& a, const CacheItem& b) { return a.bytes > b.bytes; });
    return items;
}

boost::asio::awaitable<void> CachesTool::scan(std::stop_token stop) {
    return scanning(shared_from_this(), std::move(stop));
}

boost::asio::awaitable<void> CachesTool::clear(CacheItem item) {
    return clearing(shared_from_this(), std::move(item));
}

boost::asio::awaitable<void> CachesTool::scanning(std::shared_ptr<CachesTool> self, std::stop_token stop) {
    using cachestool_detail::Race;
    // Scans are counted: a second one refused while the first goes on must not show the first as over.
    ++self->runningScans_;
    self->isScanning.set(true);
    auto race = std::make_shared<Race>();
    // The caller's cancellation reaches both the measurement and the time limit.
    std::stop_callback cancelled(stop, [race] { race->stopBoth(); });

    std::shared_ptr<CachesService> service = self->service_;
    BlockingPool::shared().start(
        [service, race] {
            Race::Outcome outcome;
            try {
                outcome.items = cachestool_detail::finishHere(service->scan(race->measuring.get_token()));
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            race->first.settle(std::move(outcome));
            race->measured.settle();
        },
        "caches.scan");
    self->clock_.sleepAsync(measureLimit, race->timing.get_token(), [race](bool elapsed) {
        Race::Outcome outcome;
        if (!elapsed) {
            outcome.failure = std::make_exception_ptr(Cancelled());
        }
        race->first.settle(std::move(outcome));
        race->timed.settle();
    });

    Race::Outcome first = co_await race->first.value();
    race->stopBoth();
    co_await race->measured.value();
    co_await race->timed.value();

    if (first.failure) {
        if (!(isCancellation(first.failure) && stop.stop_requested())) {
            self->error.set(ToolError::describe(first.failure));
        }
    } else if (first.items) {
        self->items.set(ordered(std::move(*first.items)));
        self->skipped.set(self->service_->skipped());
        self->error.set(std::nullopt);
    } else {
        self->error.set(std::string(tookTooLong));
    }
    --self->runningScans_;
    self->isScanning.set(self->runningScans_ > 0);
}

boost::asio::awaitable<void> CachesTool::clearing(std::shared_ptr<CachesTool> self, CacheItem item) {
    self->confirmingID.set(std::nullopt);
    self->clearingID.set(item.id);
    std::shared_ptr<CachesService> service = self->service_;
    std::function<void()> job = [service, item] {
        ClearConfirmation confirmation = ClearConfirmation::of(item);
        cachestool_detail::finishHere(service->clear(item, std::move(confirmation)));
    };
    try {
        co_await offload(std::move(job), "caches.clear");
        self->error.set(std::nullopt);
    } catch (...) {
        self->error.set(ToolError::describe(std::current_exception()));
    }
    // The list is always what was measured after the clear, whether the clear worked or not.
    co_await scanning(self, {});
    self->clearingID.set(std::nullopt);
}

} // namespace obrisk
