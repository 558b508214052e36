#pragma once

// An emulator console port marked as one test process's own on this machine, across every run and
// checkout: an exclusive lock on a file named after the port, held until the lock goes or its process
// ends. A port's number is not enough to keep emulators apart: the app finds an emulator's process by
// the port on its command line among all of the machine's processes, whatever network it runs in.
//
//   ConsolePortLock mine(5600, ConsolePortLock::Wait::no);   // mine.held() when no one else had it
//   ConsolePortLock first(5554, ConsolePortLock::Wait::yes);  // returns once it is this process's

#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace obrisk::testing {

class ConsolePortLock {
public:
    enum class Wait { no, yes };

    ConsolePortLock(int port, Wait wait) {
        const std::string name =
            (std::filesystem::temp_directory_path() / ("obrisk-emulator-console-" + std::to_string(port) + ".lock"))
                .string();
        fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            return;
        }
        int taken;
        do {
            taken = ::flock(fd_, LOCK_EX | (wait == Wait::no ? LOCK_NB : 0));
        } while (taken != 0 && errno == EINTR);
        if (taken != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ConsolePortLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ConsolePortLock(const ConsolePortLock&) = delete;
    ConsolePortLock& operator=(const ConsolePortLock&) = delete;

    bool held() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace obrisk::testing
