#include "Devices/Simulator/Accessibility/SimAccessibilityProcessChild.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityReply.h"
#include "Runtime/Offload.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrisk {

namespace {

const char* const simAXPipeFailed = "The simulator accessibility pipe failed.";
const char* const simAXPipeUnconfigured = "The simulator accessibility pipe could not be configured.";
const char* const simAXInputClosed = "The simulator accessibility worker closed its input.";
const char* const simAXNoResponse = "The simulator accessibility worker exited without a response.";
const char* const simAXTooLarge = "The simulator accessibility response is too large.";

void simAXCloseQuietly(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool simAXMakeNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

// The worker's life as the platform reports it: running from a successful launch until its end has
// been seen, and reaped under the same lock that a kill takes, so a kill never reaches another
// process that was given the same id.
struct SimAccessibilityProcess::Child::Process {
    std::mutex mutex;
    std::condition_variable ended;
    pid_t pid = -1;
    bool running = false;

    // Waits until the end has been seen or `within` has passed; gives whether it still runs.
    bool waitEnd(Clock::Duration within) {
        std::unique_lock lock(mutex);
        if (within > Clock::Duration::zero()) {
            ended.wait_for(lock, within, [this] { return !running; });
        }
        return running;
    }
};

int SimAccessibilityProcess::Child::pollMilliseconds(std::int64_t remainingNanoseconds) noexcept {
    double milliseconds = static_cast<double>(remainingNanoseconds) / 1e6 + 1;
    return static_cast<int>(std::min(milliseconds, static_cast<double>(INT_MAX)));
}

SimAccessibilityProcess::Child::Child(Command command, Clock& clock)
    : command_(std::move(command)), clock_(clock), process_(std::make_shared<Process>()) {
    // The worker's input is a stream socket rather than a pipe: writes with MSG_NOSIGNAL turn a
    // worker that closed its input into an error of this write, never a signal to the app.
    int input[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        throw ControlError::failed(simAXPipeUnconfigured);
    }
    inputApp_ = input[0];
    inputChild_ = input[1];
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        closeEnds();
        throw ControlError::failed(simAXPipeUnconfigured);
    }
    outputApp_ = output[0];
    outputChild_ = output[1];
    if (!simAXMakeNonBlocking(inputApp_) || !simAXMakeNonBlocking(outputApp_)) {
        closeEnds();
        throw ControlError::failed(simAXPipeUnconfigured);
    }
}

SimAccessibilityProcess::Child::~Child() {
    closeEnds();
}

void SimAccessibilityProcess::Child::closeEnds() {
    simAXCloseQuietly(inputApp_);
    simAXCloseQuietly(inputChild_);
    simAXCloseQuietly(outputApp_);
    simAXCloseQuietly(outputChild_);
}

void SimAccessibilityProcess::Child::start() {
    posix_spawn_file_actions_t actions;
    if (int code = posix_spawn_file_actions_init(&actions); code != 0) {
        throw std::system_error(code, std::generic_category(),
                                "The simulator accessibility worker could not start");
    }
    posix_spawn_file_actions_adddup2(&actions, inputChild_, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputChild_, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(command_.executable.data());
    for (std::string& argument : command_.arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    int code = ::posix_spawn(&pid, command_.executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (code != 0) {
        throw std::system_error(code, std::generic_category(),
                                "The simulator accessibility worker " + command_.executable +
                                    " could not start");
    }
    {
        std::lock_guard lock(process_->mutex);
        process_->pid = pid;
        process_->running = true;
    }
    started_ = true;
    simAXCloseQuietly(inputChild_);
    simAXCloseQuietly(outputChild_);
    // The end of the process is seen here: waitid leaves it unreaped until the lock is held, so a
    // kill made under the lock can never hit a recycled process id.
    offloadDetached(
        [process = process_, pid] {
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            {
                std::lock_guard lock(process->mutex);
                process->running = false;
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            }
            process->ended.notify_all();
        },
        "sim.ax.exit");
}

bool SimAccessibilityProcess::Child::isRunning() const {
    std::lock_guard lock(process_->mutex);
    return process_->running;
}

void SimAccessibilityProcess::Child::kill() const {
    std::lock_guard lock(process_->mutex);
    if (process_->running) {
        ::kill(process_->pid, SIGKILL);
    }
}

pid_t SimAccessibilityProcess::Child::pid() const {
    std::lock_guard lock(process_->mutex);
    return process_->pid;
}

void SimAccessibilityProcess::Child::wait(int fd, short events, Deadline by) {
    while (true) {
        Clock::TimePoint now = clock_.now();
        if (now >= by) {
            throw ControlError::timedOut(SimAccessibilityProcess::serviceSilent());
        }
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, pollMilliseconds((by - now).count()));
        if (ready > 0) {
            return;
        }
        // The clock decides when the time is up, not the poll's own timer: on a virtual clock the
        // poll only paces the wait.
        if (ready < 0 && errno != EINTR) {
            throw ControlError::unavailable(simAXPipeFailed);
        }
    }
}

void SimAccessibilityProcess::Child::write(std::string_view bytes, Deadline by) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        wait(inputApp_, POLLOUT, by);
        ssize_t written = ::send(inputApp_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (written > 0) {
            at += static_cast<std::size_t>(written);
        } else if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        } else {
            throw ControlError::unavailable(simAXInputClosed);
        }
    }
}

std::string SimAccessibilityProcess::Child::read(Deadline by) {
    constexpr std::size_t limit = SimAccessibilityReply::maxLineBytes;
    std::size_t scanned = 0;
    char chunk[8192];
    while (true) {
        std::size_t feed = buffer_.find('\n', scanned);
        if (feed != std::string::npos) {
            if (feed > limit) {
                throw ControlError::failed(simAXTooLarge);
            }
            std::string line = buffer_.substr(0, feed);
            buffer_.erase(0, feed + 1);
            return line;
        }
        scanned = buffer_.size();
        if (scanned > limit) {
            throw ControlError::failed(simAXTooLarge);
        }
        wait(outputApp_, POLLIN, by);
        ssize_t got = ::read(outputApp_, chunk, sizeof chunk);
        if (got > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(got));
        } else if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        } else {
            throw ControlError::unavailable(simAXNoResponse);
        }
    }
}

bool SimAccessibilityProcess::Child::stop(Deadline by) {
    // A worker whose input ends leaves by itself.
    simAXCloseQuietly(inputApp_);
    auto remaining = [this, by] { return std::max(by - clock_.now(), Clock::Duration::zero()); };
    bool running = isRunning();
    if (running) {
        running =
            process_->waitEnd(std::min(remaining() / 3, Clock::Duration(std::chrono::milliseconds(100))));
    }
    if (running) {
        kill();
        running = process_->waitEnd(remaining());
    }
    if (running) {
        return false;
    }
    closeEnds();
    return true;
}

} // namespace obrisk
