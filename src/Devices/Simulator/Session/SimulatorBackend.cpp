#include "Devices/Simulator/Session/SimulatorBackend.h"

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Simulator/Input/SimKeyboard.h"
#include "Devices/Simulator/Screen/SimImage.h"
#include "Runtime/Actor.h"
#include "Runtime/Await.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"
#include "Runtime/Worker.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <cstdlib>
#include <exception>

namespace obrisk {

namespace simbackend_detail {

struct SetUp {
    std::shared_ptr<SimDevice> device;
    std::shared_ptr<SimFramebuffer> framebuffer;
    std::shared_ptr<SimHID> hid;
};

} // namespace simbackend_detail

std::shared_ptr<SimulatorBackend> SimulatorBackend::make(std::string udid, bool isWatch, Options options) {
    auto backend =
        std::shared_ptr<SimulatorBackend>(new SimulatorBackend(std::move(udid), isWatch, std::move(options)));
    backend->wire();
    return backend;
}

SimulatorBackend::SimulatorBackend(std::string udid, bool isWatch, Options options)
    : udid_(std::move(udid)), isWatch_(isWatch), options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::live()), serviceCleanup_(clock_) { }

SimulatorBackend::~SimulatorBackend() = default;

void SimulatorBackend::postMain(std::function<void(SimulatorBackend&)> work) {
    std::weak_ptr<SimulatorBackend> weak = weak_from_this();
    boost::asio::post(options_.main, [weak, work = std::move(work)] {
        if (auto backend = weak.lock()) {
            work(*backend);
        }
    });
}

void SimulatorBackend::wire() {
    if (auto screen = options_.screen) {
        screenWatch_ = feed_->subscribe([screen](const DeviceFrame& frame) {
            if (const SurfaceFrame* shown = frame.surface()) {
                screen->setSurface(shown->surface);
            }
        });
    }
    route_ = SimInputRoute::make(udid_, SimInputRoute::flagReader(options_.run, options_.xcrun),
                                 options_.main, clock_);
    std::weak_ptr<SimulatorBackend> weak = weak_from_this();
    route_->setOnChange([weak](bool taken) {
        if (auto backend = weak.lock()) {
            backend->postMain([taken](SimulatorBackend& self) {
                if (self.onInputTakenOver) {
                    self.onInputTakenOver(taken);
                }
            });
        }
    });
    input_.turnsCrown = isWatch_;
    input_.orientation = [weak] {
        auto backend = weak.lock();
        return backend && backend->options_.screen ? backend->options_.screen->orientation()
                                                   : ControlOrientation::portrait;
    };
    input_.onTouchDown = [weak] {
        if (auto backend = weak.lock()) {
            backend->touchDown();
        }
    };
    input_.onSkippedText = [weak] {
        if (auto backend = weak.lock(); backend && backend->onNotice) {
            backend->onNotice("Only characters on a US keyboard can be typed into a simulator.");
        }
    };
}

boost::asio::awaitable<void> SimulatorBackend::start() {
    Clock::TimePoint began = clock_.now();
    std::string udid = udid_;
    bool isWatch = isWatch_;
    const SimRuntime& runtime = *options_.runtime;
    std::weak_ptr<SimulatorBackend> weak = weak_from_this();

    SimFramebuffer::Options screenOptions;
    screenOptions.clock = &clock_;
    // Every frame (and every new surface) goes out through the feed; the screen view is one of
    // its subscribers.
    screenOptions.feed = feed_;
    screenOptions.countFrame = options_.countFrame;
    Executor main = options_.main;
    screenOptions.onSize = [weak, main](std::size_t width, std::size_t height) {
        boost::asio::post(main, [weak, width, height] {
            if (auto backend = weak.lock(); backend && backend->options_.screen) {
                backend->options_.screen->setPanelSize(static_cast<double>(width),
                                                       static_cast<double>(height));
            }
        });
    };
    SimHID::Options inputOptions;
    inputOptions.requireDirect = isWatch;
    inputOptions.clock = &clock_;
    inputOptions.feedback = options_.feedback;
    // Without a choice the input itself reads the environment's.
    inputOptions.preferIndigo = options_.preferIndigo;

    auto setUp = [&runtime, screenOptions, inputOptions](std::shared_ptr<SimDevice> device) {
        auto framebuffer = std::make_shared<SimFramebuffer>(device, screenOptions);
        std::shared_ptr<SimHID> hid;
        try {
            hid = std::make_shared<SimHID>(runtime, device, inputOptions);
        } catch (...) {
            framebuffer->stop();
            throw;
        }
        return simbackend_detail::SetUp{device, framebuffer, hid};
    };
    // A booted simulator (the usual case) is looked up and its screen and input set up in one trip
    // off the main thread: each trip back waits for the main thread's turn, which the window's first
    // frames keep busy while a session starts.
    std::function<simbackend_detail::SetUp()> lookUpAndSetUp = [&runtime, udid, setUp] {
        std::shared_ptr<SimDevice> device = runtime.device(udid);
        return SimRuntime::isBooted(*device) ? setUp(device)
                                             : simbackend_detail::SetUp{device, nullptr, nullptr};
    };
    std::stop_token stop = startStop_.get_token();
    simbackend_detail::SetUp made = co_await offload(lookUpAndSetUp);
    if (made.framebuffer && stop.stop_requested()) {
        // Given up while it was set up: what was made goes again, off the main thread, as the
        // framebuffer's stop waits on the simulator's daemon and on its frames queue.
        std::function<void()> undo = [made = std::move(made)]() mutable {
            made.framebuffer->stop();
            made = {};
        };
        co_await offload(std::move(undo));
        throw Cancelled();
    }
    if (!made.framebuffer) {
        throwIfCancelled(stop);
        // Boots the simulator and returns once it has finished booting.
        std::vector<std::string> arguments{"simctl", "bootstatus", udid, "-b"};
        if (options_.runStoppable) {
            co_await options_.runStoppable(options_.xcrun, std::move(arguments), bootWait, stop);
        } else {
            co_await options_.run(options_.xcrun, std::move(arguments), bootWait);
        }
        throwIfCancelled(stop);
        std::function<simbackend_detail::SetUp()> lookUpBootedAndSetUp = [&runtime, udid, setUp] {
            return setUp(runtime.device(udid));
        };
        made = co_await offload(lookUpBootedAndSetUp);
    }

    framebuffer_ = made.framebuffer;
    hid_ = made.hid;
    input_.hid = std::make_shared<SimHIDInput>(hid_);
    if (options_.makeLive) {
        live_ = options_.makeLive(
            SimulatorLiveParts{udid_, made.device, hid_, framebuffer_, isWatch_, route_, options_.main});
        if (live_) {
            live_->refreshOrientationSoon();
        }
    }
    if (options_.onAttached) {
        options_.onAttached(std::chrono::duration<double, std::milli>(clock_.now() - began).count());
    }
    focus();
    startWatch(made.device);
}

void SimulatorBackend::startWatch(std::shared_ptr<SimDevice> device) {
    std::weak_ptr<SimulatorBackend> weak = weak_from_this();
    std::shared_ptr<SimFramebuffer> framebuffer = framebuffer_;
    Clock* clock = &clock_;
    Executor main = options_.main;
    watcher_ = Worker("sim.watch", [weak, device, framebuffer, clock, main](std::stop_token stop) {
        for (;;) {
            try {
                clock->sleepFor(std::chrono::seconds(1), stop);
            } catch (const Cancelled&) {
                return;
            }
            if (stop.stop_requested()) {
                return;
            }
            if (SimRuntime::isBooted(*device) && framebuffer->recheck()) {
                continue;
            }
            boost::asio::post(main, [weak, stop] {
                auto backend = weak.lock();
                if (backend && !stop.stop_requested() && backend->onEnd) {
                    backend->onEnd(shutDownText);
                }
            });
            return;
        }
    });
}

boost::asio::awaitable<void> SimulatorBackend::stop() {
    // Asked now, so that it reports no end; waited for with the services below, off the main
    // thread and within their limit: its check waits on the simulator's daemon and the frames queue
    // for as long as they take.
    auto watcher = std::make_shared<Worker>(std::move(watcher_));
    watcher->requestStop();
    onInputTakenOver = nullptr;
    route_->reset();
    input_.releaseTouches();
    input_.hid = nullptr;
    std::optional<std::string> controllerProblem;
    if (live_) {
        controllerProblem = co_await live_->finish();
    }
    std::shared_ptr<SimHID> hid = hid_;
    std::shared_ptr<SimFramebuffer> framebuffer = framebuffer_;
    // Named: a function made inside the co_await expression would be destroyed twice by the compiler.
    std::function<bool()> stopServices = [hid, framebuffer, watcher] {
        // On a thread of the blocking pool: the watch ends before what it checks stops, and the
        // input's stop is run to its end here.
        watcher->join();
        bool result = hid ? runToEnd(hid->stop()) : true;
        if (framebuffer) {
            framebuffer->stop();
        }
        return result;
    };
    std::optional<bool> drained = co_await serviceCleanup_.stop(stopLimit, std::move(stopServices));
    if (auto problem = SimulatorCleanup::problem(controllerProblem, drained.has_value(), drained)) {
        if (options_.onCleanupUnconfirmed) {
            options_.onCleanupUnconfirmed(udid_, *problem);
        }
        throw BackendFailure::cleanupUnconfirmed(*problem);
    }
    framebuffer_.reset();
    hid_.reset();
    live_.reset();
}

void SimulatorBackend::focus() {
    checkInputRoute();
}

void SimulatorBackend::checkInputRoute() {
    if (framebuffer_ && hid_ && !hid_->usesDTUHID()) {
        route_->startRead();
    }
}

void SimulatorBackend::touchDown() {
    if (!framebuffer_ || !hid_ || hid_->usesDTUHID()) {
        return;
    }
    Clock::TimePoint now = clock_.now();
    if (!lastTouchCheck_ || now - *lastTouchCheck_ > std::chrono::seconds(3)) {
        lastTouchCheck_ = now;
        checkInputRoute();
    }
}

void SimulatorBackend::press(SimulatorButton button) {
    if (!hid_) {
        return;
    }
    switch (button) {
    case SimulatorButton::home:
        hid_->button(0);
        break;
    case SimulatorButton::lock:
        hid_->button(1);
        break;
    case SimulatorButton::volumeUp:
        hid_->press(SimKeyboard::consumerPage, 0xE9);
        break;
    case SimulatorButton::volumeDown:
        hid_->press(SimKeyboard::consumerPage, 0xEA);
        break;
    case SimulatorButton::sideButton:
        hid_->press(SimKeyboard::consumerPage, 0x95);
        break;
    case SimulatorButton::crownUp:
        hid_->crown(-40.0, 5);
        break;
    case SimulatorButton::crownDown:
        hid_->crown(40.0, 5);
        break;
    case SimulatorButton::back:
        break;
    }
}

void SimulatorBackend::shake() {
    std::weak_ptr<SimulatorBackend> weak = weak_from_this();
    std::filesystem::path simctl = std::filesystem::path(options_.runtime->developerDir()) / "usr/bin/simctl";
    SimToolRun run = options_.run;
    std::string udid = udid_;
    boost::asio::co_spawn(
        options_.main,
        [weak, simctl, run, udid]() -> boost::asio::awaitable<void> {
            try {
                std::vector<std::string> arguments{"spawn", udid, "notifyutil", "-p",
                                                   "com.apple.UIKit.SimulatorShake"};
                co_await run(simctl, std::move(arguments), std::chrono::seconds(5));
            } catch (const std::exception&) {
                if (auto backend = weak.lock(); backend && backend->onNotice) {
                    backend->onNotice("The shake didn't reach the simulator.");
                }
            }
        },
        boost::asio::detached);
}

boost::asio::awaitable<SimFrameImage> SimulatorBackend::screenshot() {
    if (!framebuffer_) {
        throw BackendFailure::unavailable("No device is connected.");
    }
    std::shared_ptr<SimFramebuffer> framebuffer = framebuffer_;
    std::function<std::optional<SimFrameImage>()> copy = [framebuffer] { return framebuffer->image(); };
    std::optional<SimFrameImage> frame = co_await offload(copy);
    if (!frame) {
        throw BackendFailure::unavailable("The simulator's screen couldn't be read.");
    }
    ControlOrientation orientation =
        options_.screen ? options_.screen->orientation() : ControlOrientation::portrait;
    std::function<SimFrameImage()> turn = [frame = std::move(*frame), orientation] {
        return SimImage::orient(frame, orientation);
    };
    co_return co_await offload(turn);
}

} // namespace obrisk
