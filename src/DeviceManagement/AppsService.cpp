#include "DeviceManagement/AppsService.h"

#include "DeviceManagement/AdbRoutedRunner.h"
#include "DeviceManagement/AppParsing.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <sys/stat.h>

// GCC 12 warns about Asio's coroutine frame allocator pairing here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace obrisk {

namespace fs = std::filesystem;
using boost::asio::awaitable;

namespace {

constexpr double normalTimeout = 60;
constexpr double installTimeout = 180;
constexpr std::int64_t appToolOutputCap = 4 * 1024 * 1024;
const char* const unzipTool = "/usr/bin/unzip";

struct Kind {
    bool directory = false;
    bool regularFile = false;
};

// The kind of the path itself (a symbolic link at the end is neither a directory nor a file);
// the file system's own error when it cannot answer.
Kind kindOf(const std::string& path) {
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "read properties of " + path);
    }
    return {S_ISDIR(info.st_mode), S_ISREG(info.st_mode)};
}

std::string extensionOf(const std::string& path) {
    FileURL url{std::nullopt, path};
    return url.pathExtension();
}

} // namespace

std::string fileURL(const fs::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// A phone on Wi-Fi or TCP is known to the bridge by its transport, not by the serial it is listed by.
AppsService::AppsService()
    : AppsService(AdbRoutedRunner::system(ToolPaths::forProcess().adb), ToolPaths::forProcess()) { }

AppsService::AppsService(std::shared_ptr<ProcessRunner> runner, ToolPaths tools, fs::path temporaryFolder)
    : runner_(std::move(runner)), tools_(std::move(tools)),
      temporaryFolder_(temporaryFolder.empty() ? Paths::process().temporaryRoot()
                                               : std::move(temporaryFolder)) { }

awaitable<ProcessOutput> AppsService::runTool(std::string executable, std::vector<std::string> arguments,
                                              double timeout, std::stop_token stop) {
    ProcessRequest request(std::move(executable), std::move(arguments), timeout, appToolOutputCap);
    ProcessOutput output = co_await runner_->run(std::move(request), {}, stop);
    co_return output;
}

awaitable<std::vector<InstalledApp>> AppsService::list(ManagedPlatform on, std::stop_token stop) {
    std::string device = checkedIdentifier(on.identifier());
    switch (on.kind()) {
    case ManagedPlatform::Kind::iOSSimulator: {
        std::vector<std::string> arguments1{"simctl", "listapps", device};
        auto output = co_await runTool(tools_.xcrun, std::move(arguments1), normalTimeout, stop);
        co_return AppParsing::simulator(output.standardOutput);
    }
    case ManagedPlatform::Kind::iPhone: {
        std::string listing = co_await deviceApps(device, stop);
        co_return AppParsing::iPhone(listing);
    }
    case ManagedPlatform::Kind::android: {
        std::vector<std::string> arguments2{"-s",   device,     "shell", "pm",
                                            "list", "packages", "-3",    "--show-versioncode"};
        auto user = co_await runTool(tools_.adb, std::move(arguments2), normalTimeout, stop);
        auto apps = AppParsing::android(user.standardOutput, false);
        std::vector<std::string> arguments3{"-s",   device,     "shell", "pm",
                                            "list", "packages", "-s",    "--show-versioncode"};
        auto system = co_await runTool(tools_.adb, std::move(arguments3), normalTimeout, stop);
        auto systemApps = AppParsing::android(system.standardOutput, true);
        std::set<std::string> ids;
        for (const auto& app : apps) {
            ids.insert(app.id);
        }
        for (const auto& app : systemApps) {
            ids.insert(app.id);
        }
        if (ids.size() < apps.size() + systemApps.size()) {
            throw DeviceManagementError::malformedOutput("Duplicate package identifiers");
        }
        apps.insert(apps.end(), systemApps.begin(), systemApps.end());
        std::sort(apps.begin(), apps.end(),
                  [](const InstalledApp& a, const InstalledApp& b) { return a.id < b.id; });
        co_return apps;
    }
    }
    co_return std::vector<InstalledApp>{};
}

awaitable<std::string> AppsService::deviceApps(std::string udid, std::stop_token stop) {
    std::vector<std::string> arguments4{
        "devicectl", "device", "info", "apps", "--device", udid, "--include-all-apps", "--json-output", "-"};
    auto output = co_await runTool(tools_.xcrun, std::move(arguments4), normalTimeout, stop);
    co_return std::move(output.standardOutput);
}

awaitable<void> AppsService::launch(std::string id, ManagedPlatform on, std::stop_token stop) {
    std::string app = checkedAppIdentifier(id);
    std::string device = checkedIdentifier(on.identifier());
    switch (on.kind()) {
    case ManagedPlatform::Kind::iOSSimulator: {
        std::vector<std::string> arguments5{"simctl", "launch", device, app};
        co_await runTool(tools_.xcrun, std::move(arguments5), normalTimeout, stop);
        break;
    }
    case ManagedPlatform::Kind::iPhone: {
        std::vector<std::string> arguments6{"devicectl", "device", "process", "launch",
                                            "--device",  device,   app};
        co_await runTool(tools_.xcrun, std::move(arguments6), normalTimeout, stop);
        break;
    }
    case ManagedPlatform::Kind::android: {
        std::vector<std::string> arguments7{"-s",    device,
                                            "shell", "monkey",
                                            "-p",    text::shellWord(app),
                                            "-c",    "android.intent.category.LAUNCHER",
                                            "1"};
        auto output = co_await runTool(tools_.adb, std::move(arguments7), normalTimeout, stop);
        // The exit status alone does not confirm a launch.
        if (!isValidUtf8(output.standardOutput) ||
            output.standardOutput.find("Events injected: 1") == std::string::npos) {
            throw DeviceManagementError::malformedOutput("Android app launch was not confirmed");
        }
        break;
    }
    }
}

awaitable<void> AppsService::terminate(std::string id, ManagedPlatform on, std::stop_token stop) {
    std::string app = checkedAppIdentifier(id);
    std::string device = checkedIdentifier(on.identifier());
    switch (on.kind()) {
    case ManagedPlatform::Kind::iOSSimulator: {
        std::vector<std::string> arguments8{"simctl", "terminate", device, app};
        co_await runTool(tools_.xcrun, std::move(arguments8), normalTimeout, stop);
        break;
    }
    case ManagedPlatform::Kind::android: {
        std::vector<std::string> arguments9{"-s", device, "shell", "am", "force-stop", text::shellWord(app)};
        co_await runTool(tools_.adb, std::move(arguments9), normalTimeout, stop);
        break;
    }
    case ManagedPlatform::Kind::iPhone: {
        std::string listing = co_await deviceApps(device, stop);
        auto apps = AppParsing::deviceApps(listing);
        auto found = std::find_if(apps.begin(), apps.end(),
                                  [&](const auto& entry) { return entry.bundleIdentifier == app; });
        if (found == apps.end()) {
            throw DeviceManagementError::invalidInput("App is not installed");
        }
        std::vector<std::string> arguments10{"devicectl", "device", "info",          "processes",
                                             "--device",  device,   "--json-output", "-"};
        auto processes = co_await runTool(tools_.xcrun, std::move(arguments10), normalTimeout, stop);
        std::vector<std::int32_t> running = AppParsing::processIDs(processes.standardOutput, found->url);
        for (std::int32_t pid : running) {
            std::vector<std::string> arguments11{"devicectl", "device", "process", "terminate",
                                                 "--device",  device,   "--pid",   std::to_string(pid)};
            co_await runTool(tools_.xcrun, std::move(arguments11), normalTimeout, stop);
        }
        break;
    }
    }
}

awaitable<void> AppsService::uninstall(std::string id, ManagedPlatform on, std::stop_token stop) {
    std::string app = checkedAppIdentifier(id);
    std::string device = checkedIdentifier(on.identifier());
    switch (on.kind()) {
    case ManagedPlatform::Kind::iOSSimulator: {
        std::vector<std::string> arguments12{"simctl", "uninstall", device, app};
        co_await runTool(tools_.xcrun, std::move(arguments12), normalTimeout, stop);
        break;
    }
    case ManagedPlatform::Kind::iPhone: {
        std::vector<std::string> arguments13{"devicectl", "device", "uninstall", "app",
                                             "--device",  device,   app};
        co_await runTool(tools_.xcrun, std::move(arguments13), normalTimeout, stop);
        break;
    }
    case ManagedPlatform::Kind::android: {
        std::vector<std::string> arguments14{"-s", device, "uninstall", app};
        co_await androidSuccess(std::move(arguments14), normalTimeout, stop);
        break;
    }
    }
}

awaitable<void> AppsService::clearData(std::string id, ManagedPlatform on, std::stop_token stop) {
    std::string app = checkedAppIdentifier(id);
    if (on.kind() != ManagedPlatform::Kind::android) {
        throw DeviceManagementError::unsupported("Clearing Apple app data is not supported");
    }
    std::string device = checkedIdentifier(on.identifier());
    std::vector<std::string> arguments15{"-s", device, "shell", "pm", "clear", text::shellWord(app)};
    co_await androidSuccess(std::move(arguments15), normalTimeout, stop);
}

awaitable<void> AppsService::install(std::string url, ManagedPlatform on, std::stop_token stop) {
    auto parsed = parseFileURL(url);
    if (!parsed || (parsed->host && !parsed->host->empty() && *parsed->host != "localhost")) {
        throw DeviceManagementError::invalidInput("Install artifact must be a file URL");
    }
    std::string path = parsed->standardizedPath();
    Kind kind = kindOf(path);
    std::string extension = extensionOf(path);
    bool appBundle = extension == "app" && kind.directory;
    switch (on.kind()) {
    case ManagedPlatform::Kind::iOSSimulator: {
        if (!appBundle) {
            throw DeviceManagementError::invalidInput("Simulator installation requires an .app directory");
        }
        std::string device = checkedIdentifier(on.identifier());
        std::vector<std::string> arguments16{"simctl", "install", device, path};
        co_await runTool(tools_.xcrun, std::move(arguments16), installTimeout, stop);
        break;
    }
    case ManagedPlatform::Kind::iPhone: {
        if (appBundle) {
            std::string device = checkedIdentifier(on.identifier());
            co_await installPhoneApp(path, device, stop);
        } else if (extension == "ipa" && kind.regularFile) {
            std::string device = checkedIdentifier(on.identifier());
            co_await installIPA(path, device, stop);
        } else {
            throw DeviceManagementError::invalidInput(
                "iPhone installation requires an .app directory or .ipa file");
        }
        break;
    }
    case ManagedPlatform::Kind::android: {
        if (extension != "apk" || !kind.regularFile) {
            throw DeviceManagementError::invalidInput("Android installation requires an .apk file");
        }
        std::string device = checkedIdentifier(on.identifier());
        std::vector<std::string> arguments17{"-s", device, "install", "-r", path};
        co_await androidSuccess(std::move(arguments17), installTimeout, stop);
        break;
    }
    }
}

awaitable<void> AppsService::installPhoneApp(std::string bundlePath, std::string udid, std::stop_token stop) {
    std::vector<std::string> arguments18{"devicectl", "device", "install", "app",
                                         "--device",  udid,     bundlePath};
    co_await runTool(tools_.xcrun, std::move(arguments18), installTimeout, stop);
}

awaitable<void> AppsService::installIPA(std::string archivePath, std::string udid, std::stop_token stop) {
    // A fresh private folder (0700) that nobody else can have prepared; it goes away with
    // everything in it on every way out.
    PrivateFolder work = PrivateFolder::withUUID("obrisk-ipa-", temporaryFolder_);
    fs::path archive = work.path() / "archive.ipa";
    fs::copy_file(archivePath, archive);
    std::vector<std::string> arguments19{"-Z", "-1", archive.string()};
    auto names = co_await runTool(unzipTool, std::move(arguments19), normalTimeout, stop);
    std::vector<std::string> arguments20{"-Z", "-l", archive.string()};
    auto details = co_await runTool(unzipTool, std::move(arguments20), normalTimeout, stop);
    AppParsing::validateIPAEntries(names.standardOutput, details.standardOutput);
    fs::path contents = work.path() / "contents";
    std::vector<std::string> arguments21{"-q", "-n", archive.string(), "-d", contents.string()};
    co_await runTool(unzipTool, std::move(arguments21), installTimeout, stop);
    std::vector<fs::path> bundles;
    for (const auto& entry : fs::directory_iterator(contents / "Payload")) {
        if (entry.path().extension() == ".app" && fs::is_directory(entry.symlink_status())) {
            bundles.push_back(entry.path());
        }
    }
    if (bundles.size() != 1) {
        throw DeviceManagementError::invalidInput("IPA requires exactly one Payload app");
    }
    co_await installPhoneApp(bundles.front().string(), udid, stop);
}

awaitable<void> AppsService::androidSuccess(std::vector<std::string> arguments, double timeout,
                                            std::stop_token stop) {
    auto output = co_await runTool(tools_.adb, std::move(arguments), timeout, stop);
    std::string_view last;
    if (isValidUtf8(output.standardOutput)) {
        auto lines = nonEmptyLines(output.standardOutput);
        if (!lines.empty()) {
            last = text::trimUnicode(lines.back(), text::UnicodeSpace::horizontal);
        }
    }
    if (last != "Success") {
        throw DeviceManagementError::malformedOutput("Android app operation did not report Success");
    }
}

} // namespace obrisk
