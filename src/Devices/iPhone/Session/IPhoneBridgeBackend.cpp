#include "IPhoneBridgeBackend.h"

#include "DeviceManagement/AppsService.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/TextRules.h"
#include "Devices/Common/ErrorText.h"
#include "Devices/Common/Metrics.h"
#include "Devices/Common/Tools.h"
#include "Devices/Stream/InputGate.h"
#include "Devices/iPhone/Bridge/BridgeDiagnostics.h"
#include "Devices/iPhone/Bridge/IPhoneInputPipe.h"
#include "Devices/iPhone/Bridge/IPhoneRouteInventory.h"
#include "Devices/iPhone/Controller/IPhoneController.h"
#include "Devices/iPhone/Controller/IPhoneFingers.h"
#include "Devices/iPhone/Stream/IPhoneFrameDecoder.h"
#include "Runtime/Actor.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"

#include <csignal>

#include <unistd.h>

namespace obrisk {

namespace W = IPhoneBridgeWire;
using namespace std::chrono_literals;

namespace {

// A surface that only holds the place of the view the app puts over the picture.
class PlainSurface final : public DeviceSurface { };

std::string clipped(const std::string& text, std::size_t limit) {
    return text.size() <= limit ? text : text.substr(0, limit);
}

} // namespace

std::shared_ptr<IPhoneBridgeBackend> IPhoneBridgeBackend::make(Options options) {
    return std::shared_ptr<IPhoneBridgeBackend>(new IPhoneBridgeBackend(std::move(options)));
}

IPhoneBridgeBackend::IPhoneBridgeBackend(Options options)
    : options_(std::move(options)),
      surface_(options_.surface ? options_.surface : std::make_shared<PlainSurface>()),
      feed_(std::make_shared<FrameFeed>(FrameCapability::decodedPicture)),
      diagnosticsMutex_(std::make_shared<std::mutex>()), diagnostics_(std::make_shared<BridgeDiagnostics>()),
      gate_(std::make_shared<InputGate>(surface_->touchFeedback())) {
    // The statistics are stamped on the clock the stream status is read on.
    diagnostics_->now = [clock = options_.clock] {
        return std::chrono::duration<double>(clock->now().time_since_epoch()).count();
    };
    if (!options_.confirmIdle) {
        options_.confirmIdle = [bridge = options_.bridge](std::string udid,
                                                          std::optional<std::string> systemUUID) {
            return nativeIdle(bridge, std::move(udid), std::move(systemUUID));
        };
    }
}

StreamStatus IPhoneBridgeBackend::streamStatus() const {
    StreamStatus status;
    {
        std::lock_guard lock(*diagnosticsMutex_);
        status = diagnostics_->health.status(diagnostics_->now());
    }
    if (decoder_) {
        status.frames = decoder_->changedFrames();
    }
    return status;
}

boost::asio::awaitable<bool> IPhoneBridgeBackend::nativeIdle(std::optional<std::filesystem::path> bridge,
                                                             std::string udid,
                                                             std::optional<std::string> systemUUID) {
    if (!systemUUID || !bridge) {
        co_return false;
    }
    std::string output;
    try {
        output = co_await Tools::shared().run(
            *bridge, {"--native-status", "--udid", udid, "--system-uuid", *systemUUID}, 40s);
    } catch (...) {
        co_return false;
    }
    co_return IPhoneIdleCheck::isIdle(output);
}

IPhoneBridgeBackend::~IPhoneBridgeBackend() {
    watchdog_.request_stop();
}

std::vector<std::string> IPhoneBridgeBackend::arguments(const std::string& udid,
                                                        const std::map<std::string, std::string>& environment,
                                                        bool wifi,
                                                        const std::optional<CoreDeviceRoute>& route) {
    // The link asked for travels as it was set, one argument of its own: the bridge judges it, and
    // a value it does not know is its to refuse, not ours to turn into another.
    auto set = environment.find("IPHONE_LINK");
    std::vector<std::string> out{"--udid", udid, "--link", set != environment.end() ? set->second : "auto"};
    if (wifi) {
        out.emplace_back("--direct-stdin");
    }
    if (route) {
        out.insert(out.end(), {"--system-uuid", route->identifier});
    }
    return out;
}

boost::asio::awaitable<void> IPhoneBridgeBackend::start() {
    if (!options_.bridge || !Tools::installed(*options_.bridge)) {
        throw BackendFailure::unavailable(std::string(missingText));
    }
    std::optional<AgentWire::Bytes> header;
    if (options_.wifi) {
        header = options_.wifi->header();
        if (!header) {
            throw BackendFailure::unavailable("The iPhone's Wi-Fi route can't be handed to the bridge.");
        }
    }
    ChildProcess::Launch launch{.executable = options_.bridge->string(),
                                .arguments = arguments(options_.udid, options_.environment,
                                                       options_.wifi.has_value(), options_.coreDeviceRoute),
                                .environment = options_.environment,
                                .input = ChildProcess::Input::writable,
                                .output = ChildProcess::Output::separate};
    child_ = std::make_shared<ChildProcess>(std::move(launch), *options_.clock);
    launched_ = true;
    if (header &&
        !child_->write(std::string_view(reinterpret_cast<const char*>(header->data()), header->size()))) {
        throw BackendFailure::unavailable("The iPhone bridge closed its input before the route was written.");
    }
    pipe_ = std::make_shared<IPhoneInputPipe>(OwnedDescriptor(::dup(child_->inputDescriptor())));

    std::weak_ptr<IPhoneBridgeBackend> weak = weak_from_this();
    MainExecutor* main = options_.main;
    std::shared_ptr<FrameFeed> feed = feed_;
    std::shared_ptr<PacketFeed> packets = packets_;
    Clock* clock = options_.clock;
    Metrics* metrics = options_.metrics ? options_.metrics : &Metrics::shared();
    decoder_ = std::make_shared<IPhoneFrameDecoder>(
        [weak, main, metrics](PixelSize visible, std::uint64_t generation, bool changed) {
            // A picture counts for the frame rate when it shows something new.
            if (changed) {
                metrics->frame(DeviceKind::iPhone);
            }
            main->post([weak, visible, generation] {
                if (auto self = weak.lock()) {
                    self->frameArrived({double(visible.width), double(visible.height)}, generation);
                }
            });
        },
        [feed, packets, clock](const std::shared_ptr<const DecodedPicture>& picture, PixelSize) {
            feed->publish(picture);
            packets->offer(*picture, *clock);
        });

    controller_ = makeController();

    // The reading thread: video straight to the decoder, events stop input at once and then reach
    // the main thread; standard error goes to the diagnostics.
    auto reader = [child = child_, decoder = decoder_, pipe = pipe_, mutex = diagnosticsMutex_,
                   diagnostics = diagnostics_, agents = gate_, weak, main, done = readerDone_] {
        W::FrameReader frames;
        W::EventGate gate;
        auto onOutput = [&](ChildProcess::Stream stream, std::string_view bytes) {
            if (stream == ChildProcess::Stream::standardError) {
                std::lock_guard lock(*mutex);
                diagnostics->append(decodeUtf8Lossy(bytes));
                return;
            }
            if (frames.failed()) {
                return;
            }
            const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
            for (const auto& frame : frames.feed({data, bytes.size()})) {
                if (frame.kind == static_cast<std::uint8_t>(W::FrameKind::video)) {
                    decoder->decode(frame.payload, gate.generation());
                } else if (auto event = W::FrameEvent::parse(frame.kind, frame.payload);
                           event && gate.accept(*event)) {
                    decoder->resetStream();
                    pipe->setReadiness(event->generation, false);
                    // The stream under a gesture is gone: the gesture is cancelled now, not when
                    // the main thread gets to it, and no new one starts until the stream is live.
                    agents->personDown();
                    main->post([weak, event = *event] {
                        if (auto self = weak.lock()) {
                            self->bridgeEvent(event);
                        }
                    });
                }
            }
            if (frames.failed()) {
                // An oversized frame ends the stream; the bridge has nothing more to say.
                child->signal(SIGTERM);
            }
        };
        try {
            child->pump(onOutput, [] {});
        } catch (...) { }
        pipe->setReady(false);
        main->post([weak] {
            if (auto self = weak.lock()) {
                self->bridgeEnded();
            }
        });
        done.settle();
    };
    offloadDetached(std::move(reader), "iphone-video");

    firstFrame_.emplace();
    options_.clock->sleepAsync(options_.firstFrameLimit, watchdog_.get_token(), [weak, main](bool elapsed) {
        if (!elapsed) {
            return;
        }
        main->post([weak] {
            if (auto self = weak.lock()) {
                self->failFirstFrame(
                    std::make_exception_ptr(BackendFailure::unavailable(std::string(wakeText))));
            }
        });
    });
    const std::exception_ptr failure = (co_await firstFrame_->value()).failure;
    if (!failure) {
        watchdog_.request_stop();
        co_return;
    }
    std::exception_ptr cleanup;
    try {
        co_await stop();
    } catch (...) {
        cleanup = std::current_exception();
    }
    watchdog_.request_stop();
    if (cleanup) {
        throw BackendFailure::cleanupUnconfirmed(clipped(errorText(failure), 600) +
                                                 "\nCleanup: " + clipped(errorText(cleanup), 300));
    }
    std::rethrow_exception(failure);
}

std::shared_ptr<IPhoneController> IPhoneBridgeBackend::makeController() {
    // Agents' touches go to the pipe as scoped input of the live stream, as the person's do.
    auto fingers = std::make_shared<IPhoneFingers>(
        [pipe = pipe_](AgentWire::Bytes message) { pipe->send(std::move(message), true); },
        [pipe = pipe_]() -> boost::asio::awaitable<void> {
            std::function<std::exception_ptr()> flush = [pipe] { return pipe->flush(); };
            if (std::exception_ptr failure = co_await offload(std::move(flush))) {
                std::rethrow_exception(failure);
            }
        },
        [pipe = pipe_](AgentWire::Bytes message, std::function<void()> afterDispatch) {
            pipe->send(std::move(message), true, std::move(afterDispatch));
        });
    IPhoneManagement management{.platform = ManagedPlatform::iPhone(options_.udid),
                                .service = options_.apps ? options_.apps : std::make_shared<AppsService>()};
    return std::make_shared<IPhoneController>(IPhoneController::Parts{.decoder = decoder_,
                                                                      .frames = feed_,
                                                                      .gate = gate_,
                                                                      .fingers = std::move(fingers),
                                                                      .management = std::move(management),
                                                                      .clock = options_.clock,
                                                                      .requestPerson = options_.requestPerson,
                                                                      .recognizer = {}});
}

std::shared_ptr<DeviceController> IPhoneBridgeBackend::controller() const {
    return controller_;
}

void IPhoneBridgeBackend::failFirstFrame(std::exception_ptr failure) {
    if (firstFrame_) {
        firstFrame_->settle({std::move(failure)});
    }
}

void IPhoneBridgeBackend::bridgeEvent(const W::FrameEvent& event) {
    if (stopping_ || policy_.ended() || policy_.generation() >= event.generation) {
        return;
    }
    policy_.receive(event);
    // A wait for the old stream's calls is for a picture that will not be the live one.
    liveWait_.request_stop();
    // No touch or scroll stays half done in the view, and a gesture that began meanwhile is cut.
    setDimmed(true);
    gate_->personDown();
    if (controller_) {
        controller_->work().suspend(std::string(IPhoneController::reconnectingText));
    }
}

void IPhoneBridgeBackend::frameArrived(PictureSize size, std::uint64_t generation) {
    if (stopping_ || generation != policy_.generation()) {
        return;
    }
    pictureSize_ = size;
    if (!policy_.frameArrived(generation)) {
        return;
    }
    liveWait_ = std::stop_source();
    spawnDetached(options_.main->executor(), goLive(shared_from_this(), generation, liveWait_.get_token()),
                  "iphone-live");
}

boost::asio::awaitable<void> IPhoneBridgeBackend::goLive(std::shared_ptr<IPhoneBridgeBackend> self,
                                                         std::uint64_t generation, std::stop_token stop) {
    // Calls admitted under the old stream finish before any input reaches the new one; new calls
    // are refused meanwhile.
    if (self->controller_ && !co_await self->controller_->work().suspendAndDrainCancelable(
                                 std::string(IPhoneController::waitingText), stop)) {
        co_return;
    }
    if (self->stopping_ || self->policy_.ended() || generation != self->policy_.generation() ||
        !self->pipe_ || !self->pipe_->setReadyAt(generation)) {
        co_return;
    }
    self->setDimmed(false);
    self->gate_->personUp();
    if (self->controller_) {
        self->controller_->work().resume();
    }
    if (self->firstFrame_) {
        self->firstFrame_->settle({nullptr});
    }
}

void IPhoneBridgeBackend::setDimmed(bool dimmed) {
    if (options_.reconnecting) {
        options_.reconnecting(dimmed);
    }
}

void IPhoneBridgeBackend::bridgeEnded() {
    policy_.end();
    if (pipe_) {
        pipe_->setReady(false);
    }
    if (controller_) {
        controller_->work().suspend(std::string(IPhoneController::bridgeClosedText));
    }
    std::string message;
    {
        std::lock_guard lock(*diagnosticsMutex_);
        message = diagnostics_->endMessage();
    }
    if (firstFrame_ && !firstFrame_->isSettled()) {
        firstFrame_->settle({std::make_exception_ptr(BackendFailure::unavailable(message))});
        return;
    }
    feed_->clear();
    if (!stopping_ && onEnd) {
        onEnd(message);
    }
}

boost::asio::awaitable<bool> IPhoneBridgeBackend::confirmIdle() {
    std::optional<std::string> systemUUID;
    if (options_.coreDeviceRoute) {
        systemUUID = options_.coreDeviceRoute->identifier;
    }
    co_return co_await options_.confirmIdle(options_.udid, systemUUID);
}

boost::asio::awaitable<void> IPhoneBridgeBackend::stop() {
    constexpr std::string_view remains = "The iPhone teardown remains unconfirmed.";
    if (stopping_) {
        if (cleanupConfirmed_) {
            co_return;
        }
        if (child_ && child_->isRunning()) {
            throw BackendFailure::cleanupUnconfirmed(std::string(remains));
        }
        if (!co_await confirmIdle()) {
            throw BackendFailure::cleanupUnconfirmed(std::string(remains));
        }
        cleanupConfirmed_ = true;
        co_return;
    }
    stopping_ = true;
    liveWait_.request_stop();
    // An agent's gesture in flight is cut at once rather than waited for; the agents' other calls
    // drain and their touches lift while input still flows.
    gate_->personDown();
    const bool controllerFinished = controller_ ? co_await controller_->finish() : true;
    policy_.end();
    if (pipe_) {
        pipe_->setReady(false);
    }
    if (!controllerFinished) {
        // A call still runs on the phone: the bridge stays for it, and a later stop tries again.
        stopping_ = false;
        throw BackendFailure::cleanupUnconfirmed(std::string(unfinishedText));
    }
    if (!launched_) {
        cleanupConfirmed_ = true;
        co_return;
    }
    // The shutdown goes out behind what was queued, then the input closes; a bridge that no longer
    // reads cannot hold the main thread, as the writer waits off it.
    pipe_->send(AgentWire::shutdown(), false);
    std::function<void()> close = [pipe = pipe_, child = child_] {
        pipe->close();
        child->closeInput();
    };
    co_await offload(std::move(close));

    Clock& clock = *options_.clock;
    auto exit = co_await child_->exit().value(20s, clock);
    if (!exit) {
        child_->signal(SIGTERM);
        exit = co_await child_->exit().value(2s, clock);
    }
    if (!exit) {
        child_->signal(SIGKILL);
        exit = co_await child_->exit().value(1s, clock);
    }
    if (!exit) {
        throw BackendFailure::cleanupUnconfirmed("The iPhone bridge did not exit.");
    }
    // The reader ends with the bridge's output; once it has, nothing more reaches the main executor.
    co_await readerDone_.value(5s, clock);
    if (exit->wasSignalled || exit->status > 1) {
        if (!co_await confirmIdle()) {
            throw BackendFailure::cleanupUnconfirmed("The iPhone didn't confirm that its stream stopped.");
        }
    }
    cleanupConfirmed_ = true;
}

void IPhoneBridgeBackend::press(HardwareButton button) {
    if (pipe_) {
        pipe_->press(button);
    }
}

void IPhoneBridgeBackend::send(std::vector<std::uint8_t> message) {
    if (pipe_) {
        pipe_->send(std::move(message), true);
    }
}

boost::asio::awaitable<RasterImage> IPhoneBridgeBackend::screenshot() {
    const auto before = pipe_ ? pipe_->readiness() : IPhoneInputPipe::Readiness{};
    if (!before.ready) {
        throw BackendFailure::unavailable("Waiting for a fresh iPhone frame.");
    }
    if (!decoder_) {
        throw BackendFailure::unavailable("No frame has arrived yet.");
    }
    std::function<std::optional<RasterImage>()> render = [decoder = decoder_] {
        return decoder->screenshot();
    };
    std::optional<RasterImage> image = co_await offload(std::move(render));
    if (!image) {
        throw BackendFailure::unavailable("No frame has arrived yet.");
    }
    const auto after = pipe_->readiness();
    if (!after.ready || after.generation != before.generation) {
        throw BackendFailure::unavailable("The iPhone connection changed during the screenshot.");
    }
    co_return std::move(*image);
}

} // namespace obrisk
