#pragma once

// Screenshots and recordings of live devices: copied to the pasteboard or saved into the person's
// Pictures folder, recordings into the Videos folder, each outcome told as the notice. What the
// capture controls show (which devices record, the shutter's count) is the CaptureTool it keeps.
//
//   model.capture().copyScreenshot();            // the shown device's picture, on the pasteboard
//   model.capture().toggleRecording();           // starts or stops the shown device's recording
//   bool on = model.capture().tool().isRecording("sim:1");
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Model/CaptureTool.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace obrisk {

class BackgroundWork;
class Clock;
class DeviceGate;
class InventoryModel;
class SessionsModel;
class ShownDeviceModel;

class DeviceBackend;
class DeviceController;
class Pasteboard;

class CaptureModel {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        BackgroundWork& background;
        Clock& clock;
        DeviceGate& gate;
        InventoryModel& inventory;
        SessionsModel& sessions;
        ShownDeviceModel& shown;
    };

    struct Services {
        std::shared_ptr<Pasteboard> pasteboard;
        std::filesystem::path picturesFolder;
        std::filesystem::path moviesFolder;
    };

    CaptureModel(Uses uses, Services services);

    CaptureTool& tool() noexcept { return tool_; }
    const CaptureTool& tool() const noexcept { return tool_; }

    void copyScreenshot();
    void saveScreenshot(const std::string& id);
    void toggleRecording();
    // Stops the device's recording through `controller` (none: the device is gone).
    boost::asio::awaitable<void> stopRecording(std::string id, std::shared_ptr<DeviceController> controller);
    // A new, exclusively created file for a recording of the named device.
    std::filesystem::path recordingFile(std::string_view name,
                                        std::chrono::system_clock::time_point at) const;

private:
    boost::asio::awaitable<void> takeScreenshot(std::shared_ptr<DeviceBackend> backend, bool copy,
                                                std::string name);
    boost::asio::awaitable<void> startRecording(std::string id, std::filesystem::path file);
    boost::asio::awaitable<void> stopRecordingByPerson(std::string id);

    Uses uses_;
    Services services_;
    CaptureTool tool_;
};

} // namespace obrisk
