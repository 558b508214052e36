#pragma once

// What the person types or drops on the shown device: addresses and deep links to open, app files
// to install one after another (the file installing now is shown), and the app chooser.
//
//   model.install().openURL("example.com");        // "https://example.com" on the device
//   bool started = model.install().install({"/tmp/Demo.app"});
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Model/ModelField.h"
#include "DeviceManagement/ManagedPlatform.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class BackgroundWork;
class DeviceGate;
class InventoryModel;
class ModelPanes;
class SessionsModel;
class ShownDeviceModel;

class AppsTool;

class InstallModel {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        BackgroundWork& background;
        DeviceGate& gate;
        InventoryModel& inventory;
        SessionsModel& sessions;
        ShownDeviceModel& shown;
        ModelPanes& panes;
    };

    // `apps` installs the files (the tool the panels share); a file chosen in its open dialog shows
    // installing and its outcome here as a dropped one does.
    InstallModel(Uses uses, std::shared_ptr<AppsTool> apps);

    ModelField<std::optional<std::string>, InstallModel> installingFile;

    // A typed text as a web address or deep link: dotted names and localhost get "https://".
    static std::optional<std::string> parseURL(std::string_view text);
    // Closes the address field and opens what was typed on the shown device; the outcome is the notice.
    void openURL(std::string text);
    // Installs the accepted files of a drop one after another; true when an install started.
    bool install(const std::vector<std::filesystem::path>& dropped);
    void chooseAppToInstall();
    // The selected device's install target while it is listed, ready and live.
    std::optional<ManagedPlatform> managedPlatform() const;

private:
    boost::asio::awaitable<void> openURLBody(std::string typed, std::string url);
    boost::asio::awaitable<void> installFiles(ManagedPlatform platform,
                                              std::vector<std::filesystem::path> files);

    Uses uses_;
    std::shared_ptr<AppsTool> apps_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
