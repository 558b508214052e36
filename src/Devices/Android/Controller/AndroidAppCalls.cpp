#include "Devices/Android/Controller/AndroidAppCalls.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Link/AndroidDeviceText.h"
#include "Devices/Android/Link/AndroidHelper.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Common/LocalLanding.h"
#include "Devices/Common/LocalPaths.h"
#include "Devices/Stream/ControllerWork.h"
#include "EmulatorGRPC/HelperFrames.h"
#include "EmulatorGRPC/TextScan.h"
#include "Runtime/Cancellation.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace androidappcalls_detail {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> permissionWords{{
    {"camera", "android.permission.CAMERA"},
    {"microphone", "android.permission.RECORD_AUDIO"},
    {"location", "android.permission.ACCESS_FINE_LOCATION"},
    {"contacts", "android.permission.READ_CONTACTS"},
    {"calendar", "android.permission.READ_CALENDAR"},
    {"photos", "android.permission.READ_MEDIA_IMAGES"},
    {"notifications", "android.permission.POST_NOTIFICATIONS"},
}};

constexpr std::array<std::string_view, 2> acceptedWarnings{
    "Warning: Activity not started, intent has been delivered to currently running top-most instance.",
    "Warning: Activity not started, its current task has been brought to the front",
};

bool pathEntryExists(const std::filesystem::path& path) {
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

void requireAbsolute(std::string_view devicePath) {
    if (!devicePath.starts_with('/')) {
        throw ControlError::failed("A device path has to be absolute.");
    }
}

std::string externalPath(std::string_view app, std::string_view devicePath) {
    return "/sdcard/Android/data/" + std::string(app) + "/files/" + std::string(devicePath);
}

// Writes `bytes` to the new file `made`, which a landing then puts at `local`.
void writeNew(const std::filesystem::path& made, const std::filesystem::path& local,
              const std::vector<std::uint8_t>& bytes) {
    OwnedDescriptor fd(::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        throw ControlError::failed("Couldn't write " + local.string() + ": " + std::strerror(errno));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw ControlError::failed("Couldn't write " + local.string() + ": " + std::strerror(errno));
        }
        written += static_cast<std::size_t>(n);
    }
}

// Whether what is to be pushed is a folder (else a regular file); a link given for it is followed.
bool requireLocalItem(const std::filesystem::path& local) {
    struct stat facts { };
    if (::stat(local.c_str(), &facts) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            throw ControlError::notFound(local.string() + " doesn't exist.");
        }
        throw ControlError::failed("Couldn't read " + local.string() + ": " + std::strerror(errno));
    }
    if (!S_ISREG(facts.st_mode) && !S_ISDIR(facts.st_mode)) {
        throw ControlError::failed(local.string() +
                                   " is neither a file nor a folder, so it can't be pushed.");
    }
    return S_ISDIR(facts.st_mode);
}

// What a local folder holds, as paths relative to it with whether each is a folder, in name order:
// folders and regular files (also through a link); a link to a folder is not entered, and
// anything else has no contents to copy.
std::vector<std::pair<std::string, bool>> folderContents(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, bool>> items;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(folder, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code ignored;
        const bool link = walk->is_symlink(ignored);
        const bool isFolder = !link && walk->is_directory(ignored);
        if (isFolder || walk->is_regular_file(ignored)) {
            items.emplace_back(walk->path().lexically_relative(folder).string(), isFolder);
        }
    }
    if (error) {
        throw ControlError::failed("Couldn't read " + folder.string() + ": " + error.message());
    }
    std::sort(items.begin(), items.end());
    return items;
}

// `devicePath`/`relative`, or `relative` alone for the app's own data folder.
std::string below(std::string devicePath, const std::string& relative) {
    while (!devicePath.empty() && devicePath.back() == '/') {
        devicePath.pop_back();
    }
    return devicePath.empty() ? relative : devicePath + "/" + relative;
}

// One file into an app's private storage: pushed to a staging file the shell can read, written by
// the app from the shell's standard input, and the staging file removed whatever happens.
boost::asio::awaitable<void> pushPrivately(const AndroidShell& shell, std::filesystem::path local,
                                           std::string app, std::string devicePath, std::stop_token stop) {
    std::string staging = AndroidAppCalls::stagingFile();
    std::exception_ptr failure;
    try {
        co_await shell.adb(androiddevicetext::words("push", local.string(), staging),
                           AndroidAppCalls::transferLimit, stop);
        co_await shell.run("cat " + staging + " | run-as " + app + " sh -c " +
                               AndroidShell::quote(AndroidAppCalls::writeScript(devicePath)) +
                               "; status=$?; rm -f " + staging + "; exit $status",
                           AndroidAppCalls::shellLimit, stop);
    } catch (const ControlError&) {
        failure = std::current_exception();
    } catch (const Cancelled&) {
        failure = std::current_exception();
    }
    if (failure) {
        // Not the caller's to cut short: the staging file must not stay on the device.
        try {
            co_await shell.run("rm -f " + staging, AndroidAppCalls::shellLimit);
        } catch (...) { }
        std::rethrow_exception(failure);
    }
}

} // namespace androidappcalls_detail

void AndroidAppCalls::checkStart(std::string_view output, std::string_view what) {
    for (std::string_view line : textscan::splitLines(output)) {
        if (line.starts_with("Error")) {
            throw ControlError::notFound("Couldn't start " + std::string(what) + ": " + std::string(line));
        }
    }
}

void AndroidAppCalls::checkLaunch(std::string_view output, std::string_view what) {
    namespace detail = androidappcalls_detail;
    std::vector<std::string_view> kept;
    for (std::string_view line : textscan::splitLines(output)) {
        std::string_view trimmed = text::trim(line, text::blanks);
        if (!trimmed.empty()) {
            kept.push_back(trimmed);
        }
    }
    std::string joined;
    for (std::string_view line : kept) {
        joined += std::string(line) + "\n";
    }
    checkStart(joined, what);
    std::vector<std::string_view> statuses;
    std::size_t completes = 0;
    for (std::string_view line : kept) {
        if (line.starts_with("Warning:") &&
            std::find(detail::acceptedWarnings.begin(), detail::acceptedWarnings.end(), line) ==
                detail::acceptedWarnings.end()) {
            throw ControlError::failed("Couldn't start " + std::string(what) + ": " + std::string(line));
        }
        if (line.starts_with("Status:")) {
            statuses.push_back(text::trim(line.substr(7), text::blanks));
        }
        completes += line == "Complete" ? 1 : 0;
    }
    if (statuses.size() != 1) {
        throw ControlError::failed("Android did not report one launch result for " + std::string(what) + ".");
    }
    if (statuses.front() == "timeout") {
        throw ControlError::timedOut("Android did not finish displaying " + std::string(what) + ".");
    }
    if (statuses.front() != "ok" || kept.back() != "Complete" || completes != 1) {
        throw ControlError::failed("Android did not confirm the initial display of " + std::string(what) +
                                   ".");
    }
}

std::string AndroidAppCalls::permissionName(std::string_view permission) {
    std::string lowered(permission);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (auto& [word, name] : androidappcalls_detail::permissionWords) {
        if (word == lowered) {
            return std::string(name);
        }
    }
    return std::string(permission);
}

std::string AndroidAppCalls::stagingFile() {
    return std::string(stagingPrefix) + androiddevicetext::shortTag();
}

std::string AndroidAppCalls::writeScript(std::string_view devicePath) {
    std::string quoted = AndroidShell::quote(devicePath);
    return "mkdir -p \"$(dirname " + quoted + ")\" && cat > " + quoted;
}

boost::asio::awaitable<std::vector<ControlApp>> AndroidAppCalls::listApps(std::stop_token stop) {
    co_return co_await work.track([&]() -> boost::asio::awaitable<std::vector<ControlApp>> {
        WireBytes body = co_await helper.call(AndroidHelper::Op::appListRead, {}, appListLimit, stop);
        auto parsed = HelperFrames::apps(body);
        if (!parsed) {
            throw ControlError::failed("The device helper sent an unreadable app list.");
        }
        std::vector<ControlApp> apps;
        for (HelperFrames::App& app : *parsed) {
            apps.push_back({std::move(app.id), std::move(app.name), std::move(app.version), app.isSystem});
        }
        co_return apps;
    });
}

boost::asio::awaitable<void> AndroidAppCalls::install(std::filesystem::path package, std::stop_token stop) {
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        // As a file's address reads it: a slash a shell left at the end is no part of the name.
        package = withoutTrailingSlashes(package);
        std::string extension = package.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (extension != ".apk") {
            throw ControlError::unsupported("Android installs .apk files.");
        }
        if (!androidappcalls_detail::pathEntryExists(package)) {
            throw ControlError::notFound(package.string() + " doesn't exist.");
        }
        std::string output = co_await shell.adb(
            androiddevicetext::words("install", "-r", "-t", package.string()), installLimit, stop);
        if (output.find("Success") == std::string::npos) {
            throw ControlError::failed(std::string(text::trim(output)));
        }
    });
}

boost::asio::awaitable<void> AndroidAppCalls::uninstall(std::string app, std::stop_token stop) {
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        AndroidShell::checkPackage(app);
        std::string output =
            co_await shell.adb(androiddevicetext::words("uninstall", app), uninstallLimit, stop);
        if (output.find("Success") == std::string::npos) {
            throw ControlError::failed(std::string(text::trim(output)));
        }
    });
}

boost::asio::awaitable<void> AndroidAppCalls::launch(std::string app, std::vector<std::string> arguments,
                                                     std::stop_token stop) {
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        AndroidShell::checkPackage(app);
        std::string resolved = co_await shell.run(
            "cmd package resolve-activity --brief -c android.intent.category.LAUNCHER " + app, shellLimit,
            stop);
        auto lines = textscan::splitLines(resolved);
        if (lines.empty() || lines.back().find('/') == std::string_view::npos) {
            throw ControlError::notFound(app + " has nothing to launch on this device.");
        }
        std::string command = "am start -W -n " + AndroidShell::quote(lines.back()) + " ";
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            command += (i ? " " : "") + AndroidShell::quote(arguments[i]);
        }
        std::string output = co_await shell.run(command, shellLimit, stop);
        checkLaunch(output, app);
    });
}

boost::asio::awaitable<void> AndroidAppCalls::terminate(std::string app, std::stop_token stop) {
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        AndroidShell::checkPackage(app);
        co_await shell.run("am force-stop " + app, shellLimit, stop);
    });
}

boost::asio::awaitable<void> AndroidAppCalls::openURL(std::string url, std::stop_token stop) {
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        std::string output = co_await shell.run(
            "am start -a android.intent.action.VIEW -d " + AndroidShell::quote(url), shellLimit, stop);
        checkStart(output, url);
    });
}

boost::asio::awaitable<bool> AndroidAppCalls::canEnter(std::string app, std::stop_token stop) {
    try {
        co_await shell.run("run-as " + app + " true", probeLimit, stop);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        co_return false;
    }
    co_return true;
}

boost::asio::awaitable<void> AndroidAppCalls::setPermission(std::string permission, std::string app,
                                                            bool granted, std::stop_token stop) {
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        AndroidShell::checkPackage(app);
        std::string name = permissionName(permission);
        bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '_';
        });
        if (!plain) {
            throw ControlError::notFound(permission + " isn't a permission name.");
        }
        std::string line = "pm " + std::string(granted ? "grant" : "revoke") + " " + app + " " + name;
        co_await shell.run(line, shellLimit, stop);
    });
}

boost::asio::awaitable<void> AndroidAppCalls::pushFile(std::filesystem::path local,
                                                       std::optional<std::string> app, std::string devicePath,
                                                       std::stop_token stop) {
    namespace detail = androidappcalls_detail;
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        const bool folder = detail::requireLocalItem(local);
        if (!app) {
            detail::requireAbsolute(devicePath);
            co_await shell.adb(androiddevicetext::words("push", local.string(), devicePath), transferLimit,
                               stop);
            co_return;
        }
        AndroidShell::checkPackage(*app);
        bool enterable = co_await canEnter(*app, stop);
        if (!enterable) {
            co_await shell.adb(
                androiddevicetext::words("push", local.string(), detail::externalPath(*app, devicePath)),
                transferLimit, stop);
            co_return;
        }
        if (!folder) {
            co_await detail::pushPrivately(shell, local, *app, devicePath, stop);
            co_return;
        }
        // A folder goes in as the app makes it: its folders first (an empty one too), then each
        // file through a staging file of its own.
        std::vector<std::pair<std::string, bool>> contents = detail::folderContents(local);
        co_await shell.run("run-as " + *app + " mkdir -p " + AndroidShell::quote(devicePath), shellLimit,
                           stop);
        for (const auto& [relative, isFolder] : contents) {
            if (isFolder) {
                co_await shell.run("run-as " + *app + " mkdir -p " +
                                       AndroidShell::quote(detail::below(devicePath, relative)),
                                   shellLimit, stop);
            }
        }
        for (const auto& [relative, isFolder] : contents) {
            if (!isFolder) {
                co_await detail::pushPrivately(shell, local / relative, *app,
                                               detail::below(devicePath, relative), stop);
            }
        }
    });
}

boost::asio::awaitable<void> AndroidAppCalls::pullFile(std::optional<std::string> app, std::string devicePath,
                                                       std::filesystem::path local, std::stop_token stop) {
    namespace detail = androidappcalls_detail;
    co_await work.track([&]() -> boost::asio::awaitable<void> {
        if (!app) {
            detail::requireAbsolute(devicePath);
        } else {
            AndroidShell::checkPackage(*app);
        }
        LocalLanding::refuseFolder(local);
        bool enterable = app && co_await canEnter(*app, stop);
        if (enterable) {
            std::string quoted = AndroidShell::quote(devicePath);
            co_await shell.run("run-as " + *app + " test -f " + quoted, shellLimit, stop);
            std::string text = co_await shell.run("run-as " + *app + " base64 " + quoted, readLimit, stop);
            auto bytes = text::fromBase64(text, text::Base64Input::lenient);
            if (!bytes) {
                throw ControlError::failed("The device sent an unreadable file.");
            }
            LocalLanding landing(local);
            detail::writeNew(landing.item(), local, *bytes);
            landing.place();
            co_return;
        }
        std::string source = app ? detail::externalPath(*app, devicePath) : devicePath;
        LocalLanding landing(local);
        co_await shell.adb(androiddevicetext::words("pull", source, landing.item().string()), transferLimit,
                           stop);
        if (!detail::pathEntryExists(landing.item())) {
            throw ControlError::failed("The device sent nothing for " + local.string() + ".");
        }
        landing.place();
    });
}

} // namespace obrisk
