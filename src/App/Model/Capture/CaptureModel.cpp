// Screenshots and recordings of live devices: copied to the pasteboard or saved into the person's
// Pictures folder, recordings into the Videos folder, each outcome told as the notice.

#include "App/Model/Capture/CaptureModel.h"

#include "App/Model/BackgroundWork.h"
#include "App/Model/DesktopServices.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Common/ErrorText.h"
#include "Devices/Common/Screenshots.h"

namespace obrisk {

namespace capturemodel_detail {

// The name reserved for a recording, let go when nothing was recorded into it.
void forgetIfEmpty(const std::filesystem::path& file) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(file, ignored) && std::filesystem::file_size(file, ignored) == 0) {
        std::filesystem::remove(file, ignored);
    }
}

} // namespace capturemodel_detail

CaptureModel::CaptureModel(Uses uses, Services services) : uses_(uses), services_(std::move(services)) { }

void CaptureModel::copyScreenshot() {
    auto id = uses_.shown.selectedID.get();
    if (!id || !uses_.inventory.target(*id)) {
        return;
    }
    auto backend = uses_.sessions.liveBackend(*id);
    if (!backend) {
        return;
    }
    tool_.shots.set(tool_.shots.get() + 1);
    uses_.background.start([this, backend](std::stop_token) { return takeScreenshot(backend, true, {}); },
                           "copy screenshot");
}

void CaptureModel::saveScreenshot(const std::string& id) {
    auto row = uses_.inventory.target(id);
    auto backend = uses_.sessions.liveBackend(id);
    if (!row || !backend) {
        return;
    }
    if (uses_.shown.selectedID.get() == id) {
        tool_.shots.set(tool_.shots.get() + 1);
    }
    uses_.background.start(
        [this, backend, name = row->name](std::stop_token) { return takeScreenshot(backend, false, name); },
        "save screenshot " + id);
}

boost::asio::awaitable<void> CaptureModel::takeScreenshot(std::shared_ptr<DeviceBackend> backend, bool copy,
                                                          std::string name) {
    ShownDeviceModel& shown = uses_.shown;
    try {
        RasterImage picture = co_await backend->screenshot();
        if (copy) {
            services_.pasteboard->setPNG(Screenshots::png(picture));
            shown.setNotice("Screenshot copied");
        } else {
            auto file = Screenshots::save(picture, name, services_.picturesFolder, uses_.clock.wallNow());
            shown.setNotice("Saved " + file.filename().string());
        }
    } catch (...) {
        shown.setNotice("Screenshot failed: " + errorText(std::current_exception()));
    }
}

std::filesystem::path CaptureModel::recordingFile(std::string_view name,
                                                  std::chrono::system_clock::time_point at) const {
    return Screenshots::reserve(services_.moviesFolder, name, at, ".mp4");
}

void CaptureModel::toggleRecording() {
    auto id = uses_.shown.selectedID.get();
    InventoryModel& inventory = uses_.inventory;
    if (!id || !inventory.target(*id) || tool_.changing.contains(*id)) {
        return;
    }
    BackgroundWork& background = uses_.background;
    if (tool_.isRecording(id)) {
        tool_.changing.insert(*id);
        background.start([this, id = *id](std::stop_token) { return stopRecordingByPerson(id); },
                         "stop recording " + *id);
        return;
    }
    if (uses_.gate.unsupportedReason(ControlFeature::recording)) {
        return;
    }
    std::filesystem::path file;
    try {
        file = recordingFile(inventory.target(*id)->name, uses_.clock.wallNow());
    } catch (...) {
        uses_.shown.setNotice("Couldn't make a place for the recording: " +
                              errorText(std::current_exception()));
        return;
    }
    tool_.changing.insert(*id);
    background.start([this, id = *id, file](std::stop_token) { return startRecording(id, file); },
                     "start recording " + *id);
}

boost::asio::awaitable<void> CaptureModel::stopRecordingByPerson(std::string id) {
    co_await stopRecording(id, uses_.gate.selectedController());
    tool_.changing.erase(id);
}

boost::asio::awaitable<void> CaptureModel::startRecording(std::string id, std::filesystem::path file) {
    ShownDeviceModel& shown = uses_.shown;
    bool started = false;
    try {
        // Named, not a temporary of the awaiting expression: the compiler destroys such captures twice.
        auto start = [file](std::shared_ptr<DeviceController> controller) {
            return controller->startRecording(file);
        };
        co_await uses_.gate.control(ControlFeature::recording, std::move(start));
        started = true;
    } catch (...) {
        shown.setNotice("Couldn't record: " + errorText(std::current_exception()));
    }
    if (started && !uses_.sessions.live().contains(id)) {
        shown.setNotice("The device disconnected before recording started.");
    } else if (started) {
        tool_.set(CaptureTool::Recording{uses_.clock.wallNow(), file}, id);
    }
    if (!started) {
        capturemodel_detail::forgetIfEmpty(file);
    }
    tool_.changing.erase(id);
}

boost::asio::awaitable<void> CaptureModel::stopRecording(std::string id,
                                                         std::shared_ptr<DeviceController> controller) {
    std::optional<CaptureTool::Recording> recording = tool_.recording(id);
    if (!recording) {
        co_return;
    }
    tool_.set(std::nullopt, id);
    ShownDeviceModel& shown = uses_.shown;
    if (!controller) {
        shown.setNotice("The recording couldn't be stopped, because the device is gone.");
        co_return;
    }
    try {
        std::filesystem::path finished = co_await controller->stopRecording();
        shown.setNotice("Saved " + finished.filename().string());
    } catch (...) {
        shown.setNotice("Recording failed: " + errorText(std::current_exception()));
        // A movie that never came leaves no empty file in the person's folder either.
        capturemodel_detail::forgetIfEmpty(recording->file);
    }
}

} // namespace obrisk
