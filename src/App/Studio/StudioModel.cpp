/*
 * Drives the Studio's work on the device shown: recording a clip, taking and re-framing stills,
 * writing store sets, running the audit and feeding the loupe. Calls check their guards, copy what
 * they need from the models and start a coroutine with `MainTask`; heavy work goes through
 * `offload` in closures that hold copies, and the coroutine publishes the result. State such as
 * `lastStill_`, `metrics` and `loupeGrid` is touched by the coroutines, not by the offloaded
 * closures. Recording, stills and store sets report a failure as one line in `message`; the loupe
 * and re-framing keep what they had.
 */
#include "App/Studio/StudioModel.h"

#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panes/PaneStore.h"
#include "App/Studio/CaptureThumbnail.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Common/ErrorText.h"
#include "Devices/Common/Screenshots.h"
#include "Devices/Common/Tools.h"
#include "Runtime/LazyLibrary.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/MainTask.h"
#include "Runtime/MemoryTuning.h"
#include "Runtime/Offload.h"
#include "Runtime/Paths.h"

#include <cmath>
#include <fstream>

#include <fmt/core.h>

namespace obrisk {

namespace {

bool isAndroid(ControlDeviceKind kind) {
    return kind == ControlDeviceKind::emulator || kind == ControlDeviceKind::androidPhone;
}

// Goes from the selected id to the inventory entry, so a selection that the inventory does not
// list counts as no device. The target is a copy and stays usable after the inventory changes.
std::optional<DeviceTarget> shownTarget(const std::optional<StudioParts>& devices) {
    if (!devices) {
        return std::nullopt;
    }
    auto selected = devices->shown.selectedID.get();
    if (!selected) {
        return std::nullopt;
    }
    for (const DeviceTarget& target : devices->inventory.targets.get()) {
        if (target.id == *selected) {
            return target;
        }
    }
    return std::nullopt;
}

} // namespace

StudioModel& StudioModel::shared() {
    static auto* model = new StudioModel();
    return *model;
}

namespace studioModelDetail {

boost::asio::awaitable<ControlNode> treeOf(std::shared_ptr<DeviceController> controller) {
    co_return co_await controller->snapshot();
}

// The missing backend is thrown inside the coroutine, so it reaches whoever awaits the picture and
// not the code that merely called this.
boost::asio::awaitable<RasterImage> pictureOf(std::shared_ptr<DeviceBackend> backend) {
    if (!backend) {
        throw std::runtime_error("No device is connected.");
    }
    co_return co_await backend->screenshot();
}

} // namespace studioModelDetail

// The audit's hooks look up the backend, screen and kind each time they are called, so the runner
// follows the selection without being rebuilt. They hold `this`, which ties the runner to this
// object's lifetime.
StudioModel::StudioModel(std::optional<std::filesystem::path> captureRoot)
    : exportFolder_(Screenshots::moviesFolder()),
      captureRoot_(captureRoot ? *captureRoot : CaptureProject::root(Paths::process())),
      auditRunner_(audit,
                   {.tree = [this]() -> std::optional<boost::asio::awaitable<ControlNode>> {
                        auto live = backend();
                        auto controller = live ? live->controller() : nullptr;
                        if (!controller) {
                            return std::nullopt;
                        }
                        return studioModelDetail::treeOf(std::move(controller));
                    },
                    .still = [this] { return studioModelDetail::pictureOf(backend()); },
                    .screenSize = [this]() -> std::optional<std::pair<double, double>> {
                        auto screen = locateScreen();
                        if (!screen || !screen->videoSize) {
                            return std::nullopt;
                        }
                        PictureSize size = screen->videoSize();
                        if (!(size.width > 0 && size.height > 0)) {
                            return std::nullopt;
                        }
                        return std::pair{size.width, size.height};
                    },
                    .metrics = [this](double width, double height) { return refreshMetrics(width, height); },
                    .kind = [this] { return kind(); }}) {
    setStillServices({});
    styleWatch_ = style.observe([this](const FrameStyle&) { refreshFramedStill(); });
}

// `shown` is compared by address: a call with parts that have already been replaced leaves the
// newer ones in place. The locator is cleared with the devices, so `locateScreen` answers nothing.
void StudioModel::forgetDevices(const StudioParts& devices) {
    if (devices_ && &devices_->shown == &devices.shown) {
        devices_.reset();
        locator_ = {};
    }
}

std::optional<std::string> StudioModel::shownID() const {
    if (auto target = shownTarget(devices_)) {
        return target->id;
    }
    return std::nullopt;
}

ControlDeviceKind StudioModel::kind() const {
    auto target = shownTarget(devices_);
    return target ? controlKind(target->kind) : ControlDeviceKind::simulator;
}

// Null when nothing is selected or the selected device has no live session. `startRecording` and
// the default `isLive` hook rely on that null to refuse.
std::shared_ptr<DeviceBackend> StudioModel::backend() const {
    if (!devices_) {
        return nullptr;
    }
    auto selected = devices_->shown.selectedID.get();
    if (!selected) {
        return nullptr;
    }
    auto found = devices_->sessions.live().find(*selected);
    return found == devices_->sessions.live().end() ? nullptr : found->second.backend;
}

std::optional<LocatedScreen> StudioModel::locateScreen() const {
    if (!devices_ || !locator_) {
        return std::nullopt;
    }
    return locator_(devices_->shown.currentSurface());
}

// Name, screen, feeds and controller are taken at the press and put into the request, so choosing
// another device before the task runs does not change them.
void StudioModel::startRecording() {
    auto target = shownTarget(devices_);
    auto live = backend();
    if (!target || !live) {
        return;
    }
    StudioRecorder::Request request;
    request.name = target->name;
    request.kind = controlKind(target->kind);
    request.screen = locateScreen();
    request.frames = live->frameFeed();
    request.packets = live->packetFeed();
    request.controller = live->controller();
    request.metrics = [this](double width, double height) { return refreshMetrics(width, height); };
    // The coroutine keeps its own copy of the request: the task's function may be gone when it resumes.
    MainTask::start(
        devices_->main.executor(), [this, request](std::stop_token) { return recordClip(request); },
        "studio-record");
}

void StudioModel::stopRecording() {
    if (isStopping.get() || !executor()) {
        return;
    }
    // Set before the task starts, so a second press does nothing until `finishClip` clears it. The
    // executor is checked first because without a task nothing would clear it.
    isStopping.set(true);
    MainTask::start(
        executor(), [this](std::stop_token) { return finishClip(); }, "studio-stop");
}

boost::asio::awaitable<void> StudioModel::recordClip(StudioRecorder::Request request) {
    std::exception_ptr failure;
    try {
        // The call's argument copies die with its own statement, never inside the co_await.
        auto starting = recorder_.start(request, captureRoot_);
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    // One change: a failure that reads as the one already shown leaves the status line as it is.
    message.set(failure ? std::optional(oneLine(errorText(failure))) : std::nullopt);
}

// The order is stop, save, publish, export, release: `lastProject` changes once the project has
// been saved, and `isStopping` is cleared at the end, so Stop stays blocked through the export
// too.
boost::asio::awaitable<void> StudioModel::finishClip() {
    // From Stop until the clip is exported, what the recording, its poster and its export free goes
    // back to the system as it is freed: the heaps of the threads that held it would keep it
    // otherwise, and the app would stay as large as the clip made it.
    auto givingBack = std::make_shared<std::optional<GivingBackMemory>>(std::in_place);
    std::exception_ptr failure;
    std::optional<CaptureProject> saved;
    try {
        saved = co_await recorder_.stop();
        // A clip keeps the chosen frame style, never a store size.
        saved->style = style.get();
        saved->style.storeSizeID.reset();
        saved->save();
    } catch (...) {
        failure = std::current_exception();
        // A clip that was stopped but could not be saved is dropped here, so it is neither
        // published nor exported.
        saved.reset();
    }
    // Written before `finish`, which may put an export failure in `message`; the other way round
    // this would erase it.
    message.set(saved ? std::nullopt : std::optional(oneLine(errorText(failure))));
    if (saved) {
        lastProject.set(saved);
        co_await finish(*saved);
    }
    // The encoders and the decoder also left the codec libraries' code resident, which the next clip
    // finds in the files' cache again.
    std::function<void()> letGo = [givingBack] {
        // The scope object sits behind a shared pointer because `std::function` needs a copyable
        // callable. Resetting the optional ends it for each copy at once, on the worker, before
        // the pages are given back.
        givingBack->reset();
        LazyLibrary::giveBackPages();
    };
    co_await offload(letGo);
    isStopping.set(false);
}

// Frames bound intervals, so one less than their count is divided: 301 frames in 10 seconds give
// 300 / 10 = 30. Fewer than two frames, or no duration, give 0; two frames over 3 seconds round to
// 0 as well, and `finish` then shows "Ready" in place of a rate.
std::int64_t StudioModel::frameRate(const RawWriter::Counts& counts) {
    if (!(counts.duration > 0) || counts.written < 2) {
        return 0;
    }
    return static_cast<std::int64_t>(std::lround(static_cast<double>(counts.written - 1) / counts.duration));
}

// Shows the thumbnail before the slow export and completes it on both outcomes, with the exported
// file or with the raw clip. The clip is passed by value because the coroutine and the thumbnail's
// edit action use it after the call has returned.
boost::asio::awaitable<void> StudioModel::finish(CaptureProject clip) {
    const std::filesystem::path raw = clip.folder / "raw.mov";
    std::optional<RasterImage> poster;
    if (clip_.poster) {
        std::function<std::optional<RasterImage>()> make = [poster = clip_.poster, clip] {
            try {
                return poster(clip);
            } catch (...) {
                return std::optional<RasterImage>(); // no poster, nothing worse
            }
        };
        poster = co_await offload(std::move(make));
    }
    CaptureThumbnail& thumbnail = CaptureThumbnail::shared(executor(), recorder_.clock());
    thumbnail.show(std::move(poster), std::nullopt, "Preparing", [edit = clip_.edit, clip] {
        if (edit) {
            edit(clip);
        }
    });
    std::exception_ptr failure;
    std::optional<std::filesystem::path> exported;
    try {
        // Thrown inside the `try`, so a missing exporter takes the same way out as a failed
        // export: the raw clip and a message.
        if (!exporter_) {
            throw std::runtime_error("This build cannot frame clips.");
        }
        // The clip is framed and encoded off the main thread; the raw clip stays either way.
        Exporter exporter = exporter_;
        // Exporter, folder and time are copied here, so the worker reads no member and the file
        // name carries the time the export began.
        std::filesystem::path folder = exportFolder_;
        Clock::WallTime at = recorder_.clock().wallNow();
        std::function<std::filesystem::path()> work = [exporter, folder, clip, at] {
            std::filesystem::create_directories(folder);
            std::filesystem::path file =
                Screenshots::reserve(folder, CaptureProject::safeName(clip.name), at, ".mov");
            exporter(clip, file);
            return file;
        };
        exported = co_await offload(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!exported) {
        thumbnail.complete(raw, "Unframed");
        message.set(oneLine(errorText(failure)));
        co_return;
    }
    lastExport.set(exported);
    const std::int64_t rate = frameRate(clip.counts);
    thumbnail.complete(exported, rate >= 1 ? std::to_string(rate) + " fps" : std::string("Ready"));
}

// Caches one answer under device id and size, so repeated calls for the same screen do not ask the
// device again. The key alone is not enough: `metrics` must still hold a value. A guess that stood
// is cached like a density the device reported, until the size or device changes.
boost::asio::awaitable<studio::ScreenMetrics> StudioModel::refreshMetrics(double width, double height) {
    auto target = shownTarget(devices_);
    std::string key = fmt::format("{}|{}x{}", target ? target->id : std::string(), width, height);
    if (metricsKey_ == key) {
        if (auto known = metrics.get()) {
            co_return *known;
        }
    }
    ControlDeviceKind shown = target ? controlKind(target->kind) : ControlDeviceKind::simulator;
    auto result = studio::ScreenMetrics::guess(shown, static_cast<std::int64_t>(width),
                                               static_cast<std::int64_t>(height));
    if (isAndroid(shown) && devices_) {
        try {
            const Tools& tools = devices_->tools;
            auto asking =
                tools.run(tools.androidHome() / "platform-tools" / "adb",
                          {"-s", target ? target->deviceID : std::string(), "shell", "wm", "density"},
                          std::chrono::seconds(5));
            std::string output = co_await std::move(asking);
            if (auto density = studio::ScreenMetrics::parseAndroidDensity(output)) {
                result.pixelsPerUnit = *density;
            }
        } catch (const std::exception&) {
            // The guess stands when the device does not say.
        }
    }
    metrics.set(result);
    metricsKey_ = key;
    co_return result;
}

// Drops what was read from the former device. The loupe is cleared before the magnifier restarts,
// and the restart cancels the old loop, whose stop checks keep a late picture of the former device
// from being published.
void StudioModel::deviceChanged() {
    metrics.set(std::nullopt);
    metricsKey_.reset();
    loupeGrid.reset();
    overlays.change([](OverlayState& state) { state.loupe.reset(); });
    if (overlays.overlayState().showsMagnifier) {
        startMagnifier();
    }
    audit.deviceChanged();
}

void StudioModel::runAudit() {
    if (!devices_) {
        // Without devices the runner is not started; the audit is begun and failed on the spot, so
        // it ends with a reason instead of staying silent. No ticket from `begin` means nothing is
        // reported.
        if (auto ticket = audit.begin()) {
            audit.fail(*ticket, std::string(AuditRunner::noTreeText));
        }
        return;
    }
    auditRunner_.run(devices_->main.executor());
}

namespace studioModelDetail {

// The PNG bytes land beside the reserved file and replace it in one rename, so a file of that name
// is either empty (reserved) or whole.
void writeAtomically(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::path partial = file;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the check, because a full disk may show up when the buffer is flushed. The
        // same check catches a file that never opened.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            throw std::runtime_error("The picture could not be written.");
        }
    }
    std::filesystem::rename(partial, file);
}

// Reserves `name` in the folder and writes the PNG there; nothing stays behind on failure.
std::filesystem::path writePNG(const std::filesystem::path& folder, const std::string& name,
                               Clock::WallTime at, const std::string& bytes) {
    std::filesystem::path file = Screenshots::reserve(folder, name, at, ".png");
    try {
        writeAtomically(file, bytes);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw;
    }
    return file;
}

} // namespace studioModelDetail

// Fills the empty hooks that have a default here; `frame`, `png` and `reveal` have none and stay
// empty if not given. The defaults for `isLive` and `still` ask for the current backend at each
// call, so they need no update when the device changes.
void StudioModel::setStillServices(StillServices services) {
    if (!services.isLive) {
        services.isLive = [this] { return backend() != nullptr; };
    }
    if (!services.still) {
        services.still = [this] { return studioModelDetail::pictureOf(backend()); };
    }
    if (!services.picturesFolder) {
        services.picturesFolder = [] {
            std::filesystem::path folder = Screenshots::picturesFolder();
            std::filesystem::create_directories(folder);
            return folder;
        };
    }
    if (!services.showThumbnail) {
        services.showThumbnail = [this](const RasterImage& framed, const std::filesystem::path& file,
                                        std::string detail) {
            CaptureThumbnail::shared(executor(), recorder_.clock()).show(framed, file, std::move(detail), [] {
                StudioModel::shared().open();
            });
        };
    }
    stills_ = std::move(services);
}

// An executor set on the model wins over the devices' one. `captureStill` and `stopRecording`
// return on an empty result before they set their flag, which no task would clear.
Executor StudioModel::executor() const {
    if (executor_) {
        return executor_;
    }
    return devices_ ? devices_->main.executor() : Executor{};
}

std::string StudioModel::deviceName() const {
    auto target = shownTarget(devices_);
    return target ? target->name : "Capture";
}

// `isCapturing` is set before the task starts, so a quick second press is dropped; `takeStill`
// clears it on both of its ways out.
void StudioModel::captureStill() {
    if (isCapturing.get() || !executor() || !stills_.isLive()) {
        return;
    }
    isCapturing.set(true);
    MainTask::start(
        executor(), [this](std::stop_token) { return takeStill(); }, "studio-still");
}

boost::asio::awaitable<void> StudioModel::takeStill() {
    std::exception_ptr failure;
    std::shared_ptr<const RasterImage> framed;
    std::filesystem::path file;
    try {
        auto taking = stills_.still();
        RasterImage picture = co_await std::move(taking);
        // Kept unframed and before framing starts, so the still can be re-framed or exported as a
        // store set even if the framing or saving below fails.
        lastStill_ = std::make_shared<const RasterImage>(std::move(picture));
        std::shared_ptr<const RasterImage> still = lastStill_;
        FrameStyle copy = style.get();
        ControlDeviceKind shown = kind();
        auto frame = stills_.frame;
        std::function<RasterImage()> work = [frame, still, copy, shown] {
            return frame(*still, copy, shown);
        };
        framed = std::make_shared<const RasterImage>(co_await offload(std::move(work)));
        framedStill.set(framed);
        // Encoding a full-size PNG is heavy work: never on the main thread.
        std::function<std::filesystem::path()> saving = stillSaving(framed, std::nullopt);
        file = co_await offload(std::move(saving), "studio-still-png");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        message.set(oneLine(errorText(failure)));
        isCapturing.set(false);
        co_return;
    }
    stills_.showThumbnail(*framed, file, fmt::format("{} x {}", framed->width, framed->height));
    message.set(std::nullopt);
    isCapturing.set(false);
}

std::filesystem::path StudioModel::saveStill(const RasterImage& framed,
                                             const std::optional<std::string>& label) {
    return stillSaving(std::make_shared<const RasterImage>(framed), label)();
}

// Does the parts that read the model now, on the caller's thread, and returns a closure holding
// copies for a worker to run. Finding the folder may throw here, before there is a closure, so
// `takeStill` makes this call inside its `try`.
std::function<std::filesystem::path()> StudioModel::stillSaving(std::shared_ptr<const RasterImage> framed,
                                                                const std::optional<std::string>& label) {
    std::string name = CaptureProject::safeName(deviceName());
    if (label) {
        name += " " + CaptureProject::safeName(*label);
    }
    std::filesystem::path folder = stills_.picturesFolder();
    const bool opaque = stillIsOpaque(style.get());
    const Clock::WallTime at = recorder_.clock().wallNow();
    return [png = stills_.png, framed = std::move(framed), name, folder, opaque, at] {
        return studioModelDetail::writePNG(folder, name, at, png(*framed, opaque));
    };
}

// Frames the raw still anew, so style changes do not pile up on an already framed picture. The
// earlier task is cancelled because a slower, older framing could otherwise finish last and show
// the former style.
void StudioModel::refreshFramedStill() {
    if (!lastStill_ || !stills_.frame || !executor()) {
        return;
    }
    framingTask_.cancel();
    std::shared_ptr<const RasterImage> still = lastStill_;
    FrameStyle copy = style.get();
    ControlDeviceKind shown = kind();
    framingTask_ = MainTask::start(
        executor(),
        [this, still, copy, shown](std::stop_token stop) { return reframe(this, still, copy, shown, stop); },
        "studio-reframe");
}

boost::asio::awaitable<void> StudioModel::reframe(StudioModel* self, std::shared_ptr<const RasterImage> still,
                                                  FrameStyle style, ControlDeviceKind kind,
                                                  std::stop_token stop) {
    auto frame = self->stills_.frame;
    std::function<RasterImage()> work = [frame, still, style, kind] { return frame(*still, style, kind); };
    std::shared_ptr<const RasterImage> framed;
    try {
        framed = std::make_shared<const RasterImage>(co_await offload(std::move(work)));
    } catch (const std::exception&) {
        // A failed re-framing keeps the preview it had.
        co_return;
    }
    // The framing work does not see the stop token, so a cancelled task ends here by dropping its
    // result.
    if (!stop.stop_requested()) {
        self->framedStill.set(std::move(framed));
    }
}

void StudioModel::exportStoreSet(StoreSize::Store store) {
    if (!lastStill_) {
        message.set("Take a screenshot first.");
        return;
    }
    // One set at a time: a second press while one is written would write every size twice.
    if (!executor() || (storeSetTask_ && !storeSetTask_.isFinished())) {
        return;
    }
    storeSetTask_ = MainTask::start(
        executor(), [this, store](std::stop_token) { return writeStoreSet(this, store); },
        "studio-store-set");
}

// Still, style and kind are read once, so the whole set shows one picture in one style even if the
// user changes the style midway. Sizes run in table order, 8 for the App Store; a failure at the
// third leaves the first two files in place and ends with its message, without the "Saved" line.
boost::asio::awaitable<void> StudioModel::writeStoreSet(StudioModel* self, StoreSize::Store store) {
    std::shared_ptr<const RasterImage> still = self->lastStill_;
    FrameStyle base = self->style.get();
    ControlDeviceKind shown = self->kind();
    std::vector<StoreSize> sizes = StoreSize::screenshots(store);
    auto frame = self->stills_.frame;
    std::optional<std::filesystem::path> last;
    try {
        // One size after another: each is a full-size framing, and the set stops at the first failure.
        for (const StoreSize& size : sizes) {
            FrameStyle sized = base;
            sized.storeSizeID = size.id();
            std::function<RasterImage()> work = [frame, still, sized, shown] {
                return frame(*still, sized, shown);
            };
            auto framed = std::make_shared<const RasterImage>(co_await offload(std::move(work)));
            // Encoding and writing run off the main thread too: a store size is a large picture.
            std::function<std::filesystem::path()> saving =
                [png = self->stills_.png, framed = std::move(framed), folder = self->stills_.picturesFolder(),
                 name = size.storeSetName(), at = self->recorder_.clock().wallNow()] {
                    return studioModelDetail::writePNG(folder, name, at, png(*framed, true));
                };
            last = co_await offload(std::move(saving), "studio-store-png");
        }
    } catch (...) {
        self->message.set(oneLine(errorText(std::current_exception())));
        co_return;
    }
    self->message.set(fmt::format("Saved {} {} sizes.", sizes.size(), storeText(store)));
    if (last && self->stills_.reveal) {
        self->stills_.reveal(*last);
    }
}

// Sets the tab before opening the pane, so the pane comes up on it. Without devices the tab still
// changes, but no pane is opened.
void StudioModel::open(std::optional<Tab> shownTab) {
    if (shownTab) {
        tab.set(*shownTab);
    }
    if (devices_) {
        PaneStore::of(devices_->panes).open(ToolPanel::studio);
    }
}

void StudioModel::setMagnifier(bool on) {
    // The flag changes whether or not a loop can start: `deviceChanged` reads it and tries again
    // to start one.
    overlays.change([on](OverlayState& state) {
        state.showsMagnifier = on;
        if (!on) {
            state.loupe.reset();
        }
    });
    if (on) {
        startMagnifier();
        return;
    }
    magnifierTask_.cancel();
    magnifierTask_ = {};
    loupeGrid.reset();
}

// Cancels before it starts, so a restart leaves one loop publishing. With no executor it returns
// with the old loop cancelled and no new one.
void StudioModel::startMagnifier() {
    magnifierTask_.cancel();
    magnifierTask_ = {};
    if (!executor()) {
        return;
    }
    magnifierTask_ = MainTask::start(
        executor(), [this](std::stop_token stop) { return loupeLoop(this, std::move(stop)); },
        "studio-loupe");
}

boost::asio::awaitable<void> StudioModel::loupeLoop(StudioModel* self, std::stop_token stop) {
    // The loupe follows the screen at a few pictures a second; the cells are rebuilt with each.
    constexpr std::chrono::milliseconds period{300};
    constexpr std::int64_t cellLimit = 4096;
    while (!stop.stop_requested()) {
        try {
            auto taking = self->stills_.still();
            RasterImage picture = co_await std::move(taking);
            // `stop` is tested again after the picture and after its cells, since a cancel may
            // arrive during either wait; a cancelled loop then publishes nothing more.
            if (stop.stop_requested()) {
                break;
            }
            auto shared = std::make_shared<const RasterImage>(std::move(picture));
            // Copying a full screen into cells takes milliseconds: never on the main thread.
            std::function<std::optional<studio::PixelGrid>()> cells = [shared] {
                return studio::PixelGrid::make(*shared, std::nullopt, cellLimit);
            };
            std::optional<studio::PixelGrid> grid = co_await offload(std::move(cells), "studio-loupe-cells");
            if (stop.stop_requested()) {
                break;
            }
            // Grid and picture are replaced with no wait between them, so `pick` reads colours
            // from the picture on show. The grid may be empty if none could be made, and picking
            // then does nothing.
            self->loupeGrid = std::move(grid);
            self->overlays.change([shared](OverlayState& state) { state.loupe = shared; });
        } catch (const std::exception&) {
            // No picture this time (no device yet, a busy device): the loupe keeps the last one.
        }
        // Outside the `try`, so a failing device is also given the pause and not asked in a tight
        // loop. The pause is added to the work: a 200 ms screenshot makes about 500 ms per round.
        co_await self->recorder_.clock().sleep(period, stop);
    }
}

void StudioModel::pick(UnitPoint point) {
    if (!loupeGrid) {
        return;
    }
    // A point without a colour changes nothing: the last picked colour stays and the pane is not
    // opened.
    if (auto colour = loupeGrid->color(point.x, point.y)) {
        pickedColor.set(*colour);
        open(Tab::design);
    }
}

} // namespace obrisk
