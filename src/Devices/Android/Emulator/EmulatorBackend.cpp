#include "Devices/Android/Emulator/EmulatorBackend.h"
#include "Devices/Android/Emulator/EmulatorEdgeFollower.h"
#include "Devices/Android/Emulator/EmulatorPresence.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Android/Emulator/EmulatorFrameStream.h"
#include "Devices/Android/Emulator/EmulatorFrames.h"
#include "Devices/Android/Emulator/EmulatorKeys.h"
#include "Devices/Android/Emulator/EmulatorLane.h"
#include "Devices/Android/Emulator/EmulatorPictureWatch.h"
#include "Devices/Stream/ControllerWork.h"
#include "EmulatorGRPC/EmulatorEndpoint.h"
#include "EmulatorGRPC/EmulatorInput.h"
#include "EmulatorGRPC/EmulatorMessages.h"
#include "EmulatorGRPC/GRPCConnection.h"
#include "Runtime/Await.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Log.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace obrisk {

namespace emulatorBackendDetail {

// Touches without a stream when there is no UI helper: nothing reaches the device.
class NoTouchHelper final : public TouchHelper {
public:
    void post(std::uint8_t, AgentWire::Bytes) override { }
    void call(std::uint8_t, AgentWire::Bytes, std::chrono::nanoseconds) override {
        throw ControlError::unavailable("The device helper isn't available.");
    }
};

boost::asio::awaitable<void> closeConnection(std::shared_ptr<GRPCConnection> connection) {
    if (connection) {
        std::function<void()> closing = [connection] { connection->close(); };
        co_await offload(std::move(closing));
    }
}

// The corners' radius as a fraction of the shorter side when the device does not tell.
constexpr double defaultRadiusFraction = 0.13;

} // namespace emulatorBackendDetail

boost::asio::awaitable<std::shared_ptr<EmulatorBackend>>
EmulatorBackend::make(std::string serial, std::optional<std::string> name, EmulatorBackendServices services) {
    auto endpoint = EmulatorEndpoint::find(serial, services.discoveryFolder);
    if (!endpoint) {
        co_return nullptr;
    }
    std::shared_ptr<GRPCConnection> connection;
    try {
        connection = GRPCConnection::connect(endpoint->port, endpoint->token, *services.clock);
    } catch (const std::exception&) {
        co_return nullptr;
    }
    // A named start and result: temporaries inside a co_await expression are not safe with every
    // compiler.
    std::function<void(Resolver<std::optional<ReceivedBytes>>)> start =
        [connection](Resolver<std::optional<ReceivedBytes>> resolve) {
            connection->unary(EmulatorMessages::getStatus, {}, statusLimit, std::move(resolve));
        };
    std::optional<ReceivedBytes> reply =
        co_await awaitCallback<std::optional<ReceivedBytes>>(std::move(start));
    if (reply) {
        auto status = EmulatorMessages::status(*reply);
        if (status.panelWidth > 0 && status.panelHeight > 0 && status.panelWidth <= EmulatorFrames::maxSide &&
            status.panelHeight <= EmulatorFrames::maxSide) {
            std::string shown = name.value_or(serial);
            co_return std::make_shared<EmulatorBackend>(
                connection, std::move(serial), std::move(shown),
                std::pair(static_cast<int>(status.panelWidth), static_cast<int>(status.panelHeight)),
                std::move(services));
        }
    }
    co_await emulatorBackendDetail::closeConnection(connection);
    co_return nullptr;
}

EmulatorBackend::EmulatorBackend(std::shared_ptr<GRPCConnection> connection, std::string serial,
                                 std::string name, std::pair<int, int> panel,
                                 EmulatorBackendServices services)
    : services_(std::move(services)), clock_(*services_.clock),
      view_(services_.makeView ? services_.makeView() : std::make_shared<HeadlessEmulatorView>()),
      connection_(std::move(connection)), serial_(std::move(serial)), displayName_(std::move(name)),
      panel_(panel), presence_(serial_,
                               {.discoveryFolder = services_.discoveryFolder,
                                .listDevices = services_.listDevices,
                                .emulatorPresent = services_.emulatorPresent},
                               clock_),
      reconnectOrigin_(clock_.now()) {
    if (!services_.helper) {
        services_.helper = std::make_shared<emulatorBackendDetail::NoTouchHelper>();
    }
    auto& input = view_->input();
    input.panel = panel_;
    input.helper = services_.helper;
    input.onPerson = [gate = services_.gatePerson](bool touching) {
        if (gate) {
            gate(touching);
        }
    };
}

EmulatorBackend::~EmulatorBackend() {
    // A backend made and never started (or never stopped) still holds its connection open.
    if (connection_) {
        connection_->close();
    }
}

Clock::Duration EmulatorBackend::sinceOrigin() const {
    return clock_.now() - reconnectOrigin_;
}

void EmulatorBackend::record(const std::string& event, const std::string& reason) const {
    if (services_.record) {
        services_.record(event, reason);
    }
}

void EmulatorBackend::phase(const std::string& text) const {
    if (onPhase) {
        onPhase(text);
    }
}

void EmulatorBackend::notice(const std::string& text) const {
    if (onNotice) {
        onNotice(text);
    }
}

std::shared_ptr<DeviceSurface> EmulatorBackend::surface() const {
    return view_;
}

std::shared_ptr<DeviceController> EmulatorBackend::controller() const {
    return agent_ ? agent_->controller : nullptr;
}

void EmulatorBackend::focus() {
    view_->focusInput();
}

void EmulatorBackend::press(HardwareButton button) {
    // A press while the mirror reconnects or ends would reach the device behind the paused picture.
    if (stopping_ || recovering_ || !keys_) {
        return;
    }
    // The emulator's keys for the buttons it has; the others do nothing here.
    std::optional<int> code;
    switch (button) {
    case HardwareButton::home:
        code = 3;
        break;
    case HardwareButton::back:
        code = 4;
        break;
    case HardwareButton::recents:
        code = 187; // KEYCODE_APP_SWITCH
        break;
    case HardwareButton::volumeUp:
        code = 24;
        break;
    case HardwareButton::volumeDown:
        code = 25;
        break;
    case HardwareButton::lock:
        code = 26;
        break;
    default:
        break; // the side button and the crown are an iPhone's
    }
    if (code) {
        keys_->line(EmulatorInput::keyCommand(*code));
    }
}

StreamStatus EmulatorBackend::streamStatus() const {
    StreamStatus status;
    if (frames_) {
        status.frames = frames_->frameVersion();
    }
    return status;
}

boost::asio::awaitable<RasterImage> EmulatorBackend::screenshot() {
    // The feed keeps the last picture after teardown; a device that is gone gives none.
    if (!frames_) {
        throw BackendFailure::unavailable("No device is connected.");
    }
    std::optional<DeviceFrame> current = feed_->current();
    if (const EmulatorFramePicture* shown = EmulatorFramePicture::of(current)) {
        co_return shown->image();
    }
    throw BackendFailure::unavailable("No frame has arrived yet.");
}

// ---- start

void EmulatorBackend::observeConnection() {
    Epoch epoch = connectionEpoch_;
    std::weak_ptr<EmulatorBackend> weak = weak_from_this();
    MainExecutor* main = services_.main;
    connection_->setOnLost([weak, epoch, main] {
        main->post([weak, epoch] {
            if (auto self = weak.lock(); self && self->connectionEpoch_ == epoch) {
                self->streamClosed("The gRPC connection stopped responding");
            }
        });
    });
}

bool EmulatorBackend::openInputStream() {
    auto& input = view_->input();
    if (input.touchesRefused) {
        return true;
    }
    Epoch epoch = connectionEpoch_;
    std::weak_ptr<EmulatorBackend> weak = weak_from_this();
    MainExecutor* main = services_.main;
    inputStream_ = connection_->open(
        EmulatorMessages::streamInputEvent, [](ReceivedBytes) {},
        [weak, epoch, main](bool endedByServer) {
            main->post([weak, epoch, endedByServer] {
                if (auto self = weak.lock();
                    self && self->connectionEpoch_ == epoch && !self->stopping_ && !self->ended_) {
                    self->fallBackToHelper(endedByServer);
                }
            });
        });
    if (!inputStream_) {
        return false;
    }
    auto connection = connection_;
    std::uint32_t stream = *inputStream_;
    input.touches = [weak, connection, stream](WireBytes message) {
        if (auto self = weak.lock(); self && !self->stopping_ && !self->ended_ && !self->recovering_) {
            connection->send(message, stream, false);
        }
    };
    if (fingers_) {
        fingers_->setStream(inputStream_);
    }
    return true;
}

void EmulatorBackend::fallBackToHelper(bool endedCleanly) {
    inputStream_.reset();
    auto& input = view_->input();
    input.touchesRefused = true;
    if (fingers_) {
        fingers_->setStream(std::nullopt);
    }
    input.touches = nullptr;
    if (services_.warmHelper) {
        services_.warmHelper();
    }
    record("input fallback", endedCleanly ? "The gRPC input stream ended; using the helper"
                                          : "The gRPC input stream was refused or reset; using the helper");
}

boost::asio::awaitable<void> EmulatorBackend::start() {
    std::exception_ptr failure;
    try {
        co_await startSteps();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed start leaves nothing running; an unconfirmed cleanup is what the person must hear.
    co_await stop();
    std::rethrow_exception(failure);
}

boost::asio::awaitable<void> EmulatorBackend::startSteps() {
    if (services_.removeTraces) {
        co_await services_.removeTraces(std::string(serial_), {});
    }
    if (services_.recoverCorners) {
        if (auto text = co_await services_.recoverCorners()) {
            notice(*text);
        }
    }
    std::optional<double> radius;
    if (services_.cornerRadius) {
        radius = co_await services_.cornerRadius();
    }
    view_->setRadiusFraction(radius.value_or(emulatorBackendDetail::defaultRadiusFraction));

    int side = std::max(panel_.first, panel_.second);
    std::weak_ptr<EmulatorBackend> weak = weak_from_this();
    MainExecutor* main = services_.main;
    frames_ =
        std::make_shared<EmulatorFrames>(side, view_->screenLayer(), [weak, main](int width, int height) {
            main->post([weak, width, height] {
                if (auto self = weak.lock()) {
                    self->view_->setVideoSize({static_cast<double>(width), static_cast<double>(height)});
                }
            });
        });
    frames_->setFeed(feed_);
    auto rotation = [frames = frames_] { return frames->turns().guest; };
    view_->input().rotation = rotation;
    observeConnection();
    firstFrame_ = OneShot<bool>();
    edges_ = std::make_shared<EmulatorEdgeFollower>(EmulatorEdgeFollower::Parts{
        .view = view_,
        .panel = panel_,
        .main = main,
        .clock = &clock_,
        .live =
            [weak] {
                auto self = weak.lock();
                return self && self->frameStream_ && !self->stopping_ && !self->ended_ && !self->recovering_;
            },
        .over =
            [weak] {
                auto self = weak.lock();
                return !self || self->stopping_ || self->ended_;
            },
        .ask =
            [weak](int edge) {
                if (auto self = weak.lock()) {
                    self->frameStream_->setEdge(edge);
                }
            }});
    int edge = edges_->open();
    frameStream_ = std::make_shared<EmulatorFrameStream>(
        frames_, [main](std::function<void()> work) { main->post(std::move(work)); },
        [weak](const std::string& reason) {
            if (auto self = weak.lock()) {
                self->streamClosed(reason);
            }
        });
    frameStream_->setConnection(connection_);
    frameStream_->setFirstFrame(firstFrame_);
    if (!frameStream_->open(edge)) {
        throw BackendFailure::unavailable("The emulator's gRPC frame stream could not be opened.");
    }
    fingers_ = std::make_shared<EmulatorFingers>(connection_, services_.helper, panel_, rotation);
    if (!openInputStream()) {
        throw BackendFailure::unavailable("The gRPC input stream could not be opened.");
    }
    auto first = co_await firstFrame_.value(services_.firstFrameLimit.value_or(startFrameLimit), clock_);
    if (first != true) {
        throw BackendFailure::unavailable("Frames stopped arriving");
    }
    if (services_.onHelperDisplay) {
        services_.onHelperDisplay([frames = frames_](std::int64_t, std::int64_t, std::int64_t degrees) {
            frames->setGuestTurns(EmulatorFrames::guestTurns(degrees));
        });
    }
    if (services_.warmHelper) {
        services_.warmHelper();
    }
    lane_ = std::make_shared<EmulatorLane>(
        services_.makeOCR ? services_.makeOCR() : nullptr, fingers_, frames_, connection_, panel_,
        [weak, main](bool recording) {
            main->post([weak, recording] {
                if (auto self = weak.lock()) {
                    self->edges_->setRecording(recording);
                }
            });
        },
        clock_);
    if (services_.makeAgentSide) {
        agent_ = services_.makeAgentSide(lane_);
    }
    keys_ = std::make_shared<EmulatorKeys>(serial_, connection_, services_.adb, *services_.keysClock);
    view_->input().keys = keys_;
    installRestart();
    if (startupDrop_) {
        throw BackendFailure::unavailable("The gRPC stream closed while starting: " + *startupDrop_);
    }
    started_ = true;
    edges_->follow();
    watchPicture();
    phase("live: fresh frame received");
}

// ---- the picture's watch

void EmulatorBackend::watchPicture() {
    if (!services_.watchPicture) {
        return;
    }
    std::weak_ptr<EmulatorBackend> weak = weak_from_this();
    auto lane = [weak]() -> std::shared_ptr<EmulatorLane> {
        auto self = weak.lock();
        return self ? self->lane_ : nullptr;
    };
    EmulatorPictureWatch::Parts parts;
    parts.main = services_.main;
    parts.clock = &clock_;
    parts.shown = [lane]() -> boost::asio::awaitable<std::optional<std::string>> {
        auto shown = lane();
        if (!shown) {
            co_return std::nullopt;
        }
        co_return co_await shown->pictureIdentity();
    };
    parts.differs = [lane]() -> boost::asio::awaitable<std::optional<bool>> {
        auto looked = lane();
        if (!looked) {
            co_return std::nullopt;
        }
        std::optional<RasterImage> own;
        try {
            own = co_await looked->frame(EmulatorPictureWatch::comparedEdge);
        } catch (const std::exception&) {
            co_return std::nullopt; // no picture from the emulator says nothing about the mirror
        }
        std::function<std::optional<bool>()> compare = [feed = looked->frames()->feed(),
                                                        own = std::move(*own)] {
            std::optional<DeviceFrame> current = feed->current();
            const EmulatorFramePicture* shown = EmulatorFramePicture::of(current);
            if (!shown) {
                return std::optional<bool>();
            }
            bool same = false;
            shown->read([&](const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height) {
                same = EmulatorPictureWatch::showsTheSame(own, pixels, bytesPerRow, width, height);
            });
            return std::optional<bool>(!same);
        };
        co_return co_await offload(std::move(compare));
    };
    parts.paused = [weak] {
        auto self = weak.lock();
        return !self || self->recovering_ || self->stopping_ || self->ended_;
    };
    parts.stale = [weak] {
        if (auto self = weak.lock()) {
            self->streamClosed(std::string(EmulatorPictureWatch::staleText));
        }
    };
    picture_ = std::make_shared<EmulatorPictureWatch>(std::move(parts));
    picture_->start();
}

// ---- the agents' restart

boost::asio::awaitable<std::optional<std::string>> EmulatorBackend::restartMirror() {
    auto self = shared_from_this();
    if (!started_ || stopping_ || ended_) {
        co_return "The stream isn't live.";
    }
    if (!reconnectTask_) {
        streamClosed("Reconnect requested");
    }
    // A restart during a running reconnect waits for that one rather than adding a drop.
    if (MainTask running = reconnectTask_) {
        co_await running.finished();
    }
    if (ended_ || recovering_) {
        co_return "The emulator didn't come back.";
    }
    co_return std::nullopt;
}

void EmulatorBackend::installRestart() {
    if (!agent_ || !agent_->setRestartMirror) {
        return;
    }
    std::weak_ptr<EmulatorBackend> weak = weak_from_this();
    MainExecutor* main = services_.main;
    agent_->setRestartMirror([weak, main] { return restartHandler(weak, main); });
}

// The controller never keeps its backend alive: a handler left behind answers that the session is
// over.
boost::asio::awaitable<std::optional<std::string>>
EmulatorBackend::restartHandler(std::weak_ptr<EmulatorBackend> weak, MainExecutor* main) {
    auto backend = weak.lock();
    if (!backend) {
        co_return "The session has ended.";
    }
    co_return co_await boost::asio::co_spawn(main->executor(), backend->restartMirror(),
                                             boost::asio::use_awaitable);
}

// ---- drops and the reconnect sequence

void EmulatorBackend::streamClosed(const std::string& reason) {
    if (stopping_ || ended_) {
        return;
    }
    record("drop", reason);
    if (recovering_) {
        reconnectDrop_ = reason;
        firstFrame_.settle(false);
    }
    if (!started_) {
        if (!startupDrop_) {
            startupDrop_ = reason;
        }
        firstFrame_.settle(false);
        return;
    }
    if (reconnectTask_) {
        return;
    }
    recovering_ = true;
    pauseInput();
    if (agent_ && agent_->work) {
        agent_->work->suspend("The emulator is reconnecting. Input is paused until a fresh frame arrives.");
    }
    view_->setReconnecting(true);
    notice("Reconnecting to " + displayName_ + ". Input is paused.");
    phase("reconnecting: " + reason);
    policy_.dropped(sinceOrigin(), reason);
    std::uint64_t id = ++reconnectID_;
    std::weak_ptr<EmulatorBackend> weak = weak_from_this();
    reconnectTask_ = MainTask::start(
        services_.main->executor(),
        [weak, id](std::stop_token stop) { return runSequence(weak, id, std::move(stop)); },
        "emulator reconnect");
}

// A coroutine of its own, so that what it needs lives in its frame rather than in the task's
// lambda.
boost::asio::awaitable<void> EmulatorBackend::runSequence(std::weak_ptr<EmulatorBackend> weak,
                                                          std::uint64_t id, std::stop_token stop) {
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    co_await self->reconnect(stop);
    if (self->reconnectID_ == id) {
        self->reconnectTask_ = MainTask();
    }
}

// Ends the person's input in progress and shuts the agents' gate as a touching person would.
void EmulatorBackend::pauseInput() {
    releasePersonInput();
    if (services_.gatePerson) {
        services_.gatePerson(true);
    }
}

void EmulatorBackend::releasePersonInput() {
    view_->releaseTouches();
    auto& input = view_->input();
    input.touches = nullptr;
    input.keys = nullptr;
    input.helper = nullptr;
}

boost::asio::awaitable<void> EmulatorBackend::reconnect(std::stop_token stop) {
    for (;;) {
        if (cancelled(stop)) {
            co_return;
        }
        bool alive = co_await presence_.present();
        if (cancelled(stop)) {
            co_return;
        }
        auto decision = policy_.next(sinceOrigin(), alive);
        std::optional<std::string> giveUp;
        if (std::holds_alternative<ReconnectPolicy::Gone>(decision)) {
            giveUp = displayName_ + " was shut down";
        } else if (auto* tooMany = std::get_if<ReconnectPolicy::TooManyDrops>(&decision)) {
            giveUp = tooMany->message;
        } else if (auto* exhausted = std::get_if<ReconnectPolicy::Exhausted>(&decision)) {
            giveUp = "The emulator's gRPC stream stopped and 5 reconnects failed: " + exhausted->reason;
        }
        if (giveUp) {
            co_await endReconnect(std::move(*giveUp), stop);
            co_return;
        }
        if (auto* wait = std::get_if<ReconnectPolicy::Wait>(&decision)) {
            Clock::Duration pause = std::chrono::duration_cast<Clock::Duration>(wait->duration);
            co_await clock_.sleep(pause, stop);
            continue;
        }
        int attempt = std::get<ReconnectPolicy::Attempt>(decision).number;
        phase("reconnect " + std::to_string(attempt) + ": reopening gRPC streams");
        auto problem = co_await reopenStreams(stop);
        if (!problem) {
            problem = reconnectDrop_;
        }
        if (cancelled(stop)) {
            co_return;
        }
        if (!problem) {
            reconnected(attempt);
            co_return;
        }
        co_await closeFailedCandidate();
        if (cancelled(stop)) {
            co_return;
        }
        record("retry " + std::to_string(attempt) + " failed", *problem);
        policy_.reason = *problem;
        if (policy_.attempts <= 4) {
            policy_.due = sinceOrigin() + ReconnectPolicy::delayAfter(policy_.attempts);
        }
        if (cleanupProblem_) {
            std::string reason = "Reconnect stopped because teardown could not be confirmed: " + *problem +
                                 ". The device lease is kept.";
            co_await endReconnect(std::move(reason), stop);
            co_return;
        }
    }
}

boost::asio::awaitable<std::optional<std::string>> EmulatorBackend::reopenStreams(std::stop_token stop) {
    if (agent_ && agent_->work) {
        std::string reason = "The emulator is reconnecting.";
        bool drained = co_await agent_->work->suspendAndDrainCancelable(std::move(reason), stop);
        if (!drained) {
            co_return "Reconnect was cancelled while a device call finished";
        }
    }
    if (cancelled(stop)) {
        co_return "Reconnect was cancelled";
    }
    ++connectionEpoch_;
    if (frameStream_) {
        frameStream_->forgetStreams();
    }
    auto old = connection_;
    bool keysConfirmed = true;
    if (auto keys = std::exchange(keys_, nullptr)) {
        auto confirmed = std::make_shared<bool>(true);
        std::function<void()> stopping = [keys, confirmed] { *confirmed = keys->stop(); };
        co_await offload(std::move(stopping));
        keysConfirmed = *confirmed;
    }
    co_await emulatorBackendDetail::closeConnection(old);
    if (!keysConfirmed) {
        cleanupProblem_ = "Key input or clipboard restoration could not be confirmed.";
        co_return cleanupProblem_;
    }
    if (cancelled(stop)) {
        co_return "Reconnect was cancelled";
    }
    reconnectDrop_.reset();
    std::shared_ptr<GRPCConnection> fresh;
    if (auto endpoint = EmulatorEndpoint::find(serial_, services_.discoveryFolder)) {
        try {
            fresh = GRPCConnection::connect(endpoint->port, endpoint->token, clock_);
        } catch (const std::exception&) {
            fresh = nullptr;
        }
    }
    if (!fresh) {
        co_return "The emulator's gRPC port is unavailable";
    }
    connection_ = fresh;
    observeConnection();
    if (lane_) {
        lane_->setConnection(connection_);
    }
    if (fingers_) {
        fingers_->setConnection(connection_);
        fingers_->setStream(std::nullopt);
    }
    firstFrame_ = OneShot<bool>();
    frameStream_->setConnection(connection_);
    frameStream_->setFirstFrame(firstFrame_);
    if (!frameStream_->open(edges_->edge())) {
        co_return "The gRPC frame stream could not be opened";
    }
    if (!openInputStream()) {
        co_return "The gRPC input stream could not be reopened";
    }
    auto first = co_await firstFrame_.value(services_.firstFrameLimit.value_or(reconnectFrameLimit), clock_);
    if (first == true) {
        if (reconnectDrop_) {
            co_return reconnectDrop_;
        }
        if (cancelled(stop)) {
            co_return "Reconnect was cancelled";
        }
        keys_ = std::make_shared<EmulatorKeys>(serial_, connection_, services_.adb, *services_.keysClock);
        co_return std::nullopt;
    }
    co_return "Frames stopped arriving";
}

boost::asio::awaitable<void> EmulatorBackend::closeFailedCandidate() {
    ++connectionEpoch_;
    if (frameStream_) {
        frameStream_->forgetStreams();
    }
    co_await emulatorBackendDetail::closeConnection(connection_);
}

void EmulatorBackend::reconnected(int attempt) {
    reconnectTask_ = MainTask();
    ++reconnectID_;
    policy_.attempts = 0;
    policy_.due.reset();
    recovering_ = false;
    if (services_.gatePerson) {
        services_.gatePerson(view_->touching());
    }
    if (agent_ && agent_->work) {
        agent_->work->resume();
    }
    auto& input = view_->input();
    input.helper = services_.helper;
    input.keys = keys_;
    view_->setReconnecting(false);
    notice("Reconnected to " + displayName_ + ".");
    phase("live: fresh frame after reconnect " + std::to_string(attempt));
    edges_->askIfNeeded();
}

boost::asio::awaitable<void> EmulatorBackend::endReconnect(std::string reason, std::stop_token stop) {
    if (stopping_ || ended_ || stop.stop_requested()) {
        co_return;
    }
    ended_ = true;
    co_await closeFailedCandidate();
    if (!stopping_ && !stop.stop_requested()) {
        phase("ended: " + reason);
        if (onEnd) {
            onEnd(reason);
        }
    }
}

// ---- teardown

boost::asio::awaitable<void> EmulatorBackend::prepareForTeardown() {
    stopping_ = true;
    ended_ = true;
    if (edges_) {
        edges_->stop();
    }
    if (picture_) {
        picture_->stop();
    }
    if (agent_ && agent_->work) {
        agent_->work->suspend("The emulator session is ending.");
    }
    releasePersonInput();
    if (services_.gatePerson) {
        services_.gatePerson(true);
    }
    auto task = reconnectTask_;
    task.cancel();
    firstFrame_.settle(false);
    co_await task.finished();
    reconnectTask_ = MainTask();
}

boost::asio::awaitable<void> EmulatorBackend::stop() {
    co_await prepareForTeardown();
    if (services_.onHelperDisplay) {
        services_.onHelperDisplay(nullptr);
    }
    releasePersonInput();
    auto lane = lane_;
    auto agent = std::exchange(agent_, std::nullopt);

    std::optional<std::string> problem = cleanupProblem_;
    if (lane && lane->isRecording()) {
        try {
            co_await lane->stopRecording();
        } catch (const std::exception& error) {
            Logger("emulator").notice("The recording didn't finish at teardown: {}", error.what());
        }
    }
    std::optional<std::string> ended;
    if (agent && agent->shutdown) {
        ended = co_await agent->shutdown(quitting_);
    } else if (services_.stopHelper) {
        ended = co_await services_.stopHelper(quitting_);
    }
    if (!problem) {
        problem = ended;
    }

    bool keysClean = co_await finish();

    std::optional<std::string> sweep;
    if (services_.removeTraces) {
        try {
            co_await services_.removeTraces(serial_, quitting_);
        } catch (const std::exception& error) {
            sweep = error.what();
        }
    }
    if (!problem) {
        problem =
            keysClean
                ? sweep
                : "Key input to the emulator couldn't be confirmed finished, or its clipboard restored.";
    }
    if (problem && co_await presence_.goneCheck()) {
        problem.reset();
    }
    if (services_.restoreCorners) {
        if (auto failed = co_await services_.restoreCorners()) {
            problem = failed;
        }
    }
    deviceConfirmedGone_ = !co_await presence_.present();
    if (problem) {
        phase("teardown uncertain: " + *problem + ". The device lease is kept.");
        throw BackendFailure::cleanupUnconfirmed(*problem);
    }
    phase("stopped: teardown confirmed");
}

boost::asio::awaitable<bool> EmulatorBackend::finish() {
    auto connection = connection_;
    auto frames = std::exchange(frames_, nullptr);
    auto keys = std::exchange(keys_, nullptr);
    auto stream = frameStream_ ? frameStream_->stream() : std::nullopt;
    ++connectionEpoch_;
    if (frameStream_) {
        frameStream_->forgetStreams();
    }
    auto clean = std::make_shared<bool>(true);
    std::function<void()> ending = [connection, frames, keys, stream, clean] {
        if (keys) {
            *clean = keys->stop();
        }
        if (connection) {
            if (stream) {
                connection->cancel(*stream);
            }
            connection->close();
        }
        if (frames) {
            frames->release();
        }
    };
    co_await offload(std::move(ending));
    co_return *clean;
}

} // namespace obrisk
