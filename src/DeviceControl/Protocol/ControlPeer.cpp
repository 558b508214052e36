#include "DeviceControl/Protocol/ControlPeer.h"

#include <sys/socket.h>

#include <filesystem>
#include <system_error>

namespace obrisk {

std::optional<ControlPeer> ControlPeer::of(int socketDescriptor) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials || credentials.pid <= 0) {
        return std::nullopt;
    }
    ControlPeer peer{credentials.pid, {}};
    std::error_code error;
    auto executable =
        std::filesystem::read_symlink("/proc/" + std::to_string(credentials.pid) + "/exe", error);
    if (!error) {
        peer.executable = executable.string();
    }
    return peer;
}

} // namespace obrisk
