// The network demo app on the testbed Android device: a real process of this machine (testbed-netdemo)
// while the app runs, tapped through its screen's button, reaching the device's port 8989 the way an
// app on the device does (through the device's reverse of that port, which the framework socket
// names); and its package file, placed where "pm path" says, which "unzip -l" lists.

#include "AdbDeviceImpl.h"
#include "netdemo/NetDemoProcess.h"

#include <zip.h>

#include <algorithm>
#include <ctime>

namespace obrisk::testbed {

namespace fs = std::filesystem;

bool adbSafeWord(std::string_view text, std::string_view extra) {
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || extra.find(c) != std::string_view::npos;
    });
}

std::string AdbDevice::State::packagePath(const std::string& package) {
    if (package == NetDemoProcess::bundleID) {
        return std::string(netDemoPackagePath);
    }
    return "/data/app/" + package + "/base.apk";
}

void AdbDevice::State::placeNetDemoPackage() {
    const auto built = NetDemoProcess::packageFile();
    const auto placed = hostPath(std::string(netDemoPackagePath));
    std::error_code error;
    if (!placed || !fs::exists(built, error)) {
        return;
    }
    fs::create_directories(placed->parent_path(), error);
    fs::copy_file(built, *placed, fs::copy_options::overwrite_existing, error);
}

void AdbDevice::State::startNetDemo() {
    std::vector<std::string> arguments{
        "--platform", "android",     "--simulator", options.avdName.empty() ? "0" : "1",
        "--model",    options.model, "--framework", frameworkSocketPath().string()};
    auto started = NetDemoProcess::start(arguments, {});
    std::optional<NetDemoProcess> ending;
    {
        std::lock_guard lock(mutex);
        ending = std::exchange(netDemo, std::move(started));
    }
}

void AdbDevice::State::stopNetDemo() {
    std::optional<NetDemoProcess> ending;
    std::lock_guard lock(mutex);
    ending = std::exchange(netDemo, std::nullopt);
}

void AdbDevice::State::appAction(const std::string& bundleID, const std::string& action) {
    std::lock_guard lock(mutex);
    if (bundleID == NetDemoProcess::bundleID && action == "send" && netDemo) {
        netDemo->tap();
    }
}

std::optional<int> AdbDevice::State::reversedPort(int devicePort) {
    std::lock_guard lock(mutex);
    const auto found = reverses.find("tcp:" + std::to_string(devicePort));
    return found == reverses.end() ? std::nullopt : std::optional<int>(found->second->port);
}

// "unzip -l <path>": the package file's entries as Info-ZIP lists them. A path with a character
// outside letters, digits and "._/-=+~" is refused before anything is opened, as one that is not there.
int AdbDevice::State::listZip(const std::vector<std::string>& args, AdbShellIO& io) {
    if (args.size() != 3 || args[1] != "-l") {
        io.err("usage: unzip -l FILE\n");
        return 10;
    }
    const std::string& path = args[2];
    auto missing = [&] {
        io.err("unzip:  cannot find or open " + path + ", " + path + ".zip or " + path + ".ZIP.\n");
        return 9;
    };
    if (path.empty() || !adbSafeWord(path, "/-=+~")) {
        return missing();
    }
    const auto host = hostPath(io, path);
    std::error_code error;
    if (!host || !fs::is_regular_file(*host, error)) {
        return missing();
    }
    int failure = 0;
    zip_t* archive = zip_open(host->c_str(), ZIP_RDONLY, &failure);
    if (!archive) {
        io.err("  End-of-central-directory signature not found.\nunzip:  cannot find zipfile directory in " +
               path + ".\n");
        return 9;
    }
    std::string out =
        "Archive:  " + path + "\n  Length      Date    Time    Name\n---------  ---------- -----   ----\n";
    std::uint64_t total = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t entry;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &entry) != 0) {
            continue;
        }
        std::tm when{};
        const std::time_t stamp = entry.mtime;
        localtime_r(&stamp, &when);
        char line[96];
        std::snprintf(line, sizeof line, "%9llu  %04d-%02d-%02d %02d:%02d   ",
                      static_cast<unsigned long long>(entry.size), when.tm_year + 1900, when.tm_mon + 1,
                      when.tm_mday, when.tm_hour, when.tm_min);
        out += line + std::string(entry.name) + "\n";
        total += entry.size;
    }
    zip_close(archive);
    char summary[96];
    std::snprintf(summary, sizeof summary, "%9llu                     %lld file%s\n",
                  static_cast<unsigned long long>(total), static_cast<long long>(count),
                  count == 1 ? "" : "s");
    io.out(out + "---------                     -------\n" + summary);
    return 0;
}

} // namespace obrisk::testbed
