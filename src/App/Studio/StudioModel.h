#pragma once

// The one Studio state of the app, for the device shown on the stage: the clip recorder and its
// stopping flag, the last clip's project and export, the frame style, the status line and the
// shown screen's metrics. It follows the central model without owning it.
//
//   StudioModel& studio = StudioModel::shared();
//   studio.setDevices(&devices);              // the shell hands it the central model
//   studio.setLocator(findScreen);            // the windows' side finds the device picture
//   studio.startRecording();                  // a task of its own; failures land in `message`
//   studio.stopRecording();                   // saves the clip, exports it framed, sets lastExport
//
// Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Studio/AuditRunner.h"
#include "App/Studio/CaptureProject.h"
#include "App/Studio/FrameStyle.h"
#include "App/Studio/LocatedScreen.h"
#include "App/Studio/Overlay/ScreenMetrics.h"
#include "App/Studio/StudioRecorder.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class DevicesModel;
class DeviceBackend;

class StudioModel {
public:
    enum class Tab : std::uint8_t { capture, design, access };

    // Created on first use, kept for the whole run.
    static StudioModel& shared();

    // `captureRoot`: where capture folders are made (default: "Obrisk/Captures" in application support).
    explicit StudioModel(std::optional<std::filesystem::path> captureRoot = std::nullopt);
    StudioModel(const StudioModel&) = delete;
    StudioModel& operator=(const StudioModel&) = delete;

    void setDevices(DevicesModel* devices) { devices_ = devices; }
    // Lets go of `devices` when it is the one followed (the central model is going away).
    void forgetDevices(const DevicesModel* devices);
    DevicesModel* devices() const noexcept { return devices_; }
    void setLocator(ScreenLocator locator) { locator_ = std::move(locator); }
    // Frames and encodes a saved clip into a finished video (blocking; run off the main thread).
    using Exporter =
        std::function<void(const CaptureProject& clip, const std::filesystem::path& destination)>;
    void setExporter(Exporter exporter) { exporter_ = std::move(exporter); }
    // Where finished clips go (default: "Obrisk Devices" in the person's Videos folder).
    void setExportFolder(std::filesystem::path folder) { exportFolder_ = std::move(folder); }

    StudioRecorder& recorder() noexcept { return recorder_; }

    Observable<Tab> tab{Tab::capture};
    Observable<std::optional<std::string>> message;
    Observable<bool> isStopping{false};
    Observable<std::optional<CaptureProject>> lastProject;
    Observable<std::optional<std::filesystem::path>> lastExport;
    Observable<FrameStyle> style;
    Observable<std::optional<studio::ScreenMetrics>> metrics;

    // The kind of the shown device (simulator without one).
    ControlDeviceKind kind() const;
    // The backend of the shown device's live session.
    std::shared_ptr<DeviceBackend> backend() const;
    // The shown device's picture in its current view.
    std::optional<LocatedScreen> locateScreen() const;

    // Does nothing without a shown live device; a failure to start shows in `message`.
    void startRecording();
    // Does nothing while stopping; saves the clip into lastProject, a failure shows in `message`.
    void stopRecording();

    // The metrics of the shown screen at `width` × `height` pixels, cached per device and size; the
    // Android density is asked of the device (at most 5 s) and guessed when it does not answer.
    boost::asio::awaitable<studio::ScreenMetrics> refreshMetrics(double width, double height);
    // Forgets what belonged to the previous device surface, the audit's results among it.
    void deviceChanged();

    // The accessibility audit of the shown screen and its predicted reading order.
    studio::AuditState audit;
    // Starts an audit unless one runs; the results (or the failure) arrive in `audit`.
    void runAudit();

    const std::filesystem::path& captureRoot() const noexcept { return captureRoot_; }

private:
    std::optional<std::string> shownID() const;
    boost::asio::awaitable<void> recordClip(StudioRecorder::Request request);
    boost::asio::awaitable<void> finishClip();

    DevicesModel* devices_ = nullptr;
    ScreenLocator locator_;
    Exporter exporter_;
    std::filesystem::path exportFolder_;
    StudioRecorder recorder_;
    std::filesystem::path captureRoot_;
    std::optional<std::string> metricsKey_;
    AuditRunner auditRunner_;
};

} // namespace obrisk
