#include "DeviceManagement/ToolPaths.h"

#include "Runtime/Environment.h"

#include "Runtime/Paths.h"
#include "Runtime/Settings.h"

#include <algorithm>
#include <cctype>

#include <unistd.h>

namespace obrisk {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> overrideFor(const ToolPaths::Environment& environment, const Settings* settings,
                                    std::string_view settingKey, std::string_view variable) {
    if (settings) {
        if (auto value = settings->string(settingKey); value && fs::path(*value).is_absolute()) {
            return fs::path(*value);
        }
    }
    if (auto found = environment.find(variable);
        found != environment.end() && fs::path(found->second).is_absolute()) {
        return fs::path(found->second);
    }
    return std::nullopt;
}

std::optional<fs::path> absoluteVariable(const ToolPaths::Environment& environment, std::string_view name) {
    auto found = environment.find(name);
    if (found == environment.end() || found->second.empty() || found->second.front() != '/') {
        return std::nullopt;
    }
    return fs::path(found->second);
}

// Compares digit runs by value and everything else by character.
int compareVersionNames(std::string_view left, std::string_view right) {
    std::size_t i = 0, j = 0;
    while (i < left.size() && j < right.size()) {
        bool leftDigit = std::isdigit(static_cast<unsigned char>(left[i]));
        bool rightDigit = std::isdigit(static_cast<unsigned char>(right[j]));
        if (leftDigit && rightDigit) {
            std::size_t a = i, b = j;
            while (a < left.size() && left[a] == '0') {
                ++a;
            }
            while (b < right.size() && right[b] == '0') {
                ++b;
            }
            std::size_t endA = a, endB = b;
            while (endA < left.size() && std::isdigit(static_cast<unsigned char>(left[endA]))) {
                ++endA;
            }
            while (endB < right.size() && std::isdigit(static_cast<unsigned char>(right[endB]))) {
                ++endB;
            }
            if (endA - a != endB - b) {
                return endA - a < endB - b ? -1 : 1;
            }
            if (int order = left.substr(a, endA - a).compare(right.substr(b, endB - b)); order != 0) {
                return order;
            }
            i = endA;
            j = endB;
        } else {
            if (left[i] != right[j]) {
                return static_cast<unsigned char>(left[i]) < static_cast<unsigned char>(right[j]) ? -1 : 1;
            }
            ++i;
            ++j;
        }
    }
    if (i == left.size() && j == right.size()) {
        return 0;
    }
    return i == left.size() ? -1 : 1;
}

bool isExecutableFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

bool newerVersionName(std::string_view left, std::string_view right) {
    return compareVersionNames(left, right) > 0;
}

ToolPaths::ToolPaths(const Environment& environment, const fs::path& home, const Settings* settings) {
    if (auto sdk = absoluteVariable(environment, "ANDROID_HOME")) {
        sdk_ = *sdk;
    } else if (auto root = absoluteVariable(environment, "ANDROID_SDK_ROOT")) {
        sdk_ = *root;
    } else if (std::error_code error; fs::is_directory(home / "Android" / "Sdk", error)) {
        sdk_ = home / "Android" / "Sdk";
    } else {
        sdk_ = "/usr/lib/android-sdk";
    }
    buildTools_ = sdk_ / "build-tools";
    xcrun = overrideFor(environment, settings, "xcrunPath", "OBRISK_XCRUN").value_or("/usr/bin/xcrun");
    developerDir = overrideFor(environment, settings, "developerDir", "OBRISK_DEVELOPER_DIR")
                       .value_or("/Applications/Xcode.app/Contents/Developer");
    adb =
        overrideFor(environment, settings, "adbPath", "OBRISK_ADB").value_or(sdk_ / "platform-tools" / "adb");
    devicectl = overrideFor(environment, settings, "devicectlPath", "OBRISK_DEVICECTL")
                    .value_or(std::filesystem::path(standardDevicectl));
    aapt2Override_ = overrideFor(environment, settings, "aapt2Path", "OBRISK_AAPT2");
}

ToolPaths::Environment ToolPaths::processEnvironment() {
    auto own = obrisk::processEnvironment();
    return Environment(own.begin(), own.end());
}

ToolPaths ToolPaths::forProcess(const Settings* settings) {
    return ToolPaths(processEnvironment(), Paths::process().home(), settings);
}

std::optional<fs::path> ToolPaths::aapt2() const {
    if (aapt2Override_) {
        return aapt2Override_;
    }
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(buildTools_, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return newerVersionName(a, b); });
    for (const auto& name : names) {
        fs::path candidate = buildTools_ / name / "aapt2";
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> installationOnPath(const ToolPaths::Environment& environment, std::string_view tool,
                                           const std::function<bool(const fs::path&)>& usable) {
    auto path = environment.find("PATH");
    if (path == environment.end()) {
        return std::nullopt;
    }
    std::string_view rest = path->second;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty() || folder.front() != '/') {
            continue;
        }
        std::error_code error;
        const fs::path found = fs::canonical(fs::path(folder) / tool, error);
        if (!error && usable(found) && found.parent_path().filename() == "bin") {
            return found.parent_path().parent_path();
        }
    }
    return std::nullopt;
}

} // namespace obrisk
