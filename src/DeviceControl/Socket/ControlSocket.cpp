#include "DeviceControl/Socket/ControlSocket.h"

#include "Runtime/Paths.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace obrisk {

namespace ControlSocketPath {

std::string resolve(const Paths& paths) {
    if (auto path = paths.variable("OBRISK_DEVICES_SOCKET"); path && !path->empty()) {
        return *path;
    }
    return (paths.applicationSupport() / "devices.sock").string();
}

std::string current() {
    return resolve(Paths::process());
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
