// What the person types or drops on the shown device: addresses and deep links to open, app
// files to install.

#include "App/Model/DevicesModel.h"
#include "Runtime/Text.h"

#include "App/Model/DeviceWorkTools.h"
#include "App/Model/OpenURLText.h"
#include "App/Model/PaneStore.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Common/ErrorText.h"

#include <algorithm>

namespace obrisk {

namespace devicesModelInstallDetail {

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

} // namespace devicesModelInstallDetail

std::optional<std::string> DevicesModel::parseURL(std::string_view text) {
    return OpenURLText::parse(text);
}

void DevicesModel::openURL(std::string text) {
    showsURLEntry.set(false);
    std::string trimmed(text::trim(text));
    if (trimmed.empty()) {
        return;
    }
    auto url = parseURL(trimmed);
    if (!url) {
        setNotice(std::string(OpenURLText::notAURL));
        return;
    }
    startBackground([this, trimmed, url = *url](std::stop_token) { return openURLBody(trimmed, url); },
                    "open URL");
}

boost::asio::awaitable<void> DevicesModel::openURLBody(std::string typed, std::string url) {
    try {
        auto open = [url](std::shared_ptr<DeviceController> controller) { return controller->openURL(url); };
        co_await control(ControlFeature::openURL, std::move(open));
        setNotice(OpenURLText::opened(typed));
    } catch (...) {
        setNotice(errorText(std::current_exception()));
    }
}

std::optional<ManagedPlatform> DevicesModel::managedPlatform() const {
    auto id = selectedID.get();
    if (!id || !phase.get().is(ConnectionPhase::Kind::live) || !sessions_.contains(*id)) {
        return std::nullopt;
    }
    auto row = target(*id);
    if (!row || !row->availability.isReady()) {
        return std::nullopt;
    }
    return platformOf(*row);
}

bool DevicesModel::install(const std::vector<std::filesystem::path>& dropped) {
    if (!panes_->showsDeveloperTools.get() || !phase.get().is(ConnectionPhase::Kind::live)) {
        return false;
    }
    auto platform = managedPlatform();
    if (!platform) {
        return false;
    }
    auto accepted = devicesModelInstallDetail::accepted(platform->kind());
    std::vector<std::filesystem::path> kept;
    for (auto& given : dropped) {
        auto file = devicesModelInstallDetail::withoutTrailingSeparator(given);
        auto extension = file.extension().string();
        if (std::find(accepted.extensions.begin(), accepted.extensions.end(), extension) !=
            accepted.extensions.end()) {
            kept.push_back(file);
        }
    }
    if (kept.empty()) {
        setNotice(std::string(accepted.refusal));
        return false;
    }
    startBackground(
        [this, platform = *platform, kept](std::stop_token) { return installFiles(platform, kept); },
        "install dropped files");
    return true;
}

boost::asio::awaitable<void> DevicesModel::installFiles(ManagedPlatform platform,
                                                        std::vector<std::filesystem::path> files) {
    std::shared_ptr<AppsTool> apps = apps_;
    for (auto& file : files) {
        std::string name = file.filename().string();
        installingFile.set(name);
        AppsTool::Work work = apps->install(file, platform);
        co_await apps->perform(name, platform, std::move(work));
        if (apps->loadedPlatform == platform) {
            co_await apps->load(platform);
        }
        auto failure = apps->error.get();
        setNotice(failure ? *failure : "Installed " + name);
    }
    installingFile.set(std::nullopt);
}

void DevicesModel::chooseAppToInstall() {
    auto platform = managedPlatform();
    if (!panes_->showsDeveloperTools.get() || !platform) {
        return;
    }
    std::shared_ptr<AppsTool> apps = apps_;
    startBackground(
        [apps, platform = *platform](std::stop_token) { return apps->chooseAndInstall(platform); },
        "choose an app to install");
}

} // namespace obrisk
