#pragma once

// The device's file system: "/" of the device is a folder of this machine. Paths of a command line
// are taken in the command's working folder; an app reaches only its own data folder of /data, the
// shell none of the apps'. A few files are not files of the folder but the device's own tables
// (/proc/net/unix), written by the part of the device that keeps them.

#include "AdbShellIO.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace obrisk::testbed {

class AdbFileSystem {
public:
    explicit AdbFileSystem(std::filesystem::path root) : root_(std::move(root)) { }

    const std::filesystem::path& root() const { return root_; }

    // A device path as a host path inside the root; nothing when it leaves the root or is not
    // for `user` to reach: an app's data folder is its own (/data/data/<package> names the same
    // folder as /data/user/0/<package>), and an app reaches nothing else under /data.
    std::optional<std::filesystem::path> hostPath(const std::string& devicePath,
                                                  const std::string& user = {}) const;
    // A path of a command line: relative ones are taken in the command's working folder.
    std::optional<std::filesystem::path> hostPath(const AdbShellIO& io, const std::string& path) const;
    // A path of a command line as an absolute, normalised device path.
    static std::string devicePath(const AdbShellIO& io, const std::string& path);
    static std::string appDataFolder(const std::string& package) { return "/data/user/0/" + package; }

    // The device file at `devicePath` is the text `table` gives when it is read.
    void provide(const std::string& devicePath, std::function<std::string()> table);
    // A readable file of the device as text; nothing when there is none.
    std::optional<std::string> text(const AdbShellIO& io, const std::string& path) const;

private:
    std::filesystem::path root_;
    std::map<std::string, std::function<std::string()>> tables_;
};

} // namespace obrisk::testbed
