#include "Devices/Simulator/Controller/SimulatorController.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Screen/FrameOCR.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityProcess.h"
#include "Devices/Simulator/Controller/SimLogs.h"
#include "Devices/Simulator/Controller/SimulatorWebController.h"
#include "Devices/Simulator/Input/SimKeyboard.h"
#include "Devices/Simulator/Screen/FrameRecorder.h"
#include "Devices/Simulator/Screen/SimScreenshot.h"
#include "Runtime/Await.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Graphemes.h"
#include "Runtime/Offload.h"
#include "Runtime/Paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace obrisk {

namespace simcontroller_detail {

double clamped(double value) {
    return std::clamp(value, 0.0, 1.0);
}

SimHID::Point clamped(SimHID::Point point) {
    return {clamped(point.x), clamped(point.y)};
}

} // namespace simcontroller_detail

std::shared_ptr<SimulatorController> SimulatorController::make(const SimulatorLiveParts& parts,
                                                               Options options) {
    return std::shared_ptr<SimulatorController>(new SimulatorController(parts, std::move(options)));
}

SimulatorController::SimulatorController(const SimulatorLiveParts& parts, Options options)
    : udid_(parts.udid), device_(parts.device), hid_(parts.hid), framebuffer_(parts.framebuffer),
      isWatch_(parts.isWatch), route_(parts.route),
      tools_(parts.udid, parts.device,
             {.runtime = options.runtime,
              .run = options.run,
              .xcrun = options.xcrun,
              .runWithEnvironment = std::move(options.runWithEnvironment)}),
      clock_(options.clock ? *options.clock : Clock::live()), gate_(clock_),
      screen_(parts.framebuffer, std::move(options.makeRecognizer), clock_) {
    askPerson_ = std::move(options.askPerson);
    crashReports_ = options.crashReports ? *options.crashReports : Paths::process().crashReports();
    scratch_ = options.scratch ? *options.scratch : Paths::process().temporaryRoot();
    if (options.runtime && options.run) {
        logs_ = SimLogs::make(udid_, tools_.simctlPath(), options.run, clock_);
    }
    // The worker's allowances are real process time (a worker starting on a busy machine), kept on
    // the live clock whatever clock the controller's own pauses follow.
    ax_ = std::make_unique<SimAccessibilityProcess>(udid_, options.accessibilityWorker);
    readAccessibility_ = std::move(options.readAccessibility);
    if (parts.executor) {
        refresh_ = SimOrientationRefresh::make(parts.executor);
    }
    if (parts.executor && options.run) {
        auto inspector = SimulatorWebInspector::make(
            parts.executor,
            SimulatorWebInspector::Host::live(udid_, tools_.simctlPath(), options.run, parts.executor));
        // The controller outlives its web tools, which it owns.
        auto open = [this](std::string url) { return openURL(std::move(url)); };
        web_ = std::make_unique<SimulatorWebController>(gate_, std::move(open), std::move(inspector), clock_);
    }
}

SimulatorController::~SimulatorController() = default;

std::shared_ptr<DeviceController> SimulatorController::controller() const {
    return std::const_pointer_cast<SimulatorController>(shared_from_this());
}

// --- Teardown --------------------------------------------------------------------------------------

boost::asio::awaitable<std::optional<std::string>> SimulatorController::finish() {
    std::shared_ptr<SimOrientationRefresh::Task> rereading = refresh_ ? refresh_->close() : nullptr;
    bool drained = co_await gate_.close(drainLimit);
    if (drained && rereading) {
        co_await rereading->ended.value();
    }
    if (web_) {
        co_await web_->inspector().close();
    }
    bool workerStopped = co_await ax_->close();
    co_await screen_.dropRecording();
    bool logsStopped = true;
    if (logs_) {
        logsStopped = co_await logs_->stop();
    }
    std::vector<std::string> problems;
    if (!drained) {
        problems.push_back(fmt::format("An agent call on the simulator did not finish within 10 seconds: {}.",
                                       fmt::join(gate_.runningNames(), ", ")));
    }
    if (!logsStopped) {
        problems.emplace_back("The simulator log stream process did not exit.");
    }
    if (!workerStopped) {
        problems.emplace_back("The simulator accessibility worker did not exit.");
    }
    std::string restoreProblem;
    try {
        co_await restores_.restoreAll();
    } catch (const std::exception& error) {
        restoreProblem = error.what();
    }
    if (!restoreProblem.empty()) {
        problems.push_back("Simulator conditions could not be restored: " + restoreProblem);
    }
    if (problems.empty()) {
        co_return std::nullopt;
    }
    co_return fmt::format("{}", fmt::join(problems, " "));
}

// --- Shared steps ----------------------------------------------------------------------------------

boost::asio::awaitable<void> SimulatorController::checkTakeover() {
    if (hid_->usesDTUHID() || !route_) {
        co_return;
    }
    bool taken = co_await route_->isTakenOver(takeoverMaxAge);
    if (taken) {
        throw ControlError::unavailable(takenOverText);
    }
}

boost::asio::awaitable<void> SimulatorController::pause(Clock::Duration duration) {
    co_await clock_.sleep(duration);
}

// --- Gestures --------------------------------------------------------------------------------------

SimHID::Point SimControlRules::toPortrait(UnitPoint point, ControlOrientation orientation) {
    switch (orientation) {
    case ControlOrientation::portrait:
        return {point.x, point.y};
    case ControlOrientation::landscapeLeft:
        return {1 - point.y, point.x};
    case ControlOrientation::portraitUpsideDown:
        return {1 - point.x, 1 - point.y};
    case ControlOrientation::landscapeRight:
        return {point.y, 1 - point.x};
    }
    return {point.x, point.y};
}

SimHID::Edge SimControlRules::edgeOf(SimHID::Point portrait) {
    if (portrait.y >= 0.995) {
        return SimHID::Edge::bottom;
    }
    if (portrait.x <= 0.005) {
        return SimHID::Edge::left;
    }
    if (portrait.x >= 0.995) {
        return SimHID::Edge::right;
    }
    if (portrait.y <= 0.005) {
        return SimHID::Edge::top;
    }
    return SimHID::Edge::none;
}

boost::asio::awaitable<void> SimulatorController::perform(ControlGesture gesture) {
    ControllerGate::Pass pass = gate_.enter("perform(_:)");
    co_await checkTakeover();
    co_await run(std::move(gesture));
}

boost::asio::awaitable<void> SimulatorController::run(ControlGesture gesture) {
    using namespace simcontroller_detail;
    // A gesture may have turned the app in front; carried out or failed, the shape is read again.
    struct RefreshAfter {
        SimulatorController& controller;
        ~RefreshAfter() { controller.refreshOrientationSoon(std::chrono::milliseconds(300), false); }
    } refreshAfter{*this};
    const auto& samples = gesture.samples;
    if (samples.empty()) {
        throw ControlError::failed("A gesture needs at least one point.");
    }
    bool twoFingers = hid_->usesDTUHID();
    if (samples.front().second && !twoFingers) {
        throw ControlError::unsupported(
            "Two fingers need the simulator's dtuhidd input, which this runtime doesn't have.");
    }
    std::optional<std::int64_t> epoch = co_await hid_->agentBegin();
    if (!epoch) {
        throw ControlError::busy("A person is using the screen.");
    }
    TouchFeedback& feedback = hid_->touchFeedback();
    std::uint64_t generation = feedback.generation();
    ControlOrientation orientation = orientation_.current();
    SimHID::Edge edge =
        SimControlRules::edgeOf(SimControlRules::toPortrait(samples.front().point, orientation));
    Clock::TimePoint start = clock_.now();

    // Sends one phase of sample `at`, recording the agent's fingers as the agent gave them; the
    // awaited answer is whether the input took it.
    auto send = [&](std::size_t at, SimHID::Phase phase, TouchPhase shown) {
        const auto& sample = samples[at];
        const std::optional<UnitPoint> before = at > 0 ? samples[at - 1].second : std::nullopt;
        std::optional<SimHID::Point> second;
        if (sample.second) {
            second = clamped(SimControlRules::toPortrait(*sample.second, orientation));
        }
        SimHID::AfterDispatch record = [&feedback, generation, sample, before, shown, twoFingers] {
            feedback.record(shown, TouchSource::agent, 0, sample.point.x, sample.point.y, generation);
            if (!twoFingers) {
                return;
            }
            if (sample.second) {
                TouchPhase phase = shown == TouchPhase::down || shown == TouchPhase::move
                                       ? (before ? TouchPhase::move : TouchPhase::down)
                                       : shown;
                feedback.record(phase, TouchSource::agent, 1, sample.second->x, sample.second->y, generation);
            } else if (before) {
                TouchPhase phase = shown == TouchPhase::cancel ? TouchPhase::cancel : TouchPhase::up;
                feedback.record(phase, TouchSource::agent, 1, before->x, before->y, generation);
            }
        };
        return hid_->agentTouch(phase, clamped(SimControlRules::toPortrait(sample.point, orientation)),
                                second, edge, *epoch, std::move(record));
    };

    for (std::size_t at = 0; at < samples.size(); ++at) {
        if (at > 0) {
            Clock::TimePoint due = start + std::chrono::milliseconds(samples[at].atMilliseconds);
            Clock::Duration wait = due - clock_.now();
            if (wait > Clock::Duration::zero()) {
                std::exception_ptr interrupted;
                try {
                    co_await clock_.sleep(wait);
                } catch (const Cancelled&) {
                    interrupted = std::current_exception();
                }
                if (interrupted) {
                    co_await send(at, SimHID::Phase::up, TouchPhase::cancel);
                    std::rethrow_exception(interrupted);
                }
            }
        }
        bool last = at + 1 == samples.size() && samples.size() > 1;
        SimHID::Phase phase = at == 0 ? SimHID::Phase::down : last ? SimHID::Phase::up : SimHID::Phase::move;
        TouchPhase shown = at == 0 ? TouchPhase::down : last ? TouchPhase::up : TouchPhase::move;
        if (!co_await send(at, phase, shown)) {
            throw ControlError::busy("A person took over the screen.");
        }
    }
    if (samples.size() == 1) {
        co_await send(0, SimHID::Phase::up, TouchPhase::up);
    }
}

// --- Keys and typing -------------------------------------------------------------------------------

std::optional<std::string> SimControlRules::unsupportedReason(ControlKey key, bool isWatch) {
    std::string name(rawValue(key));
    bool watchOnly =
        key == ControlKey::sideButton || key == ControlKey::crownUp || key == ControlKey::crownDown;
    if (watchOnly && !isWatch) {
        return "Only an Apple Watch has the " + name + " control.";
    }
    if (isWatch &&
        (key == ControlKey::lock || key == ControlKey::volumeUp || key == ControlKey::volumeDown)) {
        return "An Apple Watch has no " + name + " button. Use sideButton, crownUp or crownDown.";
    }
    return std::nullopt;
}

boost::asio::awaitable<void> SimulatorController::press(ControlKey key) {
    if (auto reason = SimControlRules::unsupportedReason(key, isWatch_)) {
        throw ControlError::unsupported(*reason);
    }
    ControllerGate::Pass pass = gate_.enter("press(_:)");
    co_await checkTakeover();
    SimKeyboard::Action action = SimKeyboard::action(key);
    switch (action.kind) {
    case SimKeyboard::Action::Kind::consumer:
        hid_->press(SimKeyboard::consumerPage, action.usage);
        break;
    case SimKeyboard::Action::Kind::keyboard:
        hid_->usage(SimKeyboard::keyboardPage, action.usage, true);
        hid_->usage(SimKeyboard::keyboardPage, action.usage, false);
        break;
    case SimKeyboard::Action::Kind::crown:
        hid_->crown(action.crownDelta, 5);
        co_await pause(std::chrono::milliseconds(96));
        break;
    case SimKeyboard::Action::Kind::back: {
        // From the left edge of the screen as shown, whatever the orientation.
        ControlGesture swipe = ControlGesture::swipe({0, 0.5}, {0.7, 0.5}, 220, 10);
        co_await run(std::move(swipe));
        break;
    }
    case SimKeyboard::Action::Kind::recents:
        hid_->press(SimKeyboard::consumerPage, 64);
        co_await pause(std::chrono::milliseconds(160));
        hid_->press(SimKeyboard::consumerPage, 64);
        break;
    }
}

void SimulatorController::validateText(std::string_view text) const {
    SimControlRules::validateKeyboardText(text);
}

void SimControlRules::validateKeyboardText(std::string_view text) {
    for (std::string_view character : graphemes(text)) {
        if (character == "\r\n" || SimKeyboard::usage(character)) {
            continue;
        }
        throw ControlError::unsupported("A simulator takes keys from a US keyboard, and \"" +
                                        std::string(character) +
                                        "\" isn't on it. iOS drops the paste shortcut here too.");
    }
}

boost::asio::awaitable<void> SimulatorController::type(std::string text) {
    ControllerGate::Pass pass = gate_.enter("type(_:)");
    SimControlRules::validateKeyboardText(text);
    co_await checkTakeover();
    std::string typed;
    typed.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            continue; // the pair types one Enter, from its line feed
        }
        typed += text[at];
    }
    bool first = true;
    for (std::string_view character : graphemes(typed)) {
        if (!first) {
            co_await pause(std::chrono::milliseconds(16));
        }
        first = false;
        auto key = SimKeyboard::usage(character);
        if (!key) {
            continue;
        }
        if (key->shifted) {
            hid_->usage(SimKeyboard::keyboardPage, SimKeyboard::leftShift, true);
        }
        hid_->usage(SimKeyboard::keyboardPage, key->usage, true);
        hid_->usage(SimKeyboard::keyboardPage, key->usage, false);
        if (key->shifted) {
            hid_->usage(SimKeyboard::keyboardPage, SimKeyboard::leftShift, false);
        }
    }
}

// --- Agent verbs -----------------------------------------------------------------------------------

boost::asio::awaitable<void> SimulatorController::clearFocusedField(ControlNode field) {
    if (field.role != "field" || !field.focused || !field.enabled) {
        throw ControlError::failed("Only an enabled, focused text field can be cleared.");
    }
    ControllerGate::Pass pass = gate_.enter("clearFocusedField(_:)");
    co_await checkTakeover();
    constexpr std::uint32_t command = 0xE3;
    constexpr std::uint32_t letterA = 0x04;
    constexpr std::uint32_t deleteKey = 0x2A;
    constexpr std::uint32_t page = SimKeyboard::keyboardPage;
    hid_->usage(page, command, true);
    hid_->usage(page, letterA, true);
    std::exception_ptr interrupted;
    try {
        co_await pause(std::chrono::milliseconds(30));
    } catch (const Cancelled&) {
        interrupted = std::current_exception();
    }
    hid_->usage(page, letterA, false);
    hid_->usage(page, command, false);
    if (interrupted) {
        std::rethrow_exception(interrupted);
    }
    hid_->press(page, deleteKey);
    hid_->usage(page, letterA, false);
    hid_->usage(page, command, false);
}

boost::asio::awaitable<void> SimulatorController::goBack() {
    co_await press(ControlKey::back);
}

boost::asio::awaitable<void> SimulatorController::hideKeyboard() {
    throw ControlError::unsupported("The simulator has no verified keyboard dismissal action.");
    co_return;
}

// --- Screenshots and recordings --------------------------------------------------------------------

boost::asio::awaitable<ControlImage> SimulatorController::screenshot(ControlImageFormat format,
                                                                     std::optional<std::int64_t> maxEdge) {
    co_return co_await screenshot(format, maxEdge, 0.6);
}

boost::asio::awaitable<ControlImage> SimulatorController::screenshot(ControlImageFormat format,
                                                                     std::optional<std::int64_t> maxEdge,
                                                                     double quality) {
    ControllerGate::Pass pass = gate_.enter("screenshot(format:maxEdge:quality:)");
    ControlImage image = co_await screen_.screenshot(format, maxEdge, quality, orientation_.current());
    co_return image;
}

boost::asio::awaitable<void> SimulatorController::startRecording(std::filesystem::path movie) {
    ControllerGate::Pass pass = gate_.enter("startRecording(to:)");
    screen_.startRecording(std::move(movie), orientation_.current());
    co_return;
}

boost::asio::awaitable<std::filesystem::path> SimulatorController::stopRecording() {
    ControllerGate::Pass pass = gate_.enter("stopRecording()");
    std::filesystem::path file = co_await screen_.stopRecording();
    co_return file;
}

std::function<std::shared_ptr<SimulatorLive>(const SimulatorLiveParts&)>
simulatorControllerMaker(SimulatorController::Options options) {
    return [options = std::move(options)](const SimulatorLiveParts& parts) {
        return std::static_pointer_cast<SimulatorLive>(SimulatorController::make(parts, options));
    };
}

} // namespace obrisk
