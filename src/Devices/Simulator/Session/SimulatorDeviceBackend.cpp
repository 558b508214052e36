#include "Devices/Simulator/Session/SimulatorDeviceBackend.h"

#include "Devices/Common/ConnectionLog.h"
#include "Devices/Common/Metrics.h"
#include "Devices/Common/Tools.h"
#include "Devices/Contract/TouchFeedbackChannel.h"
#include "Devices/Simulator/Screen/SimImage.h"
#include "Devices/Simulator/Screen/SimScreenLayout.h"
#include "Runtime/MainExecutor.h"

namespace obrisk {

HeadlessSimulatorView::HeadlessSimulatorView(std::shared_ptr<TouchFeedbackChannel> feedback)
    : feedback_(std::move(feedback)) { }

std::optional<PictureSize> HeadlessSimulatorView::videoSize() const {
    if (!panel_) {
        return std::nullopt;
    }
    SimSize shown = SimScreenLayout::videoSize({panel_->width, panel_->height}, orientation_);
    return PictureSize{shown.width, shown.height};
}

void HeadlessSimulatorView::setPanelSize(double width, double height) {
    panel_ = PictureSize{width, height};
}

std::shared_ptr<SimulatorDeviceBackend>
SimulatorDeviceBackend::make(std::string udid, bool isWatch, const SimulatorBackendServices& services) {
    MainExecutor& main = *services.main;
    const Tools* tools = services.tools ? services.tools : &Tools::shared();
    Metrics* metrics = services.metrics ? services.metrics : &Metrics::shared();
    auto feedback = TouchFeedbackChannel::create(main);

    auto backend = std::shared_ptr<SimulatorDeviceBackend>(new SimulatorDeviceBackend());
    backend->view_ =
        services.makeView ? services.makeView(feedback) : std::make_shared<HeadlessSimulatorView>(feedback);

    SimulatorBackend::Options options;
    options.runtime = services.runtime;
    options.main = main.executor();
    options.run = simToolRunner(*tools);
    options.runStoppable = [tools](std::filesystem::path executable, std::vector<std::string> arguments,
                                   Clock::Duration timeout, std::stop_token stop) {
        return tools->run(std::move(executable), std::move(arguments), timeout, std::nullopt,
                          std::move(stop));
    };
    options.xcrun = tools->xcrun();
    options.clock = services.clock;
    options.screen = backend->view_;
    options.makeLive = services.makeLive;
    options.onAttached = [metrics](double milliseconds) {
        metrics->record("sim-attach", DeviceKind::simulator, milliseconds);
    };
    if (auto log = services.connectionLog) {
        options.onCleanupUnconfirmed = [log](const std::string& udid, const std::string& problem) {
            log->record("cleanup unconfirmed", udid, problem);
        };
    }
    options.countFrame = [metrics] { metrics->frame(DeviceKind::simulator); };
    options.preferIndigo = services.preferIndigo;
    options.feedback = feedback;
    backend->core_ = SimulatorBackend::make(std::move(udid), isWatch, std::move(options));
    backend->wire();
    return backend;
}

SimulatorDeviceBackend::~SimulatorDeviceBackend() {
    if (view_) {
        view_->detachInput();
    }
}

void SimulatorDeviceBackend::wire() {
    view_->attachInput(core_->input());
    // The core reports to the callbacks the model sets on this backend, whenever it sets them.
    std::weak_ptr<SimulatorDeviceBackend> weak = weak_from_this();
    core_->onEnd = [weak](const std::string& reason) {
        if (auto self = weak.lock(); self && self->onEnd) {
            self->onEnd(reason);
        }
    };
    core_->onNotice = [weak](const std::string& text) {
        if (auto self = weak.lock(); self && self->onNotice) {
            self->onNotice(text);
        }
    };
    core_->onInputTakenOver = [weak](bool takenOver) {
        if (auto self = weak.lock(); self && self->onInputTakenOver) {
            self->onInputTakenOver(takenOver);
        }
    };
}

boost::asio::awaitable<void> SimulatorDeviceBackend::start() {
    co_await core_->start();
}

boost::asio::awaitable<void> SimulatorDeviceBackend::stop() {
    // No takeover report reaches the model for an ending session.
    onInputTakenOver = nullptr;
    co_await core_->stop();
}

void SimulatorDeviceBackend::focus() {
    view_->takeFocus();
    core_->focus();
}

SimulatorButton SimulatorDeviceBackend::button(HardwareButton button) {
    switch (button) {
    case HardwareButton::home:
        return SimulatorButton::home;
    case HardwareButton::lock:
        return SimulatorButton::lock;
    case HardwareButton::volumeUp:
        return SimulatorButton::volumeUp;
    case HardwareButton::volumeDown:
        return SimulatorButton::volumeDown;
    case HardwareButton::sideButton:
        return SimulatorButton::sideButton;
    case HardwareButton::crownUp:
        return SimulatorButton::crownUp;
    case HardwareButton::crownDown:
        return SimulatorButton::crownDown;
    case HardwareButton::back:
    case HardwareButton::recents:
        break;
    }
    return SimulatorButton::back;
}

void SimulatorDeviceBackend::press(HardwareButton hardware) {
    core_->press(button(hardware));
}

RasterImage SimulatorDeviceBackend::raster(SimFrameImage frame) {
    // A screen picture is opaque: RasterImage promises it.
    return SimImage::raster(std::move(frame));
}

boost::asio::awaitable<RasterImage> SimulatorDeviceBackend::screenshot() {
    SimFrameImage frame = co_await core_->screenshot();
    co_return raster(std::move(frame));
}

std::shared_ptr<DeviceController> SimulatorDeviceBackend::controller() const {
    const auto& live = core_->live();
    return live ? live->controller() : nullptr;
}

std::optional<ControlOrientation> SimulatorDeviceBackend::reportedOrientation() const {
    const auto& live = core_->live();
    return live ? live->orientation() : std::nullopt;
}

void SimulatorDeviceBackend::followOrientation() {
    const auto& live = core_->live();
    if (!live) {
        return;
    }
    // The re-read is cheap but not free: the window polls ten times a second, the simulator is asked
    // at most once in that second.
    live->refreshOrientation(std::chrono::seconds(1));
    view_->setOrientation(live->orientation().value_or(ControlOrientation::portrait));
}

std::optional<double> SimulatorDeviceBackend::pointScale() const {
    if (!pointScale_) {
        const auto& live = core_->live();
        pointScale_ = live ? live->screenScale() : std::nullopt;
    }
    return pointScale_;
}

StreamStatus SimulatorDeviceBackend::streamStatus() const {
    StreamStatus status;
    if (const std::shared_ptr<SimFramebuffer>& framebuffer = core_->framebuffer()) {
        status.frames = framebuffer->frameCount().count;
    }
    return status;
}

SimToolRun simToolRunner(const Tools& tools) {
    return [tools = &tools](std::filesystem::path executable, std::vector<std::string> arguments,
                            Clock::Duration timeout) {
        return tools->run(std::move(executable), std::move(arguments), timeout);
    };
}

std::function<std::shared_ptr<SimulatorScreenBackend>(std::string udid, bool isWatch)>
simulatorBackendMaker(SimulatorBackendServices services) {
    return [services = std::move(services)](std::string udid, bool isWatch) {
        return std::static_pointer_cast<SimulatorScreenBackend>(
            SimulatorDeviceBackend::make(std::move(udid), isWatch, services));
    };
}

} // namespace obrisk
