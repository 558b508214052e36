#include "Devices/Common/AppDataExport.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Offload.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace obrisk {

namespace appdataexport_detail {

bool beginsBelow(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

} // namespace appdataexport_detail

std::filesystem::path AppDataExport::standardised(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

boost::asio::awaitable<std::string> AppDataExport::perform(std::string destination, Confirm confirm,
                                                           Source source, CallContext context) {
    if (!destination.starts_with('/') || destination.size() > 1024 ||
        destination.find('\0') != std::string::npos) {
        throw ControlInvalid("The export destination must be an absolute path.");
    }
    std::filesystem::path target = standardised(destination);
    context.throwIfCancelled();
    JSONValue answer = co_await confirm();
    context.throwIfCancelled();
    const JSONValue* status = answer["status"];
    const JSONValue* answered = answer["answered"];
    bool approved = status && status->asString() && *status->asString() == "done" && answered &&
                    *answered == JSONValue(true);
    if (!approved) {
        throw ControlError::notGranted("The person did not approve exporting app data.");
    }
    std::string containerPath = co_await source();
    context.throwIfCancelled();
    if (!containerPath.starts_with('/') || containerPath.find('\0') != std::string::npos) {
        throw ControlError::unavailable("The simulator did not return a data container path.");
    }
    std::filesystem::path container = standardised(containerPath);
    context.throwIfCancelled();
    // A large container must not hold up the executor the call runs on.
    auto job = [container, target] { copy(container, target); };
    co_await offload(job);
    co_return target.string();
}

void AppDataExport::copy(const std::filesystem::path& container, const std::filesystem::path& destination) {
    namespace fs = std::filesystem;
    fs::path parent = destination.parent_path();
    if (fs::weakly_canonical(parent) != parent) {
        throw ControlInvalid("The export destination parent must not contain symbolic links.");
    }
    fs::path resolvedContainer = fs::weakly_canonical(container);
    if (appdataexport_detail::beginsBelow(destination.string(), resolvedContainer.string())) {
        throw ControlInvalid("The export destination must be outside the simulator app's data container.");
    }
    struct stat status { };
    // A link that points nowhere is not seen by the existence test, but is there all the same.
    if (::stat(destination.c_str(), &status) == 0 || ::lstat(destination.c_str(), &status) == 0) {
        throw ControlInvalid("The export destination already exists. Choose a new path.");
    }
    if (::lstat(container.c_str(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), container.string());
    }
    if (!S_ISDIR(status.st_mode)) {
        throw ControlError::unavailable("The simulator data container is not a regular directory.");
    }
    // Created here, exclusively: whatever appeared at the path since the check makes the export
    // fail instead of being written into.
    if (::mkdir(destination.c_str(), 0700) != 0) {
        if (errno == EEXIST) {
            throw ControlInvalid("The export destination already exists. Choose a new path.");
        }
        throw std::system_error(errno, std::generic_category(), destination.string());
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(container)) {
        fs::copy(entry.path(), destination / entry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    fs::permissions(destination, fs::status(container).permissions());
}

} // namespace obrisk
