#include "App/Web/WebFrameSource.h"

#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Platform/Simulator/SimPlatform.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"

#include <algorithm>
#include <future>
#include <string_view>
#include <utility>

namespace obrisk {

namespace {

// Waits for a device's answer on a stream thread; gives up (Cancelled) once the stream stops, so
// a quitting app never waits on a screenshot that its loop will not run any more.
template <class T>
T waitFor(std::future<T> answer, const std::stop_token& stop) {
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        throwIfCancelled(stop);
    }
    return answer.get();
}

boost::asio::awaitable<ControlImage> controllerScreenshot(std::weak_ptr<DeviceController> weak) {
    auto controller = weak.lock();
    if (!controller) {
        throw ControlError::unavailable("The device isn't connected any more.");
    }
    co_return co_await controller->screenshot(ControlImageFormat::jpeg, std::nullopt);
}

boost::asio::awaitable<RasterImage> backendScreenshot(std::weak_ptr<DeviceBackend> weak) {
    auto backend = weak.lock();
    if (!backend) {
        throw ControlError::unavailable("The device isn't connected any more.");
    }
    co_return co_await backend->screenshot();
}

// FNV-1a over the picture's bytes: equal bytes, equal hash.
std::uint64_t hashBytes(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : bytes) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return hash;
}

} // namespace

FeedTap::FeedTap(const std::shared_ptr<FrameFeed>& feed) {
    if (feed) {
        subscription_ = feed->subscribe([mailbox = mailbox_](const DeviceFrame& frame) {
            std::lock_guard lock(mailbox->mutex);
            mailbox->latest = frame;
        });
    }
}

std::optional<WebFrame> FeedTap::next(std::stop_token) {
    std::optional<DeviceFrame> frame;
    {
        std::lock_guard lock(mailbox_->mutex);
        frame = std::exchange(mailbox_->latest, std::nullopt);
    }
    if (!frame) {
        return std::nullopt;
    }
    if (const SurfaceFrame* shared = frame->surface()) {
        return surfaceFrame(*shared);
    }
    const DecodedFrame* decoded = frame->decoded();
    auto buffer = decoded ? WebPixels::buffer(decoded->image()) : nullptr;
    if (!buffer) {
        return std::nullopt;
    }
    return WebFrame{std::move(buffer)};
}

std::optional<WebFrame> FeedTap::surfaceFrame(const SurfaceFrame& frame) {
    if (!frame.surface) {
        return std::nullopt;
    }
    if (last_ && last_->surface == frame.surface) {
        if (last_->seed == frame.seed) {
            return std::nullopt;
        }
        last_->seed = frame.seed;
        return WebFrame{last_->buffer};
    }
    // The buffer reads the surface itself when the picture is encoded: nothing is copied here.
    auto buffer = WebPixelBuffer::wrapping(frame.surface);
    last_ = Last{frame.surface, frame.seed, buffer};
    return WebFrame{std::move(buffer)};
}

ControllerPoll::ControllerPoll(std::weak_ptr<DeviceController> controller, Executor executor, Clock& clock)
    : controller_(std::move(controller)), executor_(std::move(executor)), clock_(clock),
      earliest_(clock.now()) { }

std::optional<WebFrame> ControllerPoll::next(std::stop_token stop) {
    if (clock_.now() < earliest_) {
        return std::nullopt;
    }
    auto started = clock_.now();
    ControlImage image = waitFor(submitTo(executor_, controllerScreenshot(controller_)), stop);
    auto now = clock_.now();
    earliest_ = now + std::max<Clock::Duration>(now - started, webPollFloor);
    std::uint64_t hash = hashBytes(image.data);
    if (hash == lastHash_) {
        return std::nullopt;
    }
    lastHash_ = hash;
    return WebFrame{WebJPEGFrame{std::move(image.data), image.width, image.height}};
}

BackendPoll::BackendPoll(std::weak_ptr<DeviceBackend> backend, MainExecutor& main, Clock& clock)
    : backend_(std::move(backend)), main_(main), clock_(clock), earliest_(clock.now()) { }

std::optional<WebFrame> BackendPoll::next(std::stop_token stop) {
    if (clock_.now() < earliest_) {
        return std::nullopt;
    }
    auto started = clock_.now();
    RasterImage picture = waitFor(submitTo(main_.executor(), backendScreenshot(backend_)), stop);
    auto now = clock_.now();
    earliest_ = now + std::max<Clock::Duration>(2 * (now - started), webPollFloor);
    auto buffer = WebPixels::buffer(picture);
    if (!buffer) {
        return std::nullopt;
    }
    auto print = WebPixels::fingerprint(*buffer);
    if (print == lastPrint_) {
        return std::nullopt;
    }
    lastPrint_ = std::move(print);
    return WebFrame{std::move(buffer)};
}

} // namespace obrisk
