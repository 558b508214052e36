// An app's data on a simulator: its files, its preferences and its Home Screen quick actions. File
// work happens in the simulator's folders on this machine, confined to the app's container; a
// preference is written inside the simulator so that its preference daemon sees it.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Controller/SimContainer.h"
#include "Devices/Simulator/Controller/SimEnvironment.h"
#include "Devices/Simulator/Controller/SimulatorController.h"
#include "Devices/Simulator/Input/SimKeyboard.h"
#include "Platform/PropertyList.h"
#include "Platform/Simulator/SimPlatform.h"
#include "Runtime/Offload.h"
#include "Runtime/Paths.h"

namespace obrisk {

namespace simappdata_detail {

constexpr std::size_t preferencesLimit = std::size_t{16} << 20;

const std::string* textIn(const SimValue::Dictionary& properties, std::string_view key) {
    for (const auto& [name, value] : properties) {
        if (name == key) {
            return value.asText();
        }
    }
    return nullptr;
}

// A file URL's path, percent escapes decoded; the text itself when it is no file URL.
std::string filePath(const std::string& text) {
    constexpr std::string_view scheme = "file://";
    if (!text.starts_with(scheme)) {
        return text;
    }
    std::string path;
    std::string_view rest = std::string_view(text).substr(scheme.size());
    if (std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        rest.remove_prefix(slash); // a host ("localhost") is dropped
    }
    for (std::size_t at = 0; at < rest.size(); ++at) {
        if (rest[at] == '%' && at + 2 < rest.size() &&
            std::isxdigit(static_cast<unsigned char>(rest[at + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[at + 2]))) {
            path += static_cast<char>(std::stoi(std::string(rest.substr(at + 1, 2)), nullptr, 16));
            at += 2;
        } else {
            path += rest[at];
        }
    }
    return path;
}

std::optional<UnitPoint> findCentre(const ControlNode& node, const std::string& label) {
    if (node.label && *node.label == label && node.frame.width > 0) {
        return UnitPoint{node.frame.x + node.frame.width / 2, node.frame.y + node.frame.height / 2};
    }
    for (const ControlNode& child : node.children) {
        if (auto found = findCentre(child, label)) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace simappdata_detail

std::optional<UnitPoint> SimControlRules::labelledCentre(const ControlNode& root, const std::string& label) {
    return simappdata_detail::findCentre(root, label);
}

boost::asio::awaitable<SimValue::Dictionary> SimulatorController::appProperties(std::string app) {
    SimDeviceCalls device = tools_.calls();
    std::function<SimValue::Dictionary()> read = [device, app] { return device.properties(app); };
    co_return co_await offload(read);
}

boost::asio::awaitable<std::filesystem::path> SimulatorController::fileRoot(std::optional<std::string> app) {
    if (app) {
        SimValue::Dictionary properties = co_await appProperties(*app);
        const std::string* container = simappdata_detail::textIn(properties, "DataContainer");
        if (!container) {
            throw ControlError::unsupported(*app + " has no data container.");
        }
        co_return std::filesystem::path(simappdata_detail::filePath(*container));
    }
    std::optional<std::string> path = device_ ? device_->dataPath() : std::nullopt;
    if (!path) {
        throw ControlError::unavailable("This simulator has no data folder.");
    }
    co_return std::filesystem::path(*path);
}

boost::asio::awaitable<std::vector<ControlFileEntry>>
SimulatorController::listFiles(std::optional<std::string> app, std::string path) {
    ControllerGate::Pass pass = gate_.enter("listFiles(app:path:)");
    std::filesystem::path root = co_await fileRoot(std::move(app));
    SimContainer::contained(path, root);
    std::function<std::vector<ControlFileEntry>()> list = [root, path] {
        return SimContainer(root).list(path);
    };
    co_return co_await offload(list);
}

boost::asio::awaitable<std::vector<ControlPreference>> SimulatorController::preferences(std::string app) {
    ControllerGate::Pass pass = gate_.enter("preferences(app:)");
    std::filesystem::path root = co_await fileRoot(app);
    std::function<std::vector<ControlPreference>()> read = [root, app]() -> std::vector<ControlPreference> {
        using simappdata_detail::preferencesLimit;
        if (app.find('/') != std::string::npos) {
            return {};
        }
        // Read inside the container only: the app may have replaced its file with a link.
        std::optional<std::string> bytes;
        try {
            bytes = SimContainer(root).read("Library/Preferences/" + app + ".plist", preferencesLimit);
        } catch (const std::exception&) {
            return {};
        }
        std::optional<PropertyList> list = bytes ? parsePropertyList(*bytes) : std::nullopt;
        if (!list || !list->isDictionary()) {
            return {};
        }
        return SimEnvironment::preferences(app, *list);
    };
    co_return co_await offload(read);
}

boost::asio::awaitable<void> SimulatorController::setPreference(ControlPreference preference,
                                                                std::string app) {
    ControllerGate::Pass pass = gate_.enter("setPreference(_:app:)");
    std::filesystem::path root = co_await fileRoot(app);
    // The app's own file, whatever domain the preference names; defaults adds the extension.
    std::string domain = SimContainer::contained("Library/Preferences/" + app, root).string();
    std::vector<std::string> write =
        SimEnvironment::defaultsWriteArguments(domain, preference.key, preference.type, preference.value);
    co_await tools_.guest(std::move(write));
}

boost::asio::awaitable<std::vector<std::string>> SimulatorController::shortcuts(std::string app) {
    ControllerGate::Pass pass = gate_.enter("shortcuts(app:)");
    SimValue::Dictionary properties = co_await appProperties(app);
    const std::string* bundle = simappdata_detail::textIn(properties, "Path");
    if (!bundle) {
        co_return std::vector<std::string>{};
    }
    std::filesystem::path info = std::filesystem::path(*bundle) / "Info.plist";
    std::function<std::vector<std::string>()> read = [info]() -> std::vector<std::string> {
        std::optional<std::string> bytes;
        try {
            bytes = readWholeFile(info);
        } catch (const std::exception&) {
            return {};
        }
        std::optional<PropertyList> list = bytes ? parsePropertyList(*bytes) : std::nullopt;
        const PropertyList* items =
            list && list->isDictionary() ? list->find("UIApplicationShortcutItems") : nullptr;
        std::vector<std::string> titles;
        if (!items || !items->isArray()) {
            return titles;
        }
        for (const PropertyList& item : items->items()) {
            const PropertyList* title =
                item.isDictionary() ? item.find("UIApplicationShortcutItemTitle") : nullptr;
            if (title && title->isString()) {
                titles.push_back(title->text());
            }
        }
        return titles;
    };
    co_return co_await offload(read);
}

boost::asio::awaitable<void> SimulatorController::runShortcut(std::string title, std::string app) {
    ControllerGate::Pass pass = gate_.enter("runShortcut(_:app:)");
    SimValue::Dictionary properties = co_await appProperties(app);
    const std::string* shown = simappdata_detail::textIn(properties, "CFBundleDisplayName");
    if (!shown) {
        shown = simappdata_detail::textIn(properties, "CFBundleName");
    }
    if (!shown) {
        throw ControlError::notFound(app + " has no name to find on the Home Screen.");
    }
    std::string name = *shown;
    co_await checkTakeover();
    hid_->press(SimKeyboard::consumerPage, 0x40);
    co_await pause(std::chrono::milliseconds(900));
    ControlNode home = co_await treeNow();
    std::optional<UnitPoint> icon = SimControlRules::labelledCentre(home, name);
    if (!icon) {
        throw ControlError::notFound(name + " isn't on the Home Screen page showing.");
    }
    ControlGesture hold = ControlGesture::longPress(*icon, 800);
    co_await run(std::move(hold));
    co_await pause(std::chrono::milliseconds(500));
    ControlNode menu = co_await treeNow();
    if (std::optional<UnitPoint> action = SimControlRules::labelledCentre(menu, title)) {
        ControlGesture tap = ControlGesture::tap(*action);
        co_await run(std::move(tap));
        co_return;
    }
    ControlGesture dismiss = ControlGesture::tap({0.5, 0.02});
    co_await run(std::move(dismiss));
    throw ControlError::notFound(name + " has no quick action called " + title + ".");
}

boost::asio::awaitable<void> SimulatorController::pushFile(std::filesystem::path local,
                                                           std::optional<std::string> app,
                                                           std::string devicePath) {
    ControllerGate::Pass pass = gate_.enter("pushFile(_:toApp:path:)");
    std::filesystem::path root = co_await fileRoot(std::move(app));
    SimContainer::contained(devicePath, root);
    std::function<bool()> copy = [root, local, devicePath] {
        SimContainer(root).push(local, devicePath);
        return true;
    };
    co_await offload(copy);
}

boost::asio::awaitable<void> SimulatorController::pullFile(std::optional<std::string> app,
                                                           std::string devicePath,
                                                           std::filesystem::path local) {
    ControllerGate::Pass pass = gate_.enter("pullFile(fromApp:path:to:)");
    std::filesystem::path root = co_await fileRoot(std::move(app));
    SimContainer::contained(devicePath, root);
    std::function<bool()> copy = [root, local, devicePath] {
        SimContainer(root).pull(devicePath, local);
        return true;
    };
    co_await offload(copy);
}

} // namespace obrisk
