#include "App/Model/Apps/AppIconStore.h"

#include "DeviceManagement/AppIconService.h"

#include <algorithm>
#include <deque>

namespace obrisk {

// One fill: the apps still to ask for and the workers that ask, at most three at a time.
struct AppIconStore::Fill {
    ManagedPlatform platform;
    std::deque<InstalledApp> pending;
    std::vector<MainTask> workers;
};

AppIconStore::AppIconStore(std::shared_ptr<AppIconService> service) : service_(std::move(service)) { }

AppIconStore::~AppIconStore() {
    *alive_ = false;
    cancelFill();
}

void AppIconStore::cancelFill() {
    if (fill_) {
        for (const MainTask& worker : fill_->workers) {
            worker.cancel();
        }
        fill_.reset();
    }
}

void AppIconStore::load(const std::vector<InstalledApp>& apps, const ManagedPlatform& platform,
                        const Executor& executor) {
    if (platform_ != platform) {
        cancelFill();
        images.set({});
        resolved.set({});
        platform_ = platform;
    }
    std::set<std::string> done = resolved.get();
    std::deque<InstalledApp> pending;
    for (const InstalledApp& app : apps) {
        if (!done.contains(app.id)) {
            pending.push_back(app);
        }
    }
    if (pending.empty()) {
        return;
    }
    // The replaced fill's unfinished apps are still unresolved, so this list asks for them again.
    cancelFill();
    if (!service_) {
        service_ = std::make_shared<AppIconService>();
    }
    auto fill = std::make_shared<Fill>(Fill{platform, std::move(pending), {}});
    fill_ = fill;
    std::size_t workers = std::min(requestsInFlight, fill->pending.size());
    for (std::size_t i = 0; i < workers; ++i) {
        fill->workers.push_back(MainTask::start(
            executor, [this, fill](std::stop_token stop) { return request(fill, std::move(stop)); },
            "app icons"));
    }
}

// A worker takes the next pending app whenever its request ends, so three stay in flight and
// each icon shows as it arrives.
boost::asio::awaitable<void> AppIconStore::request(std::shared_ptr<Fill> fill, std::stop_token stop) {
    std::shared_ptr<bool> alive = alive_;
    std::shared_ptr<AppIconService> service = service_;
    while (!fill->pending.empty() && !stop.stop_requested()) {
        InstalledApp app = std::move(fill->pending.front());
        fill->pending.pop_front();
        std::optional<std::string> bytes = co_await service->icon(app, fill->platform, stop);
        // A replaced fill, or one a device change outran, applies nothing more.
        if (stop.stop_requested() || !*alive || platform_ != fill->platform) {
            co_return;
        }
        std::shared_ptr<const DecodedIcon> image = bytes && decode ? decode(*bytes) : nullptr;
        if (image) {
            Images now = images.get();
            now[app.id] = std::move(image);
            images.set(std::move(now));
        }
        std::set<std::string> now = resolved.get();
        now.insert(app.id);
        resolved.set(std::move(now));
    }
}

} // namespace obrisk
