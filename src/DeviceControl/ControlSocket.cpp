#include "DeviceControl/ControlSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace obrisk {

namespace ControlSocketPath {

namespace {

std::string homeFolder(const Variables& variables) {
    if (auto home = variables("HOME"); home && !home->empty()) {
        return *home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

} // namespace

std::string resolve(const Variables& variables) {
    if (auto path = variables("OBRISK_DEVICES_SOCKET"); path && !path->empty()) {
        return *path;
    }
    // Relative XDG values are to be ignored, as the base-directory rules say.
    std::string dataHome;
    if (auto value = variables("XDG_DATA_HOME"); value && !value->empty() && value->front() == '/') {
        dataHome = *value;
    } else {
        dataHome = homeFolder(variables);
        if (dataHome.empty() || dataHome.back() != '/') {
            dataHome += '/';
        }
        dataHome += ".local/share";
    }
    if (dataHome.back() != '/') {
        dataHome += '/';
    }
    return dataHome + "Obrisk/devices.sock";
}

std::string current() {
    return resolve([](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name)) {
            return std::string(value);
        }
        return std::nullopt;
    });
}

} // namespace ControlSocketPath

namespace ControlSocket {

bool address(std::string_view path, sockaddr_un& into) {
    static_assert(sizeof(sockaddr_un::sun_path) > maxPathBytes);
    std::memset(&into, 0, sizeof into);
    into.sun_family = AF_UNIX;
    if (path.empty() || path.size() > maxPathBytes) {
        return false;
    }
    std::memcpy(into.sun_path, path.data(), path.size());
    return true;
}

int connect(std::string_view path) {
    sockaddr_un addr;
    if (!address(path, addr)) {
        return -1; // checked first so an unusable path costs no system call
    }
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return -1;
    }
    // Writes to a closed peer use MSG_NOSIGNAL (ControlFrame), so no socket option is needed here.
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

} // namespace ControlSocket

} // namespace obrisk
