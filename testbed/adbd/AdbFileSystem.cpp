/*
 * Turns the paths that commands name into files under one host folder. A command's path is made
 * absolute from io.cwd and normalised, then split into parts and judged against io.user, and only
 * then joined to root_. A refused path comes back as an empty optional. Reading looks in the
 * provided tables first, so a table hides a host file of the same path.
 */
#include "AdbFileSystem.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace obrisk::testbed {

namespace fs = std::filesystem;

std::optional<fs::path> AdbFileSystem::hostPath(const std::string& devicePath,
                                                const std::string& user) const {
    if (!devicePath.starts_with("/")) {
        return std::nullopt;
    }
    fs::path relative = fs::path(devicePath).lexically_normal().relative_path();
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        if (part == "..") {
            return std::nullopt;
        }
        // A trailing slash leaves an empty last part, which would otherwise be counted by the size
        // checks below.
        if (!part.empty()) {
            parts.push_back(part.string());
        }
    }
    // /data/data/<package> is the same folder as /data/user/0/<package>.
    if (parts.size() >= 2 && parts[0] == "data" && parts[1] == "data") {
        // Rewritten before the checks, so one rule covers both spellings: /data/data/p/x becomes
        // data, user, 0, p, x, with the package at parts[3].
        parts.erase(parts.begin() + 1);
        parts.insert(parts.begin() + 1, {"user", "0"});
    }
    bool underData = !parts.empty() && parts[0] == "data";
    bool appsData = underData && parts.size() >= 2 && parts[1] == "user";
    bool ownData = appsData && parts.size() >= 4 && parts[2] == "0" && parts[3] == user;
    // The shell reaches no app's data folder; an app reaches its own and nothing else under /data.
    if (user.empty() ? appsData && parts.size() >= 4 : underData && !ownData) {
        return std::nullopt;
    }
    fs::path host = root_;
    for (const auto& part : parts) {
        host /= part;
    }
    return host;
}

std::string AdbFileSystem::devicePath(const AdbShellIO& io, const std::string& path) {
    std::string absolute = path.starts_with("/") ? path : io.cwd + "/" + path;
    std::string normal = fs::path(absolute).lexically_normal().string();
    // With cwd /sdcard, "../tmp/" normalises to /tmp/ and ends as /tmp; the size test keeps "/"
    // itself.
    while (normal.size() > 1 && normal.ends_with("/")) {
        normal.pop_back();
    }
    return normal;
}

std::optional<fs::path> AdbFileSystem::hostPath(const AdbShellIO& io, const std::string& path) const {
    return hostPath(devicePath(io, path), io.user);
}

void AdbFileSystem::provide(const std::string& devicePath, std::function<std::string()> table) {
    tables_[devicePath] = std::move(table);
}

std::optional<std::string> AdbFileSystem::text(const AdbShellIO& io, const std::string& path) const {
    // Keys are compared with the normalised path, so provide() needs its path in that form.
    if (auto table = tables_.find(devicePath(io, path)); table != tables_.end()) {
        return table->second();
    }
    auto host = hostPath(io, path);
    std::error_code error;
    if (!host || !fs::is_regular_file(*host, error)) {
        return std::nullopt;
    }
    std::ifstream in(*host, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace obrisk::testbed
