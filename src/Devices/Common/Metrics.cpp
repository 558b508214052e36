#include "Devices/Common/Metrics.h"

#include "Runtime/Cancellation.h"
#include "Runtime/JSONValue.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Worker.h"

#include <fmt/format.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fcntl.h>
#include <unistd.h>

namespace obrisk {

namespace metricsDetail {

std::int64_t truncated(double count) {
    if (std::isnan(count)) {
        return 0;
    }
    if (count >= 9.2e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (count <= -9.2e18) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(std::trunc(count));
}

std::string quoted(std::string_view text) {
    return JSONValue(std::string(text)).encoded();
}

} // namespace metricsDetail

struct Metrics::Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable drained;
    std::deque<std::function<void()>> work;
    bool busy = false;
    bool stopping = false;
    Worker worker;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [&] { return stopping || !work.empty(); });
            if (work.empty()) {
                return;
            }
            auto next = std::move(work.front());
            work.pop_front();
            busy = true;
            lock.unlock();
            next();
            lock.lock();
            busy = false;
            if (work.empty()) {
                drained.notify_all();
            }
        }
    }
};

Metrics::Metrics(std::optional<std::filesystem::path> path, Clock& clock)
    : path_(std::move(path)), clock_(clock) { }

Metrics::~Metrics() {
    if (!queue_) {
        return;
    }
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    queue_->ready.notify_all();
    queue_->worker.join();
}

Metrics& Metrics::shared() {
    static Metrics* metrics = [] {
        const char* path = std::getenv("OBRISK_DEVICES_METRICS");
        return new Metrics(path ? std::optional<std::filesystem::path>(path) : std::nullopt);
    }();
    return *metrics;
}

std::string Metrics::line(std::string_view metric, DeviceKind lane, double milliseconds) {
    using metricsDetail::quoted;
    return fmt::format("{{\"metric\":{},\"lane\":{},\"ms\":{}}}", quoted(metric), quoted(rawValue(lane)),
                       JSONValue(milliseconds).encoded());
}

std::string Metrics::bridgeLine(std::string_view link, double gaps, double lost, double resets) {
    using namespace metricsDetail;
    return fmt::format(
        "{{\"metric\":\"bridge-quality\",\"lane\":\"iphone\",\"link\":{},\"gaps\":{},\"lost\":{},"
        "\"resets\":{}}}",
        quoted(link), truncated(gaps), truncated(lost), truncated(resets));
}

Metrics::Queue& Metrics::queue() {
    std::call_once(queueMade_, [this] {
        queue_ = std::make_unique<Queue>();
        queue_->worker = Worker("metrics", [queue = queue_.get()] { queue->run(); });
    });
    return *queue_;
}

void Metrics::handOff(std::function<void()> work) {
    Queue& made = queue();
    {
        std::lock_guard lock(made.mutex);
        made.work.push_back(std::move(work));
    }
    made.ready.notify_one();
}

void Metrics::record(std::string_view metric, DeviceKind lane, double milliseconds) {
    if (!path_) {
        return;
    }
    handOff([this, text = line(metric, lane, milliseconds)] { append(text); });
}

void Metrics::bridgeQuality(std::string_view link, double gaps, double lost, double resets) {
    if (!path_) {
        return;
    }
    handOff([this, text = bridgeLine(link, gaps, lost, resets)] { append(text); });
}

void Metrics::frame(DeviceKind lane) {
    if (!path_) {
        return;
    }
    handOff([this, lane] { countFrame(lane); });
}

void Metrics::countFrame(DeviceKind lane) {
    ++frames_;
    auto now = clock_.now();
    if (!windowStart_) {
        windowStart_ = now;
    }
    double elapsed = std::chrono::duration<double>(now - *windowStart_).count();
    if (elapsed >= 1.0) {
        append(line("fps", lane, static_cast<double>(frames_) / elapsed));
        frames_ = 0;
        windowStart_ = now;
    }
}

void Metrics::append(const std::string& text) const {
    std::string withFeed = text + "\n";
    OwnedDescriptor file(::open(path_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!file) {
        return;
    }
    [[maybe_unused]] auto written = ::write(file.get(), withFeed.data(), withFeed.size());
}

void Metrics::flush() {
    if (!path_) {
        return;
    }
    Queue& made = queue();
    std::unique_lock lock(made.mutex);
    made.drained.wait(lock, [&] { return made.work.empty() && !made.busy; });
}

namespace metricsDetail {

boost::asio::awaitable<void> watchStalls(Metrics* metrics, Clock* clock, std::stop_token stop) {
    auto last = clock->now();
    for (;;) {
        try {
            co_await clock->sleep(Metrics::stallTick, stop);
        } catch (const Cancelled&) {
            co_return;
        }
        auto now = clock->now();
        double gap = std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
        if (gap > Metrics::stallThresholdMilliseconds) {
            metrics->record("main-stall", DeviceKind::simulator, gap);
        }
    }
}

} // namespace metricsDetail

Subscription Metrics::watchMainThread(MainExecutor& main) {
    if (!path_) {
        return {};
    }
    auto stop = std::make_shared<std::stop_source>();
    boost::asio::co_spawn(main.executor(), metricsDetail::watchStalls(this, &clock_, stop->get_token()),
                          boost::asio::detached);
    return Subscription([stop] { stop->request_stop(); });
}

} // namespace obrisk
