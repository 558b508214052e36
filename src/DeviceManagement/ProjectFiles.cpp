#include "DeviceManagement/ProjectFiles.h"

#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/OwnedDescriptor.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

std::optional<std::string> readProjectFile(const std::filesystem::path& file, std::size_t cap) {
    // Non-blocking open: a FIFO planted in a project never holds the reader.
    int raw = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (raw < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw std::system_error(errno, std::generic_category(), file.string());
    }
    OwnedDescriptor descriptor(raw);
    struct stat status { };
    if (::fstat(descriptor.get(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), file.string());
    }
    if (S_ISDIR(status.st_mode)) {
        throw std::system_error(EISDIR, std::generic_category(), file.string());
    }
    if (!S_ISREG(status.st_mode)) {
        throw std::system_error(EINVAL, std::generic_category(), file.string());
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t count = ::read(descriptor.get(), chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), file.string());
        }
        if (count == 0) {
            return bytes;
        }
        if (bytes.size() + static_cast<std::size_t>(count) > cap) {
            throw DeviceManagementError::unsupported("The project file " + file.filename().string() +
                                                     " is too large to read.");
        }
        bytes.append(chunk, static_cast<std::size_t>(count));
    }
}

std::optional<std::string> readProjectTextQuietly(const std::filesystem::path& file,
                                                  std::size_t cap) noexcept {
    try {
        auto bytes = readProjectFile(file, cap);
        if (bytes && isValidUtf8(*bytes)) {
            return bytes;
        }
    } catch (...) { }
    return std::nullopt;
}

std::optional<JSONValue> readProjectJSONObject(const std::filesystem::path& file, std::size_t cap) noexcept {
    try {
        if (auto text = readProjectTextQuietly(file, cap)) {
            JSONValue document = JSONValue::parse(*text);
            if (document.asObject()) {
                return document;
            }
        }
    } catch (...) { }
    return std::nullopt;
}

bool manifestDepends(const JSONValue& manifest, std::string_view name) {
    for (const char* member : {"dependencies", "devDependencies"}) {
        const JSONValue* dependencies = manifest[member];
        if (dependencies && dependencies->asObject() && dependencies->asObject()->contains(name)) {
            return true;
        }
    }
    return false;
}

ListedKind listedKind(DIR* folder, const dirent& entry) noexcept {
    switch (entry.d_type) {
    case DT_DIR:
        return ListedKind::directory;
    case DT_LNK:
        return ListedKind::link;
    case DT_UNKNOWN: {
        struct stat status { };
        if (::fstatat(::dirfd(folder), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return ListedKind::unknown;
        }
        return S_ISDIR(status.st_mode)   ? ListedKind::directory
               : S_ISLNK(status.st_mode) ? ListedKind::link
                                         : ListedKind::other;
    }
    default:
        return ListedKind::other;
    }
}

} // namespace obrisk
