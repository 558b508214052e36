#pragma once

// A simulator as the app model's device backend: the screen-and-input core (SimulatorBackend) with
// the view the person sees, the model's button and picture types, the host tool runner, the attach
// metric and the connection log.
//
//   SimulatorBackendServices services{.main = &main, .runtime = &runtime, .tools = &Tools::shared(),
//                                     .connectionLog = log};
//   modelServices.backends.simulator = simulatorBackendMaker(services);   // the app's backend factory
//   auto backend = modelServices.backends.simulator(udid, isWatch);       // unstarted
//
// Without a view maker the backend shows nothing (the agents' headless app): its view only keeps
// the sizes and the orientation. Main executor only, like every backend.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/Contract/DeviceBackend.h"
#include "Devices/Simulator/Session/SimulatorBackend.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class ConnectionLog;
class MainExecutor;
class Metrics;
class Tools;

// The view of one simulator session: the picture the person sees and the input they give it.
class SimulatorView : public DeviceSurface, public SimulatorScreenSurface {
public:
    // Binds the person's input to the backend's input view; called once, right after the backend
    // is made, with a view that lives as long as the backend.
    virtual void attachInput(SimInputView& input) = 0;
    // Lets go of that input view: the backend is going, though a window may still hold this view.
    virtual void detachInput() = 0;
    // Gives the input keyboard focus when the view is in a window.
    virtual void takeFocus() = 0;
    virtual void setOrientation(ControlOrientation orientation) = 0;
};

// The view of a session nobody looks at: it keeps the panel size and the orientation, so that
// input mapping and screenshots turn as they would on screen. Any thread may feed it frames.
class HeadlessSimulatorView final : public SimulatorView {
public:
    explicit HeadlessSimulatorView(std::shared_ptr<TouchFeedbackChannel> feedback = nullptr);

    std::shared_ptr<TouchFeedbackChannel> touchFeedback() const override { return feedback_; }
    std::optional<PictureSize> videoSize() const override;
    void setSurface(std::shared_ptr<SimSurface>) override { }
    void setPanelSize(double width, double height) override;
    ControlOrientation orientation() const override { return orientation_; }
    void attachInput(SimInputView&) override { }
    void detachInput() override { }
    void takeFocus() override { }
    void setOrientation(ControlOrientation orientation) override { orientation_ = orientation; }

private:
    std::shared_ptr<TouchFeedbackChannel> feedback_;
    std::optional<PictureSize> panel_;
    ControlOrientation orientation_ = ControlOrientation::portrait;
};

struct SimulatorBackendServices {
    MainExecutor* main = nullptr;
    const SimRuntime* runtime = nullptr;
    const Tools* tools = nullptr; // Tools::shared()
    std::shared_ptr<ConnectionLog>
        connectionLog; // none: teardowns that could not be confirmed are not logged
    Metrics* metrics = nullptr; // Metrics::shared()
    Clock* clock = nullptr; // the live clock
    // Makes the view of a new session around its show-touches channel; none: HeadlessSimulatorView.
    std::function<std::shared_ptr<SimulatorView>(std::shared_ptr<TouchFeedbackChannel> feedback)> makeView;
    // The agents' controller of a started session.
    std::function<std::shared_ptr<SimulatorLive>(const SimulatorLiveParts&)> makeLive;
    // Use the legacy input route; by default whether OBRISK_SIM_INPUT is exactly "indigo".
    std::optional<bool> preferIndigo;
};

class SimulatorDeviceBackend final : public SimulatorScreenBackend,
                                     public std::enable_shared_from_this<SimulatorDeviceBackend> {
public:
    static std::shared_ptr<SimulatorDeviceBackend> make(std::string udid, bool isWatch,
                                                        const SimulatorBackendServices& services);
    ~SimulatorDeviceBackend() override;

    std::shared_ptr<DeviceSurface> surface() const override { return view_; }
    // The shared surface and its seed, frame by frame.
    std::shared_ptr<FrameFeed> frameFeed() const override { return core_->frameFeed(); }
    std::shared_ptr<PacketFeed> packetFeed() const override { return core_->packetFeed(); }
    boost::asio::awaitable<void> start() override;
    boost::asio::awaitable<void> stop() override;
    void focus() override;
    void press(HardwareButton button) override;
    // The current frame turned upright, as opaque blue-first pixels.
    boost::asio::awaitable<RasterImage> screenshot() override;
    std::shared_ptr<DeviceController> controller() const override;

    std::optional<ControlOrientation> reportedOrientation() const override;
    void followOrientation() override;
    // The simulator's screen scale, read once from its controller.
    std::optional<double> pointScale() const override;
    // The display frames the framebuffer received; none until the display is attached.
    StreamStatus streamStatus() const override;
    void cancelStart() override { core_->cancelStart(); }
    void shake() override { core_->shake(); }
    void checkInputRoute() override { core_->checkInputRoute(); }
    void resetInputRoute() override { core_->route()->reset(); }

    SimulatorBackend& core() const noexcept { return *core_; }
    const std::shared_ptr<SimulatorView>& view() const noexcept { return view_; }

    static SimulatorButton button(HardwareButton button);
    static RasterImage raster(SimFrameImage frame);

private:
    SimulatorDeviceBackend() = default;
    void wire();

    std::shared_ptr<SimulatorView> view_;
    std::shared_ptr<SimulatorBackend> core_;
    mutable std::optional<double> pointScale_;
};

// Runs simulator tools through the app's host tool runner.
SimToolRun simToolRunner(const Tools& tools);

// The maker of simulator backends for the app model's backend factory (BackendMakers::simulator).
std::function<std::shared_ptr<SimulatorScreenBackend>(std::string udid, bool isWatch)>
simulatorBackendMaker(SimulatorBackendServices services);

} // namespace obrisk
