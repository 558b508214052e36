#include "App/Studio/StudioModel.h"

#include "App/Model/DevicesModel.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Common/ErrorText.h"
#include "Devices/Common/Screenshots.h"
#include "Devices/Common/Tools.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/MainTask.h"
#include "Runtime/Offload.h"
#include "Runtime/Paths.h"

#include <fmt/core.h>

namespace obrisk {

namespace {

bool isAndroid(ControlDeviceKind kind) {
    return kind == ControlDeviceKind::emulator || kind == ControlDeviceKind::androidPhone;
}

std::optional<DeviceTarget> shownTarget(const DevicesModel* devices) {
    if (!devices) {
        return std::nullopt;
    }
    auto selected = devices->shown().selectedID.get();
    if (!selected) {
        return std::nullopt;
    }
    for (const DeviceTarget& target : devices->inventory().targets.get()) {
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

boost::asio::awaitable<RasterImage> pictureOf(std::shared_ptr<DeviceBackend> backend) {
    if (!backend) {
        throw std::runtime_error("No device is connected.");
    }
    co_return co_await backend->screenshot();
}

} // namespace studioModelDetail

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
                    .kind = [this] { return kind(); }}) { }

void StudioModel::forgetDevices(const DevicesModel* devices) {
    if (devices_ == devices) {
        devices_ = nullptr;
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

std::shared_ptr<DeviceBackend> StudioModel::backend() const {
    if (!devices_) {
        return nullptr;
    }
    auto selected = devices_->shown().selectedID.get();
    if (!selected) {
        return nullptr;
    }
    auto found = devices_->sessions().live().find(*selected);
    return found == devices_->sessions().live().end() ? nullptr : found->second.backend;
}

std::optional<LocatedScreen> StudioModel::locateScreen() const {
    if (!devices_ || !locator_) {
        return std::nullopt;
    }
    return locator_(devices_->shown().currentSurface());
}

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
    request.controller = live->controller();
    request.metrics = [this](double width, double height) { return refreshMetrics(width, height); };
    // The coroutine keeps its own copy of the request: the task's function may be gone when it resumes.
    MainTask::start(
        devices_->main().executor(), [this, request](std::stop_token) { return recordClip(request); },
        "studio-record");
}

void StudioModel::stopRecording() {
    if (isStopping.get() || !devices_) {
        return;
    }
    isStopping.set(true);
    MainTask::start(
        devices_->main().executor(), [this](std::stop_token) { return finishClip(); }, "studio-stop");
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
    // A new text replaces the old one even when it reads the same, so it is told again.
    message.set(std::nullopt);
    if (failure) {
        message.set(oneLine(errorText(failure)));
    }
}

boost::asio::awaitable<void> StudioModel::finishClip() {
    std::exception_ptr failure;
    std::optional<CaptureProject> saved;
    try {
        saved = co_await recorder_.stop();
    } catch (...) {
        failure = std::current_exception();
    }
    message.set(std::nullopt);
    if (!saved) {
        message.set(oneLine(errorText(failure)));
        isStopping.set(false);
        co_return;
    }
    lastProject.set(saved);
    std::optional<std::filesystem::path> exported;
    if (exporter_) {
        // The clip is framed and encoded off the main thread; the raw clip stays either way.
        Exporter exporter = exporter_;
        std::filesystem::path folder = exportFolder_;
        CaptureProject clip = *saved;
        Clock::WallTime at = recorder_.clock().wallNow();
        std::function<std::filesystem::path()> work = [exporter, folder, clip, at] {
            std::filesystem::path file = Screenshots::reserve(folder, clip.name, at, ".mov");
            exporter(clip, file);
            return file;
        };
        try {
            exported = co_await offload(work);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (exported) {
        lastExport.set(exported);
        message.set("Saved the clip as " + exported->filename().string() + ".");
    } else if (failure) {
        message.set(oneLine(errorText(failure)));
    } else {
        message.set("Saved the clip in " + saved->folder.filename().string() + ".");
    }
    isStopping.set(false);
}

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
            const Tools& tools = devices_->tools();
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

void StudioModel::deviceChanged() {
    metrics.set(std::nullopt);
    metricsKey_.reset();
    audit.deviceChanged();
}

void StudioModel::runAudit() {
    if (!devices_) {
        if (auto ticket = audit.begin()) {
            audit.fail(*ticket, std::string(AuditRunner::noTreeText));
        }
        return;
    }
    auditRunner_.run(devices_->main().executor());
}

} // namespace obrisk
