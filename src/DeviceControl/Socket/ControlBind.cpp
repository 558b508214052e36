#include "DeviceControl/Socket/ControlBind.h"

#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/Paths.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace obrisk {

std::string ControlServerStartFailure::description() const {
    switch (kind) {
    case Kind::alreadyRunning:
        return "another server is already listening";
    case Kind::unsafePath:
    case Kind::system:
        return message;
    }
    return message;
}

namespace ControlBind {

namespace {

using Failure = ControlServerStartFailure;

std::string errorText(int error) {
    return std::generic_category().message(error);
}

Failure systemFailure(std::string message) {
    return Failure{Failure::Kind::system, std::move(message)};
}

} // namespace

std::variant<int, Failure> listen(std::string_view pathView) {
    const std::string path(pathView);

    auto slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    try {
        ensureFolder(folder, 0700); // a folder that exists is used as it is
    } catch (const std::system_error& error) {
        return systemFailure("Couldn't create " + folder + ": " + error.code().message());
    }

    struct stat existing;
    if (!path.empty() && ::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            return Failure{Failure::Kind::unsafePath, path + " exists and isn't a socket."};
        }
        if (int probe = ControlSocket::connect(path); probe >= 0) {
            ::close(probe);
            return Failure{Failure::Kind::alreadyRunning, {}};
        }
        ::unlink(path.c_str()); // stale: nobody answers there
    }

    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return systemFailure("socket: " + errorText(errno));
    }
    sockaddr_un address;
    if (!ControlSocket::address(path, address)) {
        ::close(descriptor);
        return systemFailure("bind " + path + ": the path must be 1 to 103 bytes long");
    }
    // The file bind creates takes the socket's own mode (less the umask), so restricting it first
    // means the file is never reachable with a looser mode, not even between bind and chmod, and
    // the process-wide umask stays untouched while other threads run.
    if (::fchmod(descriptor, 0600) != 0) {
        int error = errno;
        ::close(descriptor);
        return systemFailure("socket: " + errorText(error));
    }
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        ::close(descriptor);
        if (error == EADDRINUSE) {
            return Failure{Failure::Kind::alreadyRunning, {}};
        }
        return systemFailure("bind " + path + ": " + errorText(error));
    }
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(descriptor, 64) != 0) {
        int error = errno;
        ::close(descriptor);
        ::unlink(path.c_str());
        return systemFailure("listen: " + errorText(error));
    }
    return descriptor;
}

} // namespace ControlBind

} // namespace obrisk
