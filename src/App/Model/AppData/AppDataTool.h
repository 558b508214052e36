#pragma once

// One app's data on the shown device: the files of its container (browse, copy in, copy out), its
// preferences (filter, change) and its shortcuts (list, run), and a reset of its permissions. The
// tool keeps the lists, the folder shown, the chosen app and one result line; every device call
// goes through the app model's gate for app data, so a device that cannot do something says why.
//
//   tool.appID.set("com.example.demo");  tool.tab.set(AppDataTool::Tab::preferences);
//   co_await tool.reload(model.gate());          // only the newest reload fills the lists
//   co_await tool.download(entry, model.gate()); // "Saved report 2.txt" in the download folder
//
// Main executor only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlConditions.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class DeviceController;
class DeviceGate;
class FilePicker;

class AppDataTool {
public:
    enum class Tab { files, preferences, shortcuts };
    static constexpr std::string_view chooseMessage = "Choose a file to copy into this app.";

    static std::string_view rawValue(Tab tab);
    static std::optional<Tab> tabNamed(std::string_view raw);

    // `downloads` is where copies out go (default: the person's download folder).
    explicit AppDataTool(std::optional<std::filesystem::path> downloads = std::nullopt);

    Observable<std::vector<ControlApp>> apps; // the device's own apps, by display name
    Observable<std::vector<ControlFileEntry>> entries; // folders first, then by path
    Observable<std::vector<ControlPreference>> preferences; // by key
    Observable<std::vector<std::string>> shortcuts;
    Observable<std::string> path{"/"};
    Observable<std::optional<std::string>> message;
    Observable<bool> isLoading;
    Observable<Tab> tab{Tab::files};
    Observable<std::string> appID;
    Observable<std::string> search;
    // The open dialog of chooseAndUpload (none: nothing can be chosen).
    std::shared_ptr<FilePicker> picker;

    // The preferences whose key or value holds `search`, ignoring case.
    std::vector<ControlPreference> visiblePreferences() const;

    // Forgets the last device's lists and folder and lists the shown device's apps. It counts as a
    // newer reload, so a reload still waiting on the last device fills nothing.
    boost::asio::awaitable<void> start(DeviceGate& gate, std::stop_token stop = {});
    boost::asio::awaitable<void> reload(DeviceGate& gate);
    boost::asio::awaitable<void> goUp(DeviceGate& gate);
    boost::asio::awaitable<void> chooseAndUpload(DeviceGate& gate);
    boost::asio::awaitable<void> download(ControlFileEntry entry, DeviceGate& gate);
    boost::asio::awaitable<void> set(ControlPreference preference, std::string value, DeviceGate& gate);
    boost::asio::awaitable<void> run(std::string shortcut, DeviceGate& gate);
    boost::asio::awaitable<void> resetPermissions(DeviceGate& gate);

    // A name in `folder` for a copy of the device file, made safe as a file name ("../x" gives
    // "x", ".env" gives "-env", "" and "." give "file") and created empty at once, exclusively, so
    // two copies of the same name never share a file: "name 2.ext", "name 3.ext", ... Throws
    // std::system_error when the folder cannot take a new file.
    static std::filesystem::path claimFreeName(std::string_view devicePath,
                                               const std::filesystem::path& folder);
    // The parent folder by the usual path rule; "/" when nothing is left.
    static std::string parentPath(std::string_view path);
    // `folder` and `name` with one slash between them.
    static std::string joined(std::string_view folder, std::string_view name);

private:
    using Work = std::function<boost::asio::awaitable<void>(std::shared_ptr<DeviceController>)>;
    boost::asio::awaitable<void> report(std::string success, DeviceGate& gate, Work work);

    std::filesystem::path downloads_;
    std::uint64_t generation_ = 0;
};

} // namespace obrisk
