#include "Devices/Simulator/Screen/SimFramebuffer.h"

#include "DeviceManagement/BackendFailure.h"
#include "Runtime/Offload.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace obrisk {

namespace {

using namespace std::chrono_literals;

// Copies a locked BGRA surface; nothing when its rows are too short for its width.
std::optional<SimFrameImage> simCopyLocked(const SimSurface& surface) {
    SimFrameImage image;
    image.width = surface.width();
    image.height = surface.height();
    image.bytesPerRow = surface.bytesPerRow();
    if (image.bytesPerRow < image.width * 4 || !surface.baseAddress()) {
        return std::nullopt;
    }
    image.pixels.assign(surface.baseAddress(), surface.baseAddress() + image.bytesPerRow * image.height);
    return image;
}

} // namespace

struct SimFramebuffer::State {
    explicit State(Clock& clock) : clock(clock), queue("local.obrisk.devices.sim-frames", clock) { }

    Clock& clock;
    Options options;
    std::shared_ptr<SimDeviceIO> io;
    std::shared_ptr<SimScreen> screen;
    SimUUID token = SimUUID::random();
    // Set by the first stop: a later one (the last owner letting go) has nothing to wait for.
    std::atomic<bool> stopRequested{false};
    // Below: written only on the queue. What is read from outside is also read and written under
    // `shownLock`, held only to copy a field, so that a reader never waits for a frame's work.
    std::mutex shownLock;
    std::shared_ptr<SimSurface> surface;
    std::int64_t frames = 0;
    Clock::TimePoint lastFrame;
    int missingChecks = 0;
    // A recording reads every frame: the surface's pages stay resident.
    bool pagesHeld = false;
    // The last one-off read, and whether a give-back after it is queued.
    Clock::TimePoint lastRead;
    bool giveBackQueued = false;
    bool stopped = false;
    // Declared last: destroyed first, while the fields its work touches still exist.
    SerialQueue queue;

    std::shared_ptr<SimSurface> offered() const { return screen->surface(); }

    void show() {
        if (surface) {
            options.feed->publish(SurfaceFrame{surface, surface->seed()});
        }
        if (options.showSurface) {
            options.showSurface(surface);
        }
    }

    void adoptSurface() {
        auto next = offered();
        if (!next) {
            return;
        }
        missingChecks = 0;
        if (next == surface) {
            return;
        }
        {
            std::lock_guard lock(shownLock);
            surface = std::move(next);
        }
        show();
        if (options.onSize) {
            options.onSize(surface->width(), surface->height());
        }
    }

    // A recording reads the whole screen on every frame, and a copy for a screenshot reads it once:
    // either leaves the pages of the shared surface resident in this process, 12 MB at a phone's full
    // size. Once no recording holds them they go back; the next read maps the current picture in again.
    void giveBackUnread() {
        if (!pagesHeld && surface) {
            surface->giveBackPages();
        }
    }

    // One-off reads come in runs (an agent's screenshots one after another): mapping the pages in
    // again for each would cost every screenshot a tenth of its time, so they go back only once no
    // read came for a while.
    static constexpr Clock::Duration keepAfterRead = 2s;

    void readDone(const std::weak_ptr<State>& self) {
        lastRead = clock.now();
        if (!giveBackQueued) {
            giveBackQueued = true;
            giveBackAfter(self, keepAfterRead);
        }
    }

    void giveBackAfter(const std::weak_ptr<State>& self, Clock::Duration delay) {
        queue.after(delay, [self] {
            auto state = self.lock();
            if (!state) {
                return;
            }
            const auto quiet = state->clock.now() - state->lastRead;
            if (quiet < keepAfterRead) {
                state->giveBackAfter(self, keepAfterRead - quiet);
                return;
            }
            state->giveBackQueued = false;
            state->giveBackUnread();
        });
    }

    void frameChanged() {
        if (options.countFrame) {
            options.countFrame();
        }
        {
            std::lock_guard lock(shownLock);
            ++frames;
            lastFrame = clock.now();
        }
        show();
    }
};

namespace {

// Each pass lists the display ports and picks one: content beats dark, then taller beats shorter.
std::shared_ptr<SimScreen> simFindScreen(SimDeviceIO& io, Clock& clock) {
    for (int pass = 0; pass < 30; ++pass) {
        std::shared_ptr<SimScreen> chosen;
        std::shared_ptr<SimSurface> chosenSurface;
        bool chosenContent = false;
        for (SimIOPort& port : io.ports()) {
            if (port.identifier != SimFramebuffer::displayPortID || !port.screen) {
                continue;
            }
            auto surface = port.screen->surface();
            if (!surface || surface->height() >= 4000) {
                continue;
            }
            bool content = SimFramebuffer::showsContent(*surface);
            if (!chosen || (content && !chosenContent) ||
                (content == chosenContent && surface->height() > chosenSurface->height())) {
                chosen = std::move(port.screen);
                chosenSurface = std::move(surface);
                chosenContent = content;
            }
        }
        if (chosen) {
            return chosen;
        }
        io.updatePorts();
        clock.sleepFor(100ms);
    }
    throw BackendFailure::unavailable(
        "This simulator isn't showing a screen yet. Wait for it to finish starting, then try again.");
}

} // namespace

bool SimFramebuffer::showsContent(SimSurface& surface) {
    std::size_t width = surface.width();
    std::size_t height = surface.height();
    if (width == 0 || height == 0) {
        return false;
    }
    if (!surface.lockReadOnly()) {
        return true;
    }
    const std::uint8_t* base = surface.baseAddress();
    bool content = false;
    for (std::size_t k = 0; k < 16 && !content && base; ++k) {
        std::size_t row = height * k / 16;
        for (std::size_t l = 0; l < 16; ++l) {
            const std::uint8_t* pixel = base + row * surface.bytesPerRow() + (width * l / 16) * 4;
            if (pixel[0] > 8 || pixel[1] > 8 || pixel[2] > 8) {
                content = true;
                break;
            }
        }
    }
    surface.unlockReadOnly();
    return content;
}

SimFramebuffer::SimFramebuffer(std::shared_ptr<SimDevice> device, Options options) {
    Clock& clock = options.clock ? *options.clock : Clock::live();
    state_ = std::make_shared<State>(clock);
    state_->options = std::move(options);
    if (!state_->options.feed) {
        state_->options.feed = std::make_shared<FrameFeed>(FrameCapability::sharedSurface);
    }
    state_->lastFrame = clock.now();
    state_->io = device ? device->io() : nullptr;
    if (!state_->io) {
        throw BackendFailure::unavailable("This simulator has no display connection.");
    }
    state_->screen = simFindScreen(*state_->io, clock);
    if (!state_->screen->offersCallbacks()) {
        throw BackendFailure::unavailable("This Xcode doesn't offer the simulator's screen.");
    }
    std::weak_ptr<State> weak = state_;
    auto onQueue = [weak](void (State::*step)()) {
        return [weak, step] {
            if (auto state = weak.lock()) {
                state->queue.post([weak, step] {
                    if (auto alive = weak.lock(); alive && !alive->stopped) {
                        ((*alive).*step)();
                    }
                });
            }
        };
    };
    state_->screen->registerCallbacks(state_->token, {.frame = onQueue(&State::frameChanged),
                                                      .surfacesChanged = onQueue(&State::adoptSurface),
                                                      .propertiesChanged = [] {}});
    state_->queue.sync([&] { state_->adoptSurface(); });
}

SimFramebuffer::~SimFramebuffer() {
    stop();
}

void SimFramebuffer::stop() {
    if (state_->stopRequested.exchange(true)) {
        return;
    }
    state_->screen->unregisterCallbacks(state_->token);
    state_->queue.sync([&] { state_->stopped = true; });
}

bool SimFramebuffer::recheck() {
    return state_->queue.sync([&] {
        if (state_->offered()) {
            state_->adoptSurface();
            state_->missingChecks = 0;
            return true;
        }
        state_->adoptSurface();
        ++state_->missingChecks;
        return state_->missingChecks < 5;
    });
}

std::shared_ptr<SimSurface> SimFramebuffer::currentSurface() {
    std::lock_guard lock(state_->shownLock);
    return state_->surface;
}

SimFramebuffer::FrameCount SimFramebuffer::frameCount() {
    std::lock_guard lock(state_->shownLock);
    return FrameCount{state_->frames, state_->lastFrame};
}

const std::shared_ptr<FrameFeed>& SimFramebuffer::feed() const noexcept {
    return state_->options.feed;
}

void SimFramebuffer::holdPages() {
    state_->queue.post([state = state_] { state->pagesHeld = true; });
}

boost::asio::awaitable<void> SimFramebuffer::releasePages() {
    std::function<void()> release = [state = state_] {
        state->pagesHeld = false;
        state->giveBackUnread();
    };
    co_await offloadTo(state_->queue, std::move(release));
}

std::optional<SimFrameImage> SimFramebuffer::image() {
    auto surface = currentSurface();
    if (!surface || surface->pixelFormat() != SimSurface::bgra || !surface->lockReadOnly()) {
        return std::nullopt;
    }
    auto image = simCopyLocked(*surface);
    surface->unlockReadOnly();
    doneReading();
    return image;
}

void SimFramebuffer::doneReading() {
    state_->queue.post([weak = std::weak_ptr<State>(state_)] {
        if (auto state = weak.lock()) {
            state->readDone(weak);
        }
    });
}

SerialQueue& SimFramebuffer::queue() {
    return state_->queue;
}

Clock& SimFramebuffer::clock() const noexcept {
    return state_->clock;
}

} // namespace obrisk
