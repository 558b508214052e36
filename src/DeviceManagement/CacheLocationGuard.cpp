#include "DeviceManagement/CacheLocationGuard.h"

#include "DeviceManagement/CacheFileSystem.h"
#include "DeviceManagement/DeviceManagementError.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <sys/stat.h>

namespace obrisk {

namespace fs = std::filesystem;
using CacheFileSystem::resolved;
using CacheFileSystem::within;

namespace {

fs::path standardized(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// mountinfo writes space, tab, newline and backslash in paths as octal escapes.
std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool octal = text[i] == '\\' && i + 3 < text.size();
        for (std::size_t j = 1; octal && j <= 3; ++j) {
            octal = text[i + j] >= '0' && text[i + j] <= '7';
        }
        if (octal) {
            out +=
                static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool refusedMountFolder(const fs::path& resolvedPath) {
    fs::path parent = resolvedPath.parent_path();
    for (std::string_view mounts : {"/media", "/mnt", "/run/media"}) {
        if (parent == mounts || (parent.parent_path() == mounts && mounts != "/mnt")) {
            return true;
        }
    }
    return false;
}

} // namespace

CacheLocationGuard::CacheLocationGuard(fs::path home, fs::path mountInfo)
    : home_(standardized(home)), resolvedHome_(resolved(home)), mountInfo_(std::move(mountInfo)) { }

bool CacheLocationGuard::isVolume(const fs::path& resolvedPath) const {
    struct stat own {
    }, parent{};
    if (::stat(resolvedPath.c_str(), &own) != 0) {
        throw std::system_error(errno, std::generic_category(), resolvedPath.string());
    }
    if (resolvedPath == "/") {
        return true;
    }
    if (::stat(resolvedPath.parent_path().c_str(), &parent) != 0) {
        throw std::system_error(errno, std::generic_category(), resolvedPath.parent_path().string());
    }
    if (own.st_dev != parent.st_dev) {
        return true;
    }
    // A bind mount of the same file system keeps the device number; mountinfo still names it.
    std::ifstream info(mountInfo_);
    if (!info) {
        throw std::system_error(ENOENT, std::generic_category(), mountInfo_.string());
    }
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parentID, numbers, source, mountPoint;
        if (fields >> id >> parentID >> numbers >> source >> mountPoint &&
            unescaped(mountPoint) == resolvedPath.native()) {
            return true;
        }
    }
    return false;
}

std::optional<CacheLocationGuard::Location> CacheLocationGuard::guardedLocation(std::string_view relative,
                                                                                bool allowsLink) const {
    fs::path path = standardized(home_ / relative);
    std::error_code error;
    if (!fs::exists(path, error)) {
        return std::nullopt;
    }
    fs::path resolvedPath = resolved(path);
    fs::path expected = standardized(resolvedHome_ / relative);
    bool linked = underLinkedGradle(resolvedPath, relative);
    auto refuse = [&] { return DeviceManagementError::unsafePath(path.string()); };
    if (!within(path, home_)) {
        throw refuse();
    }
    if (within(resolvedHome_, resolvedPath)) {
        throw refuse();
    }
    if (resolvedPath != expected && within(expected, resolvedPath)) {
        throw refuse();
    }
    if (refusedMountFolder(resolvedPath)) {
        throw refuse();
    }
    if (isVolume(resolvedPath)) {
        throw refuse();
    }
    if (!linked) {
        if (resolved(path.parent_path()) != expected.parent_path()) {
            throw refuse();
        }
        if (!allowsLink && resolvedPath != expected) {
            throw refuse();
        }
    }
    if (!linked && resolvedPath != expected && !linkTargetAllowed(resolvedPath, resolvedHome_, false)) {
        throw refuse();
    }
    return Location{path, resolvedPath};
}

bool CacheLocationGuard::underLinkedGradle(const fs::path& url, std::string_view relative) const {
    constexpr std::string_view prefix = ".gradle/";
    if (!relative.starts_with(prefix)) {
        return false;
    }
    std::string tail(relative.substr(prefix.size()));
    const std::string& text = url.native();
    if (!text.ends_with("/" + tail)) {
        return false;
    }
    fs::path gradle = resolved(home_ / ".gradle");
    return gradle.native() == text.substr(0, text.size() - tail.size() - 1);
}

bool CacheLocationGuard::linkTargetAllowed(const fs::path& target, const fs::path& other,
                                           bool sameVolumeAllowed) {
    struct stat targetStatus {
    }, otherStatus{};
    if (::stat(target.c_str(), &targetStatus) != 0 || ::stat(other.c_str(), &otherStatus) != 0) {
        return false;
    }
    struct stat git { };
    if (::lstat((target / ".git").c_str(), &git) == 0) {
        return false;
    }
    for (const fs::path& component : target) {
        if (component == ".git") {
            return false;
        }
    }
    return sameVolumeAllowed || targetStatus.st_dev != otherStatus.st_dev;
}

std::vector<fs::path> CacheLocationGuard::children(const fs::path& url) const {
    std::error_code error;
    if (!fs::exists(url, error)) {
        return {};
    }
    std::string relative =
        url.native().size() > home_.native().size() ? url.native().substr(home_.native().size() + 1) : "";
    fs::path expected = standardized(resolvedHome_ / relative);
    fs::path resolvedURL = resolved(url);
    if (resolvedURL != expected && !underLinkedGradle(resolvedURL, relative)) {
        throw DeviceManagementError::unsafePath(url.string());
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator listing(url), end; listing != end; ++listing) {
        entries.push_back(listing->path());
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return entries;
}

} // namespace obrisk
