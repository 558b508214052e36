#include "ProcessSweep.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace obrisk {

namespace {

bool holds(const std::string& environment, std::string_view variable) {
    for (std::size_t at = 0; at < environment.size();) {
        std::size_t end = environment.find('\0', at);
        if (end == std::string::npos) {
            end = environment.size();
        }
        if (std::string_view(environment).substr(at, end - at) == variable) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// Waits until every descriptor's process has ended or `patience` has run out; true when all ended.
bool awaitEnds(const std::vector<int>& ends, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (int end : ends) {
        pollfd gone{end, POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int ready = ::poll(&gone, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready > 0) {
                break;
            }
            if (ready == 0 || errno != EINTR) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

int endProcessesWith(std::string_view variable, std::chrono::milliseconds patience) {
    const pid_t self = ::getpid();
    std::vector<int> ends;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == self) {
            continue;
        }
        // The descriptor comes first, so the environment read next is that process's.
        const int end = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (end < 0) {
            continue;
        }
        std::ifstream file(entry.path() / "environ", std::ios::binary);
        const std::string environment{std::istreambuf_iterator<char>(file), {}};
        if (holds(environment, variable) && ::syscall(SYS_pidfd_send_signal, end, SIGTERM, nullptr, 0) == 0) {
            ends.push_back(end);
        } else {
            ::close(end);
        }
    }
    if (!awaitEnds(ends, patience)) {
        for (int end : ends) {
            ::syscall(SYS_pidfd_send_signal, end, SIGKILL, nullptr, 0);
        }
        awaitEnds(ends, patience);
    }
    for (int end : ends) {
        ::close(end);
    }
    return static_cast<int>(ends.size());
}

} // namespace obrisk
