#include "Devices/Simulator/Controller/SimulatorController.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Common/ErrorText.h"
#include "Devices/Simulator/Controller/SimLogs.h"
#include "Devices/Simulator/Controller/SimulatorWebController.h"
#include "Runtime/Paths.h"

#include <fmt/format.h>

namespace obrisk {

namespace simcontroller_detail {

// How long the end of the session waits for the agent calls still inside.
constexpr Clock::Duration drainLimit = std::chrono::seconds(10);

Clock& clockOf(const SimulatorController::Options& options) {
    return options.clock ? *options.clock : Clock::live();
}

std::filesystem::path scratchOf(const SimulatorController::Options& options) {
    return options.scratch ? *options.scratch : Paths::process().temporaryRoot();
}

} // namespace simcontroller_detail

std::shared_ptr<SimulatorController> SimulatorController::make(const SimulatorLiveParts& parts,
                                                               Options options) {
    return std::shared_ptr<SimulatorController>(new SimulatorController(parts, std::move(options)));
}

SimulatorController::SimulatorController(const SimulatorLiveParts& parts, Options options)
    : tools_(parts.udid, parts.device,
             {.runtime = options.runtime,
              .run = options.run,
              .xcrun = options.xcrun,
              .runWithEnvironment = std::move(options.runWithEnvironment),
              .runStoppable = std::move(options.runStoppable)}),
      gate_(simcontroller_detail::clockOf(options)),
      screen_(parts.framebuffer, std::move(options.makeRecognizer), simcontroller_detail::clockOf(options)),
      logs_(options.runtime && options.run
                ? SimLogs::make(parts.udid, tools_.simctlPath(), options.run,
                                simcontroller_detail::clockOf(options), tools_.stoppableRunner())
                : nullptr),
      interface_({.udid = parts.udid,
                  .worker = options.accessibilityWorker,
                  .answers = std::move(options.readAccessibility),
                  .framebuffer = parts.framebuffer,
                  .executor = parts.executor},
                 gate_, tools_, simcontroller_detail::clockOf(options)),
      // A gesture may have turned the app in front: its shape is read again soon after.
      input_(parts.hid, parts.route, parts.isWatch, gate_, interface_.orientationState(),
             simcontroller_detail::clockOf(options),
             [this] {
                 interface_.refreshOrientationSoon(std::chrono::milliseconds(300), false, weak_from_this());
             }),
      apps_(parts.device, gate_, tools_, interface_, input_, simcontroller_detail::clockOf(options)),
      conditions_(gate_, tools_, simcontroller_detail::clockOf(options),
                  simcontroller_detail::scratchOf(options)),
      utilities_(
          parts.device, gate_, tools_, apps_, input_,
          {.askPerson = std::move(options.askPerson),
           .crashReports = options.crashReports ? *options.crashReports : Paths::process().crashReports(),
           .scratch = simcontroller_detail::scratchOf(options)}) {
    if (parts.executor && options.run) {
        auto inspector = SimulatorWebInspector::make(
            parts.executor,
            SimulatorWebInspector::Host::live(parts.udid, tools_.simctlPath(), options.run, parts.executor));
        // The controller outlives its web tools, which it owns.
        auto open = [this](std::string url) { return openURL(std::move(url)); };
        web_ = std::make_unique<SimulatorWebController>(gate_, std::move(open), std::move(inspector),
                                                        simcontroller_detail::clockOf(options));
    }
}

SimulatorController::~SimulatorController() = default;

std::shared_ptr<DeviceController> SimulatorController::controller() const {
    return std::const_pointer_cast<SimulatorController>(shared_from_this());
}

// --- Orientation -----------------------------------------------------------------------------------

std::optional<ControlOrientation> SimulatorController::orientation() const {
    return interface_.orientationState().current();
}

// Each re-read holds the controller, which owns the reader and what it refers to, only weakly.
void SimulatorController::refreshOrientationSoon() {
    interface_.refreshOrientationSoon(Clock::Duration::zero(), true, weak_from_this());
}

void SimulatorController::refreshOrientation(Clock::Duration every) {
    interface_.refreshOrientationSoon(every, false, weak_from_this());
}

// --- Teardown --------------------------------------------------------------------------------------

boost::asio::awaitable<std::optional<std::string>> SimulatorController::finish() {
    std::shared_ptr<SimOrientationRefresh::Task> rereading = interface_.closeRefresh();
    bool drained = co_await gate_.close(simcontroller_detail::drainLimit);
    if (drained && rereading) {
        co_await rereading->ended.value();
    }
    bool workerStopped = co_await interface_.closeWorker();
    if (web_) {
        co_await web_->inspector().close();
    }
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
    // A failed restore is a problem whatever its error says, even nothing.
    std::exception_ptr restoreFailure;
    try {
        co_await conditions_.restoreAll();
    } catch (...) {
        restoreFailure = std::current_exception();
    }
    if (restoreFailure) {
        problems.push_back("Simulator conditions could not be restored: " + errorText(restoreFailure));
    }
    if (problems.empty()) {
        co_return std::nullopt;
    }
    co_return fmt::format("{}", fmt::join(problems, " "));
}

// --- Input -----------------------------------------------------------------------------------------

boost::asio::awaitable<void> SimulatorController::perform(ControlGesture gesture, std::stop_token stop) {
    co_await input_.perform(std::move(gesture), std::move(stop));
}

boost::asio::awaitable<void> SimulatorController::press(ControlKey key, std::stop_token stop) {
    co_await input_.press(key, std::move(stop));
}

void SimulatorController::validateText(std::string_view text) const {
    SimControlRules::validateKeyboardText(text);
}

boost::asio::awaitable<void> SimulatorController::type(std::string text, std::stop_token stop) {
    co_await input_.type(std::move(text), std::move(stop));
}

boost::asio::awaitable<void> SimulatorController::clearFocusedField(ControlNode field, std::stop_token stop) {
    co_await input_.clearFocusedField(std::move(field), std::move(stop));
}

boost::asio::awaitable<void> SimulatorController::goBack(std::stop_token stop) {
    co_await input_.press(ControlKey::back, std::move(stop));
}

boost::asio::awaitable<void> SimulatorController::hideKeyboard(std::stop_token) {
    throw ControlError::unsupported("The simulator has no verified keyboard dismissal action.");
    co_return;
}

boost::asio::awaitable<void> SimulatorController::pressNamed(std::string name,
                                                             std::vector<ControlModifier> modifiers,
                                                             std::stop_token stop) {
    co_await input_.pressNamed(std::move(name), std::move(modifiers), std::move(stop));
}

// --- Screenshots and recordings --------------------------------------------------------------------

boost::asio::awaitable<ControlImage> SimulatorController::screenshot(ControlImageFormat format,
                                                                     std::optional<std::int64_t> maxEdge) {
    co_return co_await screenshot(format, maxEdge, 0.6);
}

boost::asio::awaitable<ControlImage> SimulatorController::screenshot(ControlImageFormat format,
                                                                     std::optional<std::int64_t> maxEdge,
                                                                     double quality, std::stop_token) {
    ControllerGate::Pass pass = gate_.enter("screenshot(format:maxEdge:quality:)");
    ControlImage image =
        co_await screen_.screenshot(format, maxEdge, quality, interface_.orientationState().current());
    co_return image;
}

boost::asio::awaitable<void> SimulatorController::startRecording(std::filesystem::path movie) {
    ControllerGate::Pass pass = gate_.enter("startRecording(to:)");
    screen_.startRecording(std::move(movie), interface_.orientationState().current());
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
