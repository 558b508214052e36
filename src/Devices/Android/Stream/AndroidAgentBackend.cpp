// The phone backend's life: construction, start, the connection of one session and its watch,
// drops and reconnects, the end of a session's stream, teardown, what it tells of the link (its
// AndroidBackendLink's), buttons and screenshots.

#include "Devices/Android/Stream/AndroidAgentBackend.h"

#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/PhoneLinks.h"
#include "Devices/Android/Link/AgentStartup.h"
#include "Devices/Android/Link/AndroidAgentConnection.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Android/Stream/AgentLane.h"
#include "Devices/Android/Stream/AgentVideoReader.h"
#include "Devices/Common/ErrorText.h"
#include "Devices/Stream/ControllerWork.h"
#include "Devices/Stream/InputGate.h"
#include "Platform/Image/ImageCodec.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Log.h"
#include "Runtime/MainExecutor.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

namespace obrisk {

namespace agentBackendDetail {

constexpr std::string_view logCategory = "connection";

bool isCleanupUnconfirmed(const std::exception_ptr& error, std::string& text) {
    try {
        std::rethrow_exception(error);
    } catch (const BackendFailure& failure) {
        if (failure.kind() == BackendFailure::Kind::cleanupUnconfirmed) {
            text = failure.message();
            return true;
        }
    } catch (...) { }
    return false;
}

std::optional<int> androidKeyCode(HardwareButton button) {
    switch (button) {
    case HardwareButton::home:
        return 3;
    case HardwareButton::lock:
        return 26;
    case HardwareButton::volumeUp:
        return 24;
    case HardwareButton::volumeDown:
        return 25;
    case HardwareButton::back:
        return 4;
    case HardwareButton::recents:
        return 187; // KEYCODE_APP_SWITCH
    default:
        return std::nullopt;
    }
}

// Coroutines take what they use as parameters: a lambda's captures go with the lambda, which may be
// gone while the coroutine still runs.
boost::asio::awaitable<std::shared_ptr<AgentChannel>> startAgentSession(std::string serial,
                                                                        AgentSession::Options options) {
    co_return co_await AgentSession::start(std::move(serial), std::move(options));
}

boost::asio::awaitable<BGRAImage> bridgeScreenshot(std::string serial, std::stop_token stop) {
    AndroidShell shell(std::move(serial));
    co_return co_await shell.screenshot(std::move(stop));
}

// Whether the phone (or emulator) is still reachable: an emulator answers for itself, a phone
// through any of its transports or the debug bridge's list.
boost::asio::awaitable<bool> devicePresent(AndroidAgentBackend::Options options, std::stop_token stop) {
    if (options.kind == DeviceKind::emulator) {
        co_return co_await AndroidPresence::emulatorIsPresent(options.serial, options.listDevices,
                                                              *options.clock, options.emulatorDiscovery,
                                                              *options.routes, stop);
    }
    if (options.links) {
        std::optional<AdbRoutes::Route> route = co_await options.links->choose(options.serial, true);
        if (route) {
            co_return true;
        }
    }
    co_return co_await AndroidPresence::isPresent(options.serial, options.listDevices, *options.clock,
                                                  *options.routes, stop);
}

// The options with what was left out filled in: the serial for a name, the live clock, the shared
// routes, the bridge's device list, the agent's own session start and the bridge's screenshot.
AndroidAgentBackend::Options withDefaults(AndroidAgentBackend::Options options) {
    if (options.name.empty()) {
        options.name = options.serial;
    }
    if (!options.clock) {
        options.clock = &Clock::live();
    }
    if (!options.routes) {
        options.routes = &AdbRoutes::shared();
    }
    if (!options.listDevices && options.adb) {
        options.listDevices = [adb = options.adb](Clock::Duration limit) {
            return adb({"devices", "-l"}, limit);
        };
    }
    if (!options.startSession) {
        options.startSession = [session = options.session](std::string serial) {
            return startAgentSession(std::move(serial), session);
        };
    }
    if (!options.screenshot) {
        options.screenshot = [serial = options.serial](std::stop_token stop) {
            return bridgeScreenshot(serial, std::move(stop));
        };
    }
    return options;
}

} // namespace agentBackendDetail

std::shared_ptr<AndroidAgentBackend> AndroidAgentBackend::make(Options options) {
    return std::shared_ptr<AndroidAgentBackend>(new AndroidAgentBackend(std::move(options)));
}

AndroidAgentBackend::AndroidAgentBackend(Options options)
    : options_(agentBackendDetail::withDefaults(std::move(options))),
      link_(AndroidBackendLink::Uses{
          .kind = options_.kind,
          .serial = options_.serial,
          .links = options_.links,
          .main = options_.main,
          .clock = options_.clock,
          .session = [this] { return session_; },
          .ready = [this] { return ready_; },
          .busy = [this] { return reconnecting_ || stopping_ || ended_; },
          .held = [this] { return view_->touching() || (lane_ && lane_->isRecording()) || reconnecting_; },
          .dropped = [this](const std::string& reason) { dropped(reason); },
          .publish =
              [this](const LinkState& state) {
                  if (onLink) {
                      onLink(state);
                  }
              },
      }) {
    view_ = options_.view ? options_.view : std::make_shared<HeadlessAndroidView>();
    gate_ =
        std::make_shared<InputGate>(options_.touchFeedback ? options_.touchFeedback : view_->touchFeedback());
    view_->setAgentGate(gate_);
    view_->watch(feed_);
    connection_ = std::make_shared<AndroidAgentConnection>();
    origin_ = options_.clock->now();
}

AndroidAgentBackend::~AndroidAgentBackend() {
    connectionTask_.cancel();
    reconnectTask_.cancel();
    link_.stopLoop();
}

std::shared_ptr<DeviceSurface> AndroidAgentBackend::surface() const {
    return view_;
}

std::shared_ptr<DeviceController> AndroidAgentBackend::controller() const {
    return agentController_ ? agentController_->deviceController() : nullptr;
}

bool AndroidAgentBackend::isReconnecting() const {
    return reconnecting_;
}

void AndroidAgentBackend::focus() {
    view_->focusInput();
}

Clock::Duration AndroidAgentBackend::sinceOrigin() const {
    return options_.clock->now() - origin_;
}

bool AndroidAgentBackend::over(const std::stop_token& stop) const {
    return stop.stop_requested() || stopping_ || ended_;
}

void AndroidAgentBackend::cancelStart() {
    startStop_.request_stop();
}

// --- start and teardown ---

boost::asio::awaitable<void> AndroidAgentBackend::start() {
    auto self = shared_from_this();
    co_await link_.chooseRoute(true);
    co_await AgentStartup::removeOrphanedTraces(options_.serial, options_.adb, *options_.clock,
                                                *options_.routes);
    if (options_.corners) {
        auto corners = options_.corners;
        std::optional<std::string> notice = co_await corners->recoverAndInspect();
        if (notice && onNotice) {
            onNotice(*notice);
        }
        std::optional<double> fraction = co_await corners->radiusFraction();
        if (fraction) {
            view_->setRadiusFraction(*fraction);
        }
    }
    std::exception_ptr failure;
    try {
        co_await connect(startStop_.get_token());
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await endStream(false, {});
    } catch (...) {
        cleanupProblem_ = errorText(std::current_exception());
    }
    if (options_.corners) {
        auto corners = options_.corners;
        std::optional<std::string> text = co_await corners->restore();
        if (text && !cleanupProblem_) {
            cleanupProblem_ = text;
        }
    }
    if (cleanupProblem_) {
        throw BackendFailure::cleanupUnconfirmed(*cleanupProblem_);
    }
    std::rethrow_exception(failure);
}

boost::asio::awaitable<void> AndroidAgentBackend::prepareForTeardown() {
    auto self = shared_from_this();
    stopping_ = true;
    ended_ = true;
    ready_ = false;
    view_->releaseTouches();
    view_->setSend({});
    gate_->personDown();
    if (agentController_) {
        agentController_->work().suspend(std::string(AndroidSessionTexts::ending));
    }
    connectionTask_.cancel();
    link_.stopLoop();
    if (reconnectTask_) {
        MainTask running = reconnectTask_;
        running.cancel();
        co_await running.finished();
    }
    reconnectTask_ = {};
    reconnecting_ = false;
}

boost::asio::awaitable<void> AndroidAgentBackend::stop() {
    auto self = shared_from_this();
    co_await prepareForTeardown();
    co_await link_.chooseRoute(false);
    std::optional<std::string> problem = cleanupProblem_;
    try {
        co_await endStream(false, {});
    } catch (...) {
        if (!problem) {
            problem = errorText(std::current_exception());
        }
    }
    std::optional<std::string> traceProblem;
    std::optional<std::string> traceFailure;
    try {
        co_await AgentStartup::removeOrphanedTraces(options_.serial, options_.adb, *options_.clock,
                                                    *options_.routes, quitting_);
    } catch (...) {
        traceFailure = errorText(std::current_exception());
    }
    if (traceFailure) {
        traceProblem =
            co_await AgentCleanup::stillInDoubt(traceFailure, options_.serial, nullptr, true, options_.adb,
                                                *options_.clock, *options_.routes, quitting_);
    }
    if (!problem) {
        problem = traceProblem;
    }
    if (options_.corners) {
        auto corners = options_.corners;
        std::optional<std::string> text = co_await corners->restore();
        if (text && !problem) {
            problem = text;
        }
    }
    if (!problem && options_.kind == DeviceKind::androidPhone) {
        if (options_.links) {
            co_await options_.links->disconnectOurs(options_.serial);
        }
        options_.routes->forget(options_.serial);
    }
    if (options_.kind == DeviceKind::emulator) {
        bool present = co_await AndroidPresence::emulatorIsPresent(
            options_.serial, options_.listDevices, *options_.clock, options_.emulatorDiscovery,
            *options_.routes);
        deviceConfirmedGone_ = !present;
    }
    if (problem) {
        if (onPhase) {
            onPhase("Teardown uncertain: " + *problem + ". The device lease is kept.");
        }
        throw BackendFailure::cleanupUnconfirmed(*problem);
    }
    if (onPhase) {
        onPhase("Stopped: teardown confirmed.");
    }
}

boost::asio::awaitable<void> AndroidAgentBackend::endStream(bool reconnecting, std::stop_token stop) {
    ready_ = false;
    view_->releaseTouches();
    view_->setSend({});
    auto controller = agentController_;
    if (controller) {
        controller->work().suspend(std::string(AndroidSessionTexts::reconnecting));
    }
    auto lane = lane_;
    std::optional<std::string> problem;
    if (reconnecting && controller) {
        bool drained = co_await controller->work().suspendAndDrainCancelable(
            std::string(AndroidSessionTexts::reconnecting), stop);
        if (!drained) {
            throw Cancelled();
        }
        throwIfCancelled(stop);
        if (lane) {
            try {
                co_await lane->stopRecording();
            } catch (...) { }
            problem = co_await lane->restoreLocation();
        }
    } else {
        if (controller) {
            problem = co_await controller->shutdown(quitting_);
        }
        if (lane) {
            try {
                co_await lane->stopRecording();
            } catch (...) { }
        }
    }
    if (auto session = session_) {
        std::optional<std::string> unconfirmed;
        try {
            co_await session->stop();
        } catch (...) {
            unconfirmed = errorText(std::current_exception());
        }
        if (unconfirmed) {
            cleanupProblem_ = unconfirmed;
            throw BackendFailure::cleanupUnconfirmed(*unconfirmed);
        }
    }
    if (problem) {
        std::optional<std::string> doubt =
            co_await AgentCleanup::stillInDoubt(problem, options_.serial, nullptr, true, options_.adb,
                                                *options_.clock, *options_.routes, quitting_);
        if (doubt) {
            cleanupProblem_ = doubt;
            throw BackendFailure::cleanupUnconfirmed(*doubt);
        }
    }
    connection_->setCurrent(nullptr);
    session_.reset();
    lane_.reset();
    if (!reconnecting) {
        agentController_.reset();
    }
}

// --- one connection ---

boost::asio::awaitable<void> AndroidAgentBackend::connect(std::stop_token stop) {
    auto self = shared_from_this();
    if (over(stop)) {
        throw Cancelled();
    }
    view_->flushPicture();
    co_await link_.chooseRoute(false);
    std::shared_ptr<AgentChannel> session = co_await options_.startSession(options_.serial);
    session_ = session;
    auto ended = std::make_shared<OneShot<std::string>>();
    std::weak_ptr<AndroidAgentBackend> weak = self;
    std::weak_ptr<AgentChannel> sender = session;
    MainExecutor* main = options_.main;
    auto reader = AgentVideoReader::make(AgentVideoReader::Options{
        .video = session->videoSocket(),
        .send =
            [sender](const AgentWire::Bytes& message) {
                if (auto live = sender.lock()) {
                    live->send(message);
                }
            },
        .frames = feed_,
        .packets = packets_,
        .lane = options_.kind,
        .onHello =
            [weak, sender, main](const AgentWire::Hello& hello) {
                main->post([weak, sender, hello] {
                    if (auto backend = weak.lock()) {
                        backend->onHello(sender, hello);
                    }
                });
            },
        .onEnd = [ended](const std::string& reason) { ended->settle(reason); },
        .ended = [session] { session->videoReaderEnded.settle(); },
        .clock = options_.clock,
    });
    AgentLane::Parts parts{.session = session, .reader = reader};
    if (options_.makeLocation) {
        parts.location = options_.makeLocation();
    }
    if (options_.kind == DeviceKind::emulator) {
        parts.screenshot = options_.screenshot;
    }
    parts.recognizer = options_.recognizer;
    auto lane = AgentLane::make(std::move(parts));
    lane_ = lane;
    connection_->setCurrent(lane);
    if (!agentController_ && options_.makeController) {
        agentController_ = options_.makeController(AndroidControllerParts{
            .kind = options_.kind == DeviceKind::emulator ? ControlDeviceKind::emulator
                                                          : ControlDeviceKind::androidPhone,
            .serial = options_.serial,
            .lane = connection_,
            .helper = options_.helper,
            .gate = gate_,
            .executor = options_.main ? options_.main->executor() : boost::asio::any_io_executor(),
            .clock = options_.clock,
        });
    }
    installRestart();
    if (agentController_) {
        agentController_->work().suspend(std::string(AndroidSessionTexts::waitingForFrame));
    }
    reader->start();

    Clock& clock = *options_.clock;
    const Clock::TimePoint deadline = clock.now() + options_.firstFrameLimit;
    bool live = false;
    while (clock.now() < deadline) {
        if (over(stop)) {
            throw Cancelled();
        }
        if (auto reason = ended->peek()) {
            throw BackendFailure::unavailable(*reason);
        }
        if (session->drainEnded.isSettled()) {
            throw BackendFailure::unavailable(std::string(AndroidSessionTexts::controlClosed));
        }
        if (reader->frameCount() >= 1) {
            live = true;
            break;
        }
        co_await clock.sleep(AgentStartup::firstFramePoll, stop);
    }
    if (!live) {
        throw BackendFailure::unavailable(std::string(AndroidSessionTexts::noFreshFrame));
    }

    ready_ = true;
    if (view_->touching()) {
        gate_->personDown();
    } else {
        gate_->personUp();
    }
    if (agentController_) {
        agentController_->work().resume();
    }
    view_->setSend([weak, sender](AgentWire::Bytes message) {
        auto backend = weak.lock();
        if (!backend || !backend->ready_) {
            return;
        }
        if (auto live = sender.lock()) {
            live->send(std::move(message));
        }
    });
    view_->setReconnecting(false);
    if (onPhase) {
        onPhase(std::string(AndroidSessionTexts::live));
    }
    monitor(session, ended);
    link_.startLoop(std::shared_ptr<AndroidBackendLink>(self, &link_), session, reader);
    link_.publish();
}

void AndroidAgentBackend::onHello(const std::weak_ptr<AgentChannel>& sender, const AgentWire::Hello& hello) {
    if (stopping_ || ended_) {
        return;
    }
    auto from = sender.lock();
    if (from != session_) {
        return;
    }
    view_->setVideoSize(PictureSize{static_cast<double>(hello.width), static_cast<double>(hello.height)});
    if (from) {
        link_.sessionStarted(from, hello);
    }
}

void AndroidAgentBackend::monitor(std::shared_ptr<AgentChannel> session,
                                  std::shared_ptr<OneShot<std::string>> ended) {
    connectionTask_.cancel();
    std::weak_ptr<AndroidAgentBackend> weak = shared_from_this();
    Clock* clock = options_.clock;
    connectionTask_ = MainTask::start(
        options_.main->executor(),
        [weak, session, ended, clock](std::stop_token stop) {
            return watch(weak, session, ended, clock, stop);
        },
        "android-watch");
}

boost::asio::awaitable<void> AndroidAgentBackend::watch(std::weak_ptr<AndroidAgentBackend> weak,
                                                        std::shared_ptr<AgentChannel> session,
                                                        std::shared_ptr<OneShot<std::string>> ended,
                                                        Clock* clock, std::stop_token stop) {
    for (;;) {
        {
            auto backend = weak.lock();
            if (!backend || backend->over(stop)) {
                co_return;
            }
            std::optional<std::string> reason = ended->peek();
            if (!reason && session->drainEnded.isSettled()) {
                reason = std::string(AndroidSessionTexts::controlClosed);
            }
            if (reason && !backend->reconnecting_) {
                backend->dropped(*reason);
                co_return;
            }
        }
        try {
            co_await clock->sleep(watchPoll, stop);
        } catch (const Cancelled&) {
            co_return;
        }
    }
}

// --- drops and reconnects ---

void AndroidAgentBackend::dropped(const std::string& reason) {
    if (stopping_ || ended_ || reconnecting_) {
        return;
    }
    logMessage(LogLevel::error, agentBackendDetail::logCategory, "Android stream dropped: " + reason);
    ready_ = false;
    view_->releaseTouches();
    view_->setSend({});
    if (agentController_) {
        agentController_->work().suspend(std::string(AndroidSessionTexts::reconnecting));
    }
    gate_->personDown();
    view_->setReconnecting(true);
    if (onPhase) {
        onPhase("Reconnecting: " + reason);
    }
    policy_.dropped(sinceOrigin(), reason);
    reconnecting_ = true;
    std::weak_ptr<AndroidAgentBackend> weak = shared_from_this();
    reconnectTask_ = MainTask::start(
        options_.main->executor(), [weak](std::stop_token stop) { return reconnectTask(weak, stop); },
        "android-reconnect");
}

boost::asio::awaitable<void> AndroidAgentBackend::reconnectTask(std::weak_ptr<AndroidAgentBackend> weak,
                                                                std::stop_token stop) {
    auto backend = weak.lock();
    if (!backend) {
        co_return;
    }
    co_await backend->reconnect(stop);
    if (!stop.stop_requested()) {
        backend->reconnecting_ = false;
        backend->reconnectTask_ = {};
    }
}

boost::asio::awaitable<void> AndroidAgentBackend::reconnect(std::stop_token stop) {
    const std::optional<AdbLink> startingLink = link_.link();
    co_await reconnectSteps(stop);
    if (std::optional<AdbLink> now = link_.link(); now && now != startingLink) {
        logMessage(LogLevel::notice, agentBackendDetail::logCategory,
                   fmt::format("Link is now {}", *now == AdbLink::usb ? "USB" : "Wi-Fi"));
    }
}

boost::asio::awaitable<void> AndroidAgentBackend::reconnectSteps(std::stop_token stop) {
    co_await link_.chooseRoute(true);
    std::exception_ptr failure;
    try {
        co_await endStream(true, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!isCancellation(failure)) {
            finishReconnect(errorText(failure), stop);
        }
        co_return;
    }
    for (;;) {
        if (over(stop)) {
            co_return;
        }
        bool alive = false;
        try {
            alive = co_await agentBackendDetail::devicePresent(options_, stop);
        } catch (...) {
            co_return; // only a cancelled check throws
        }
        if (over(stop)) {
            co_return;
        }
        ReconnectPolicy::Decision decision = policy_.next(sinceOrigin(), alive);
        if (auto* wait = std::get_if<ReconnectPolicy::Wait>(&decision)) {
            try {
                co_await options_.clock->sleep(wait->duration, stop);
            } catch (const Cancelled&) {
                co_return;
            }
            continue;
        }
        if (auto* attempt = std::get_if<ReconnectPolicy::Attempt>(&decision)) {
            if (onPhase) {
                onPhase(fmt::format(
                    "Reconnecting ({}/{}): restarting the Android stream after a connection drop.",
                    attempt->number, ReconnectPolicy::maxAttempts));
            }
            std::exception_ptr attemptFailure;
            try {
                co_await connect(stop);
            } catch (...) {
                attemptFailure = std::current_exception();
            }
            if (!attemptFailure) {
                if (!over(stop)) {
                    policy_.attempts = 0;
                    policy_.due.reset();
                }
                co_return;
            }
            if (over(stop)) {
                co_return;
            }
            const std::string text = errorText(attemptFailure);
            logMessage(LogLevel::error, agentBackendDetail::logCategory, "Android reconnect failed: " + text);
            if (std::string unconfirmed;
                agentBackendDetail::isCleanupUnconfirmed(attemptFailure, unconfirmed)) {
                cleanupProblem_ = unconfirmed;
                finishReconnect(unconfirmed, stop);
                co_return;
            }
            std::exception_ptr endFailure;
            try {
                co_await endStream(true, stop);
            } catch (...) {
                endFailure = std::current_exception();
            }
            if (endFailure) {
                if (!isCancellation(endFailure)) {
                    finishReconnect(errorText(endFailure), stop);
                }
                co_return;
            }
            if (over(stop)) {
                co_return;
            }
            policy_.reason = text;
            if (policy_.attempts < ReconnectPolicy::maxAttempts) {
                policy_.due = sinceOrigin() + ReconnectPolicy::delayAfter(policy_.attempts);
            }
            if (onPhase) {
                onPhase("Reconnect failed: " + text);
            }
            continue;
        }
        if (auto* exhausted = std::get_if<ReconnectPolicy::Exhausted>(&decision)) {
            finishReconnect(fmt::format("Android reconnect failed after {} attempts: {}", policy_.attempts,
                                        exhausted->reason),
                            stop);
            co_return;
        }
        if (auto* tooMany = std::get_if<ReconnectPolicy::TooManyDrops>(&decision)) {
            finishReconnect(tooMany->message, stop);
            co_return;
        }
        if (options_.kind == DeviceKind::emulator) {
            finishReconnect(options_.name + " was shut down.", stop);
        } else {
            finishReconnect(TransportPolicy::unavailableMessage(options_.name, link_.link() == AdbLink::usb),
                            stop);
        }
        co_return;
    }
}

void AndroidAgentBackend::finishReconnect(const std::string& message, const std::stop_token& stop) {
    if (over(stop)) {
        return;
    }
    ended_ = true;
    ready_ = false;
    connectionTask_.cancel();
    if (onEnd) {
        onEnd(message);
    }
}

boost::asio::awaitable<std::optional<std::string>> AndroidAgentBackend::restartMirror() {
    auto self = shared_from_this();
    if (stopping_ || ended_ || (!ready_ && !reconnecting_)) {
        co_return std::string(AndroidSessionTexts::notLive);
    }
    if (!reconnecting_) {
        dropped("Reconnect requested");
    }
    if (reconnectTask_) {
        MainTask running = reconnectTask_;
        co_await running.finished();
    }
    if (ended_ || !ready_) {
        co_return std::string("The device didn't come back.");
    }
    co_return std::nullopt;
}

void AndroidAgentBackend::installRestart() {
    if (!agentController_) {
        return;
    }
    std::weak_ptr<AndroidAgentBackend> weak = shared_from_this();
    MainExecutor* main = options_.main;
    agentController_->setRestartMirror([weak, main] { return restartHandler(weak, main); });
}

boost::asio::awaitable<std::optional<std::string>>
AndroidAgentBackend::restartHandler(std::weak_ptr<AndroidAgentBackend> weak, MainExecutor* main) {
    auto backend = weak.lock();
    if (!backend) {
        co_return std::string("The session has ended.");
    }
    co_return co_await boost::asio::co_spawn(main->executor(), backend->restartMirror(),
                                             boost::asio::use_awaitable);
}

// --- the link ---

StreamStatus AndroidAgentBackend::streamStatus() const {
    StreamStatus status;
    if (lane_) {
        if (const auto& reader = lane_->reader()) {
            status.frames = reader->frameCount();
        }
    }
    const AgentLinkLoop& steering = link_.steering();
    status.codec = steering.liveCodec();
    if (std::optional<std::int64_t> bitrate = steering.currentBitrate()) {
        status.bitrate = static_cast<double>(*bitrate);
    }
    const double uptime = std::chrono::duration<double>(options_.clock->now().time_since_epoch()).count();
    status.slow = uptime < steering.slowUntil();
    status.lowered = steering.qualityLowered();
    return status;
}

std::optional<std::string> AndroidAgentBackend::linkName() const {
    return link_.steering().linkName();
}

void AndroidAgentBackend::setQuality(QualityMode mode) {
    link_.setQuality(mode);
}

void AndroidAgentBackend::setQuality(std::string_view mode) {
    link_.setQuality(mode);
}

// --- buttons and screenshots ---

void AndroidAgentBackend::press(HardwareButton button) {
    if (!ready_) {
        return;
    }
    auto code = agentBackendDetail::androidKeyCode(button);
    if (!code) {
        return;
    }
    if (session_) {
        session_->send(AgentWire::key(AgentWire::KeyAction::down, static_cast<std::uint32_t>(*code), 0));
    }
    if (session_) {
        session_->send(AgentWire::key(AgentWire::KeyAction::up, static_cast<std::uint32_t>(*code), 0));
    }
}

boost::asio::awaitable<RasterImage> AndroidAgentBackend::screenshot() {
    if (!ready_) {
        throw BackendFailure::unavailable(std::string(AndroidSessionTexts::reconnecting));
    }
    auto capture = options_.screenshot;
    co_return rasterImage(co_await capture(std::stop_token{}));
}

} // namespace obrisk
