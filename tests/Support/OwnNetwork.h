#pragma once

// A network of the test process's own: its loopback, and the ports programs must take by number on
// it (an emulator's console and bridge ports, which every adb server scans), are then shared with no
// other test running beside it.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace obrisk::testing {

namespace detail {

inline bool writeWhole(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

} // namespace detail

// Moves this process into a new network namespace with its loopback up; every thread and child
// started afterwards shares it. Call it while the process has only its main thread (a network
// namespace belongs to a thread, and a user namespace can only be made by a single-threaded process).
// Without root, a user namespace that maps the caller's own ids grants the right to make it.
// Returns why it couldn't, or an empty string.
inline std::string enterOwnNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (errno != EPERM || ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return std::string("no network namespace of its own: ") + std::strerror(errno);
        }
        if (!detail::writeWhole("/proc/self/setgroups", "deny") ||
            !detail::writeWhole("/proc/self/uid_map",
                                std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !detail::writeWhole("/proc/self/gid_map",
                                std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            return std::string("the user namespace's ids could not be mapped: ") + std::strerror(errno);
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::string("no socket to bring the loopback up with: ") + std::strerror(errno);
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    const int error = errno;
    ::close(fd);
    return up ? std::string() : std::string("the loopback could not be brought up: ") + std::strerror(error);
}

} // namespace obrisk::testing
