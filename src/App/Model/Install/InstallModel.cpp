// What the person types or drops on the shown device: addresses and deep links to open, app
// files to install.

#include "App/Model/Install/InstallModel.h"
#include "Runtime/Text.h"

#include "App/Model/Apps/AppsTool.h"
#include "App/Model/BackgroundWork.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelPanes.h"
#include "App/Model/OpenURLText.h"
#include "App/Model/Sessions/SessionConnect.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Common/ErrorText.h"

#include <algorithm>

namespace obrisk {

namespace installDetail {

struct Accepted {
    std::vector<std::string_view> extensions;
    std::string_view refusal;
};

Accepted accepted(ManagedPlatform::Kind kind) {
    switch (kind) {
    case ManagedPlatform::Kind::iOSSimulator:
        return {{".app"}, "Drop an .app to install it."};
    case ManagedPlatform::Kind::iPhone:
        return {{".app", ".ipa"}, "Drop an .app or .ipa to install it."};
    case ManagedPlatform::Kind::android:
        break;
    }
    return {{".apk"}, "Drop an .apk to install it."};
}

// A dropped folder may come with a trailing separator ("Demo.app/").
std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& file) {
    return file.has_filename() ? file : file.parent_path();
}

} // namespace installDetail

InstallModel::InstallModel(Uses uses, std::shared_ptr<AppsTool> apps) : uses_(uses), apps_(std::move(apps)) {
    watches_.push_back(apps_->installing.observe(
        [this](const std::optional<std::string>& file) { installingFile.set(file); }));
    watches_.push_back(apps_->installed.observe([this](const std::optional<AppsTool::Installed>& done) {
        if (done) {
            uses_.shown.setNotice(done->failure.value_or("Installed " + done->file));
        }
    }));
}

std::optional<std::string> InstallModel::parseURL(std::string_view text) {
    return OpenURLText::parse(text);
}

void InstallModel::openURL(std::string text) {
    ShownDeviceModel& shown = uses_.shown;
    shown.setShowsURLEntry(false);
    std::string trimmed(text::trim(text));
    if (trimmed.empty()) {
        return;
    }
    auto url = parseURL(trimmed);
    if (!url) {
        shown.setNotice(std::string(OpenURLText::notAURL));
        return;
    }
    uses_.background.start([this, trimmed, url = *url](std::stop_token) { return openURLBody(trimmed, url); },
                           "open URL");
}

boost::asio::awaitable<void> InstallModel::openURLBody(std::string typed, std::string url) {
    ShownDeviceModel& shown = uses_.shown;
    try {
        auto open = [url](std::shared_ptr<DeviceController> controller) { return controller->openURL(url); };
        co_await uses_.gate.control(ControlFeature::openURL, std::move(open));
        shown.setNotice(OpenURLText::opened(typed));
    } catch (...) {
        shown.setNotice(errorText(std::current_exception()));
    }
}

std::optional<ManagedPlatform> InstallModel::managedPlatform() const {
    const ShownDeviceModel& shown = uses_.shown;
    auto id = shown.selectedID.get();
    if (!id || !shown.phase.get().is(ConnectionPhase::Kind::live) || !uses_.sessions.live().contains(*id)) {
        return std::nullopt;
    }
    auto row = uses_.inventory.target(*id);
    if (!row || !row->availability.isReady()) {
        return std::nullopt;
    }
    return SessionConnect::platformOf(*row);
}

bool InstallModel::install(const std::vector<std::filesystem::path>& dropped) {
    if (!uses_.panes.developerMode() || !uses_.shown.phase.get().is(ConnectionPhase::Kind::live)) {
        return false;
    }
    auto platform = managedPlatform();
    if (!platform) {
        return false;
    }
    auto accepted = installDetail::accepted(platform->kind());
    std::vector<std::filesystem::path> kept;
    for (auto& given : dropped) {
        auto file = installDetail::withoutTrailingSeparator(given);
        auto extension = file.extension().string();
        if (std::find(accepted.extensions.begin(), accepted.extensions.end(), extension) !=
            accepted.extensions.end()) {
            kept.push_back(file);
        }
    }
    if (kept.empty()) {
        uses_.shown.setNotice(std::string(accepted.refusal));
        return false;
    }
    uses_.background.start(
        [this, platform = *platform, kept](std::stop_token) { return installFiles(platform, kept); },
        "install dropped files");
    return true;
}

boost::asio::awaitable<void> InstallModel::installFiles(ManagedPlatform platform,
                                                        std::vector<std::filesystem::path> files) {
    std::shared_ptr<AppsTool> apps = apps_;
    for (auto& file : files) {
        std::string name = file.filename().string();
        installingFile.set(name);
        AppsTool::Work work = apps->install(file, platform);
        co_await apps->perform(name, platform, std::move(work));
        if (apps->loadedPlatform == platform) {
            co_await apps->reloadAfter(platform);
        }
        auto failure = apps->error.get();
        uses_.shown.setNotice(failure ? *failure : "Installed " + name);
    }
    installingFile.set(std::nullopt);
}

void InstallModel::chooseAppToInstall() {
    auto platform = managedPlatform();
    if (!uses_.panes.developerMode() || !platform) {
        return;
    }
    std::shared_ptr<AppsTool> apps = apps_;
    uses_.background.start(
        [apps, platform = *platform](std::stop_token) { return apps->chooseAndInstall(platform); },
        "choose an app to install");
}

} // namespace obrisk
