#pragma once

// Something on this machine that one test process at a time may use, across every run and checkout:
// an exclusive lock on a file named after it, held until the lock goes or its process ends. For what
// a number alone cannot keep apart: a port a program must take by its number, or an emulator's console
// port, by which the stand-in emulator names its screen's shared memory whatever network it runs in.
//
//   MachineLock mine(consolePortLock(5600), MachineLock::Wait::no);  // mine.held() when no one had it
//   MachineLock hub("capture-hub-8989", MachineLock::Wait::yes);     // returns once it is this process's

#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace obrisk::testing {

class MachineLock {
public:
    enum class Wait { no, yes };

    MachineLock(const std::string& name, Wait wait) {
        const std::string file =
            (std::filesystem::temp_directory_path() / ("obrisk-" + name + ".lock")).string();
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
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
    ~MachineLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    bool held() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The lock of an emulator console port.
inline std::string consolePortLock(int port) {
    return "emulator-console-" + std::to_string(port);
}

} // namespace obrisk::testing
