#pragma once

// The one Studio state of the app, for the device shown on the stage: the clip recorder and its
// stopping flag, the last clip's project and export, the frame style, the status line and the
// shown screen's metrics. It follows the central model without owning it.
//
//   StudioModel& studio = StudioModel::shared();
//   studio.setDevices(StudioParts::of(devices));   // the shell hands it the central model's parts
//   studio.setLocator(findScreen);            // the windows' side finds the device picture
//   studio.startRecording();                  // a task of its own; failures land in `message`
//   studio.stopRecording();                   // saves the clip, exports it framed, sets lastExport
//   studio.captureStill();                    // framed, saved as a PNG, shown in the thumbnail
//   studio.exportStoreSet(StoreSize::Store::appStore);   // the last still at every store size
//
// Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Studio/AuditRunner.h"
#include "App/Studio/CaptureProject.h"
#include "App/Studio/FrameStyle.h"
#include "App/Studio/LocatedScreen.h"
#include "App/Studio/Overlay/PickedColor.h"
#include "App/Studio/Overlay/PixelGrid.h"
#include "App/Studio/Overlay/ScreenMetrics.h"
#include "App/Studio/Overlay/StudioOverlaySource.h"
#include "App/Studio/StoreSize.h"
#include "App/Studio/StudioParts.h"
#include "App/Studio/StudioRecorder.h"
#include "Platform/Image/RasterImage.h"
#include "Runtime/Executors.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class DeviceBackend;

// What stills need beyond the model: the device's picture, and framing and encoding on the window
// toolkit. Every member has a working default except `frame` and `png`, which the app sets.
struct StillServices {
    // Whether the shown device is live (default: it has a live session).
    std::function<bool()> isLive;
    // The shown device's current picture; throws "No device is connected." and the device's failure.
    std::function<boost::asio::awaitable<RasterImage>()> still;
    // The picture framed in a style (its store size included); blocking, runs off the main thread.
    std::function<RasterImage(const RasterImage& screen, const FrameStyle& style, ControlDeviceKind kind)>
        frame;
    // PNG bytes, with alpha unless `opaque`; blocking.
    std::function<std::string(const RasterImage& picture, bool opaque)> png;
    // Selects the file in the file manager.
    std::function<void(const std::filesystem::path& file)> reveal;
    // "Obrisk Devices" in the person's Pictures folder, created when missing.
    std::function<std::filesystem::path()> picturesFolder;
    // Shows a saved still (default: in the shared capture thumbnail, whose edit opens the panel).
    std::function<void(const RasterImage& framed, const std::filesystem::path& file, std::string detail)>
        showThumbnail;
};

class StudioModel {
public:
    enum class Tab : std::uint8_t { capture, design, access };

    // Created on first use, kept for the whole run.
    static StudioModel& shared();

    // `captureRoot`: where capture folders are made (default: "Obrisk/Captures" in application support).
    explicit StudioModel(std::optional<std::filesystem::path> captureRoot = std::nullopt);
    StudioModel(const StudioModel&) = delete;
    StudioModel& operator=(const StudioModel&) = delete;

    void setDevices(StudioParts devices) { devices_.emplace(devices); }
    // Lets go of the parts followed when they are those of `devices` (the central model is going
    // away).
    void forgetDevices(const StudioParts& devices);
    void setLocator(ScreenLocator locator) { locator_ = std::move(locator); }
    // Frames and encodes a saved clip into a finished video (blocking; run off the main thread).
    using Exporter =
        std::function<void(const CaptureProject& clip, const std::filesystem::path& destination)>;
    void setExporter(Exporter exporter) { exporter_ = std::move(exporter); }
    // Where finished clips go (default: "Obrisk Devices" in the person's Videos folder).
    void setExportFolder(std::filesystem::path folder) { exportFolder_ = std::move(folder); }
    // What a stopped clip is shown with: its poster (blocking, run off the main thread; none when
    // the movie has no frame), and the editor the capture thumbnail's edit opens (main thread).
    struct ClipServices {
        std::function<std::optional<RasterImage>(const CaptureProject& clip)> poster;
        std::function<void(const CaptureProject& clip)> edit;
    };
    void setClipServices(ClipServices services) { clip_ = std::move(services); }

    StudioRecorder& recorder() noexcept { return recorder_; }
    void setStillServices(StillServices services);
    // Where tasks of the model run: the central model's main executor unless one is set here.
    void setExecutor(Executor executor) { executor_ = std::move(executor); }

    Observable<Tab> tab{Tab::capture};
    Observable<std::optional<std::string>> message;
    Observable<bool> isStopping{false};
    Observable<std::optional<CaptureProject>> lastProject;
    Observable<std::optional<std::filesystem::path>> lastExport;
    Observable<FrameStyle> style;
    Observable<std::optional<studio::ScreenMetrics>> metrics;

    // The last still framed in `style`: follows every change of the style.
    Observable<std::shared_ptr<const RasterImage>> framedStill;
    Observable<bool> isCapturing{false};
    // The last unframed still: the source of the framed preview and of store sets.
    const std::shared_ptr<const RasterImage>& lastStill() const noexcept { return lastStill_; }

    // The design comparison, grid, rulers and loupe switches the overlays draw.
    OverlaySwitches overlays;
    Observable<std::optional<std::string>> designName;
    // The colour the last click with the loupe on picked; the Design tab shows it.
    Observable<std::optional<studio::PickedColor>> pickedColor;
    // The pixel cells of the loupe's still, for picking.
    std::optional<studio::PixelGrid> loupeGrid;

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
    // Shows a stopped clip in the capture thumbnail ("Preparing", with its poster and an edit
    // action) while it is exported, then its file with its frame rate ("N fps", "Ready"), or the raw
    // movie as "Unframed" when the export failed.
    boost::asio::awaitable<void> finish(CaptureProject clip);
    // The whole frames per second of a clip's raw recording, 0 when it cannot be told.
    static std::int64_t frameRate(const RawWriter::Counts& counts);

    // The metrics of the shown screen at `width` × `height` pixels, cached per device and size; the
    // Android density is asked of the device (at most 5 s) and guessed when it does not answer.
    boost::asio::awaitable<studio::ScreenMetrics> refreshMetrics(double width, double height);
    // Forgets what belonged to the previous device surface, the audit's results among it.
    void deviceChanged();

    // The accessibility audit of the shown screen and its predicted reading order.
    studio::AuditState audit;
    // Starts an audit unless one runs; the results (or the failure) arrive in `audit`.
    void runAudit();

    // Takes, frames, saves and shows a still of the shown live device; nothing while one is taken.
    void captureStill();
    // Writes the framed picture as a PNG named after the shown device (and `label`), exclusively,
    // with alpha only for a transparent backdrop without a store size; returns the file. Throws.
    std::filesystem::path saveStill(const RasterImage& framed, const std::optional<std::string>& label);
    // Frames the last still in the current style again; a newer re-framing replaces a running one.
    void refreshFramedStill();
    // The last still framed at each of the store's screenshot sizes, one opaque PNG each; ignored
    // while a store set is being written.
    void exportStoreSet(StoreSize::Store store);
    // The loupe: on, it takes the shown screen's picture every 0.3 s for the overlay to magnify and
    // for picking; off, the loop ends.
    void setMagnifier(bool on);
    // Starts the loupe's loop afresh (for a new device), ending a running one.
    void startMagnifier();
    // A click on the screen with the loupe on, at fractions of the screen: the colour there becomes
    // the picked colour and the Design tab shows it. Nothing before the loupe has a picture.
    void pick(UnitPoint point);
    // The audit's boxes and its reading order over the screen.
    Observable<bool> showsFindings{true};
    Observable<bool> showsOrder{false};

    // Shows the Studio panel, on `tab` when one is given.
    void open(std::optional<Tab> tab = std::nullopt);

    const std::filesystem::path& captureRoot() const noexcept { return captureRoot_; }

private:
    std::optional<std::string> shownID() const;
    std::string deviceName() const;
    Executor executor() const;
    boost::asio::awaitable<void> takeStill();
    // Everything saving a still needs from the model, taken on the main thread; the job it gives
    // encodes and writes the picture and may run anywhere.
    std::function<std::filesystem::path()> stillSaving(std::shared_ptr<const RasterImage> framed,
                                                       const std::optional<std::string>& label);
    static boost::asio::awaitable<void> reframe(StudioModel* self, std::shared_ptr<const RasterImage> still,
                                                FrameStyle style, ControlDeviceKind kind,
                                                std::stop_token stop);
    static boost::asio::awaitable<void> writeStoreSet(StudioModel* self, StoreSize::Store store);
    static boost::asio::awaitable<void> loupeLoop(StudioModel* self, std::stop_token stop);
    boost::asio::awaitable<void> recordClip(StudioRecorder::Request request);
    boost::asio::awaitable<void> finishClip();

    std::optional<StudioParts> devices_;
    ScreenLocator locator_;
    Exporter exporter_;
    ClipServices clip_;
    std::filesystem::path exportFolder_;
    StudioRecorder recorder_;
    std::filesystem::path captureRoot_;
    std::optional<std::string> metricsKey_;
    AuditRunner auditRunner_;
    StillServices stills_;
    Executor executor_;
    std::shared_ptr<const RasterImage> lastStill_;
    MainTask framingTask_;
    MainTask magnifierTask_;
    MainTask storeSetTask_;
    Subscription styleWatch_;
};

} // namespace obrisk
