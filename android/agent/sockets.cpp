#include "sockets.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace obrisk::agent::sockets {

namespace {

constexpr auto acceptPatience = std::chrono::seconds(30);
constexpr auto pollInterval = std::chrono::milliseconds(5);

// Only a peer of our own user may take a socket: abstract names carry no file permissions.
bool peerIsOurUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return false;
    }
    return cred.uid == ::geteuid();
}

} // namespace

Result<int> bind(std::string_view name) {
    if (name.size() > maxNameLength) {
        return Error::make(ErrorKind::other, "socket name too long");
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Error::lastOs();
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    address.sun_path[0] = '\0';
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(sizeof(sa_family_t) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 1) != 0) {
        const Error e = Error::lastOs();
        ::close(fd);
        return e;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        const Error e = Error::lastOs();
        ::close(fd);
        return e;
    }
    return fd;
}

Result<int> accept(int listener, int watchedVideo) {
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{listener};
    const auto deadline = std::chrono::steady_clock::now() + acceptPatience;
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            if (peerIsOurUser(fd)) {
                return fd;
            }
            ::close(fd);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return Error::lastOs();
        }
        if (watchedVideo >= 0 && disconnected(watchedVideo)) {
            return Error::make(ErrorKind::other, "video disconnected before control connect");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return Error::make(ErrorKind::timedOut, "host connect timeout");
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

bool disconnected(int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) {
        return true;
    }
    if (n > 0) {
        return false;
    }
    return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

Status send_video(int fd, std::span<const std::span<const std::uint8_t>> slices,
                  const std::atomic<bool>& stopping, DropSwitch& encoder) {
    bool congested = false;
    Status result;
    for (const auto& slice : slices) {
        std::size_t done = 0;
        while (done < slice.size()) {
            if (stopping.load()) {
                result = Error::make(ErrorKind::interrupted, "stopping");
                goto finish;
            }
            const ssize_t n =
                ::send(fd, slice.data() + done, slice.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n == 0) {
                result = Error::make(ErrorKind::writeZero, "video closed");
                goto finish;
            }
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                result = Error::lastOs();
                goto finish;
            }
            if (!congested) {
                if (auto e = encoder.dropInputFrames(true)) {
                    return e; // nothing to undo: the switch did not take
                }
                congested = true;
            }
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 10) < 0 && errno != EINTR) {
                result = Error::lastOs();
                goto finish;
            }
        }
    }
finish:
    if (congested && !stopping.load()) {
        if (auto e = encoder.dropInputFrames(false)) {
            result = e;
        }
    }
    return result;
}

} // namespace obrisk::agent::sockets
