// Screenshots and recordings of live devices: copied to the pasteboard or saved into the person's
// Pictures folder, recordings into the Videos folder, each outcome told as the notice.

#include "App/Model/DevicesModel.h"

#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Common/ErrorText.h"
#include "Devices/Common/Screenshots.h"

namespace obrisk {

// Does nothing, and gives no notice, without a selection, its row or a live backend.
void DevicesModel::copyScreenshot() {
    auto id = selectedID.get();
    if (!id || !target(*id)) {
        return;
    }
    auto backend = liveBackend(*id);
    if (!backend) {
        return;
    }
    // Raised before the picture is taken, so it counts requests, including those that fail later.
    capture.shots.set(capture.shots.get() + 1);
    startBackground([this, backend](std::stop_token) { return takeScreenshot(backend, true, {}); },
                    "copy screenshot");
}

void DevicesModel::saveScreenshot(const std::string& id) {
    auto row = target(id);
    auto backend = liveBackend(id);
    if (!row || !backend) {
        return;
    }
    // Any live device can be saved, but only the one on the stage moves the count.
    if (selectedID.get() == id) {
        capture.shots.set(capture.shots.get() + 1);
    }
    startBackground(
        [this, backend, name = row->name](std::stop_token) { return takeScreenshot(backend, false, name); },
        "save screenshot " + id);
}

// Holds the backend by shared pointer, so it stays alive until the picture arrives even if the
// session ends meanwhile. Failures become a notice and do not leave the task.
boost::asio::awaitable<void> DevicesModel::takeScreenshot(std::shared_ptr<DeviceBackend> backend, bool copy,
                                                          std::string name) {
    try {
        RasterImage picture = co_await backend->screenshot();
        if (copy) {
            pasteboard_->setPNG(Screenshots::png(picture));
            setNotice("Screenshot copied");
        } else {
            // The time is read after the picture has arrived, so the file carries the moment of
            // saving.
            auto file = Screenshots::save(picture, name, picturesFolder_, clock_.wallNow());
            setNotice("Saved " + file.filename().string());
        }
    } catch (...) {
        setNotice("Screenshot failed: " + errorText(std::current_exception()));
    }
}

std::filesystem::path DevicesModel::recordingFile(std::string_view name,
                                                  std::chrono::system_clock::time_point at) const {
    return Screenshots::reserve(moviesFolder_, name, at, ".mp4");
}

// capture.changing bars a second start or stop while one is under way: the ID goes in before the
// task starts and comes out at the task's end, so a quick double press acts once.
void DevicesModel::toggleRecording() {
    auto id = selectedID.get();
    if (!id || !target(*id) || capture.changing.contains(*id)) {
        return;
    }
    // Asked before the support check, so a running recording can be stopped even if the feature
    // has since become unsupported.
    if (capture.isRecording(id)) {
        capture.changing.insert(*id);
        startBackground([this, id = *id](std::stop_token) { return stopRecordingByPerson(id); },
                        "stop recording " + *id);
        return;
    }
    if (unsupportedReason(ControlFeature::recording)) {
        return;
    }
    std::filesystem::path file;
    try {
        // Reserved before the ID is marked as changing, so a failure here leaves no mark to clear.
        file = recordingFile(target(*id)->name, clock_.wallNow());
    } catch (...) {
        setNotice("Couldn't make a place for the recording: " + errorText(std::current_exception()));
        return;
    }
    capture.changing.insert(*id);
    startBackground([this, id = *id, file](std::stop_token) { return startRecording(id, file); },
                    "start recording " + *id);
}

boost::asio::awaitable<void> DevicesModel::stopRecordingByPerson(std::string id) {
    co_await stopRecording(id, selectedController());
    // stopRecording() turns the controller's failures into notices, so the mark is still cleared
    // after one.
    capture.changing.erase(id);
}

boost::asio::awaitable<void> DevicesModel::startRecording(std::string id, std::filesystem::path file) {
    bool started = false;
    try {
        // Named, not a temporary of the awaiting expression: the compiler destroys such captures twice.
        auto start = [file](std::shared_ptr<DeviceController> controller) {
            return controller->startRecording(file);
        };
        co_await control(ControlFeature::recording, std::move(start));
        started = true;
    } catch (...) {
        setNotice("Couldn't record: " + errorText(std::current_exception()));
    }
    // The session may have ended while the start was awaited. Marking it as recording then would
    // leave an entry for a device that is no longer live.
    if (started && !sessions_.contains(id)) {
        setNotice("The device disconnected before recording started.");
    } else if (started) {
        capture.set(CaptureTool::Recording{clock_.wallNow(), file}, id);
    }
    if (!started) {
        // The name was reserved for this recording; nothing was recorded into it.
        std::error_code ignored;
        // Only an empty regular file is removed, so anything already recorded survives. If the
        // size can't be read, file_size gives the largest value, not 0, and the file stays.
        if (std::filesystem::is_regular_file(file, ignored) &&
            std::filesystem::file_size(file, ignored) == 0) {
            std::filesystem::remove(file, ignored);
        }
    }
    capture.changing.erase(id);
}

// Shared by the person's button and by teardown, which passes its own controller.
boost::asio::awaitable<void> DevicesModel::stopRecording(std::string id,
                                                         std::shared_ptr<DeviceController> controller) {
    if (!capture.isRecording(id)) {
        co_return;
    }
    // Cleared before the wait below, so a second caller arriving meanwhile returns at the check
    // above and the controller is asked to stop once. It stays cleared even if stopping fails.
    capture.set(std::nullopt, id);
    if (!controller) {
        setNotice("The recording couldn't be stopped, because the device is gone.");
        co_return;
    }
    try {
        std::filesystem::path finished = co_await controller->stopRecording();
        setNotice("Saved " + finished.filename().string());
    } catch (...) {
        setNotice("Recording failed: " + errorText(std::current_exception()));
    }
}

} // namespace obrisk
