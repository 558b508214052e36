#include "Runtime/Paths.h"

#include "Runtime/OwnedDescriptor.h"
#include "Runtime/UUID.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Reads `XDG_PICTURES_DIR="$HOME/Pictures"` style lines; only "$HOME/..." and absolute paths count.
std::optional<fs::path> userDirsEntry(const fs::path& file, std::string_view key, const fs::path& home) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        auto equals = line.find('=');
        if (equals == std::string::npos || std::string_view(line).substr(0, equals) != key) {
            continue;
        }
        std::string value = line.substr(equals + 1);
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
            return std::nullopt;
        }
        value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) {
            std::string rest = value.substr(5);
            if (rest.empty()) {
                return home;
            }
            if (rest[0] != '/') {
                return std::nullopt;
            }
            return home / rest.substr(1);
        }
        if (!value.empty() && value[0] == '/') {
            return fs::path(value);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

Paths::Paths(Environment environment) : environment_(std::move(environment)) { }

Paths::Environment Paths::processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

const Paths& Paths::process() {
    static const Paths paths(processEnvironment());
    return paths;
}

std::optional<std::string> Paths::variable(std::string_view name) const {
    if (!environment_) {
        return std::nullopt;
    }
    auto value = environment_(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

fs::path Paths::home() const {
    if (auto value = variable("HOME")) {
        return fs::path(*value);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return fs::path(found->pw_dir);
    }
    return fs::path("/");
}

fs::path Paths::xdg(std::string_view name, const fs::path& fallback) const {
    if (auto value = variable(name); value && fs::path(*value).is_absolute()) {
        return fs::path(*value);
    }
    return fallback;
}

fs::path Paths::dataHome() const {
    return xdg("XDG_DATA_HOME", home() / ".local" / "share");
}
fs::path Paths::configHome() const {
    return xdg("XDG_CONFIG_HOME", home() / ".config");
}
fs::path Paths::cacheHome() const {
    return xdg("XDG_CACHE_HOME", home() / ".cache");
}
fs::path Paths::stateHome() const {
    return xdg("XDG_STATE_HOME", home() / ".local" / "state");
}

std::optional<fs::path> Paths::runtimeDirectory() const {
    if (auto value = variable("XDG_RUNTIME_DIR"); value && fs::path(*value).is_absolute()) {
        return fs::path(*value);
    }
    return std::nullopt;
}

fs::path Paths::temporaryRoot() const {
    if (auto value = variable("TMPDIR"); value && fs::path(*value).is_absolute()) {
        return fs::path(*value);
    }
    return fs::path("/tmp");
}

fs::path Paths::applicationSupport() const {
    return dataHome() / "Obrisk";
}
fs::path Paths::crashReports() const {
    return applicationSupport() / "DiagnosticReports";
}
fs::path Paths::configFolder() const {
    return configHome() / "Obrisk";
}
fs::path Paths::settingsFile() const {
    return configFolder() / "settings.json";
}
fs::path Paths::caches() const {
    return cacheHome() / "Obrisk";
}

fs::path Paths::userFolder(UserFolder folder) const {
    struct Entry {
        std::string_view key;
        std::string_view fallback;
    };
    static constexpr Entry entries[] = {
        {"XDG_DESKTOP_DIR", "Desktop"},    {"XDG_DOCUMENTS_DIR", "Documents"},
        {"XDG_DOWNLOAD_DIR", "Downloads"}, {"XDG_PICTURES_DIR", "Pictures"},
        {"XDG_VIDEOS_DIR", "Videos"},
    };
    const Entry& entry = entries[static_cast<int>(folder)];
    fs::path homeFolder = home();
    if (auto value = variable(entry.key); value && fs::path(*value).is_absolute()) {
        return fs::path(*value);
    }
    if (auto found = userDirsEntry(configHome() / "user-dirs.dirs", entry.key, homeFolder)) {
        return *found;
    }
    return homeFolder / entry.fallback;
}

void ensureFolder(const fs::path& folder, mode_t mode) {
    if (folder.empty()) {
        return;
    }
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        return;
    }
    ensureFolder(folder.parent_path() == folder ? fs::path() : folder.parent_path(), mode);
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        throwErrno("create folder " + folder.string());
    }
    if (!fs::is_directory(folder, error)) {
        throw std::system_error(ENOTDIR, std::generic_category(), folder.string());
    }
}

PrivateFolder::PrivateFolder(std::string_view prefix, const fs::path& parent) {
    fs::path root = parent.empty() ? Paths::process().temporaryRoot() : parent;
    std::string pattern = (root / (std::string("obrisk-") + std::string(prefix) + ".XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder with mode 0700, whatever the umask.
    if (!::mkdtemp(buffer.data())) {
        throwErrno("create private folder in " + root.string());
    }
    path_ = fs::path(buffer.data());
}

PrivateFolder PrivateFolder::withUUID(std::string_view prefix, const fs::path& parent) {
    fs::path root = parent.empty() ? Paths::process().temporaryRoot() : parent;
    fs::path folder = root / (std::string(prefix) + UUID::random().upperText());
    // mkdir fails on anything already at the name, a link among them.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        throwErrno("create private folder " + folder.string());
    }
    return PrivateFolder(Made{}, std::move(folder));
}

PrivateFolder::~PrivateFolder() {
    remove();
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) { }

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

bool PrivateFolder::remove() noexcept {
    if (path_.empty()) {
        return true;
    }
    std::error_code error;
    // remove_all never follows symbolic links inside the folder.
    fs::remove_all(path_, error);
    if (error) {
        return false;
    }
    path_.clear();
    return true;
}

fs::path PrivateFolder::release() noexcept {
    return std::exchange(path_, {});
}

void writeFileAtomically(const fs::path& file, std::string_view bytes, mode_t mode) {
    fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    // The temporary name adds eight bytes to the file's; a name near the file-system limit keeps
    // only its first part there, so a long but valid name can still be replaced.
    std::string stem = file.filename().string().substr(0, 200);
    std::string pattern = (folder / ("." + stem + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Close-on-exec from the start: another thread may spawn a child at any moment.
    OwnedDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) {
        throwErrno("create temporary file beside " + file.string());
    }
    auto fail = [&](const std::string& what) {
        int error = errno;
        fd.reset();
        ::unlink(name.data());
        throw std::system_error(error, std::generic_category(), what + " " + file.string());
    };
    if (::fchmod(fd.get(), mode) != 0) {
        fail("set mode of");
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write");
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::fsync(fd.get()) != 0) {
        fail("flush");
    }
    if (!fd.close()) {
        int error = errno;
        ::unlink(name.data());
        throw std::system_error(error, std::generic_category(), "close " + file.string());
    }
    if (::rename(name.data(), file.c_str()) != 0) {
        int error = errno;
        ::unlink(name.data());
        throw std::system_error(error, std::generic_category(), "replace " + file.string());
    }
    if (OwnedDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folderFd) {
        ::fsync(folderFd.get());
    }
}

std::optional<std::string> readWholeFile(const fs::path& file) {
    OwnedDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throwErrno("open " + file.string());
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            int error = errno;
            throw std::system_error(error, std::generic_category(), "read " + file.string());
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

} // namespace obrisk
