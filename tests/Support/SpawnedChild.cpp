#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define OBRISK_SANITIZER_DEATH 1
#endif
#endif

extern char** environ;

namespace obrisk::testing {

namespace {

using Clock = std::chrono::steady_clock;

void closeIfOpen(int& fd) noexcept {
    if (fd >= 0) {
        ::close(fd);
    }
    fd = -1;
}

struct PipeEnds {
    int read = -1;
    int write = -1;
    ~PipeEnds() {
        closeIfOpen(read);
        closeIfOpen(write);
    }
    void make() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe");
        }
        read = ends[0];
        write = ends[1];
    }
};

std::vector<char*> terminated(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The children still running. A sanitizer's report ends this process at once, with no destructor
// run: its children would go on running, and one that holds the output ctest reads from this process
// keeps ctest waiting for the entry long past its limit, so the report's end takes them with it.
class LiveChildren {
public:
    static void add(pid_t pid) {
#ifdef OBRISK_SANITIZER_DEATH
        static const bool watched = (__sanitizer_set_death_callback(&killAll), true);
        (void)watched;
#endif
        for (auto& slot : slots_) {
            pid_t empty = 0;
            if (slot.compare_exchange_strong(empty, pid)) {
                return;
            }
        }
    }
    static void remove(pid_t pid) {
        for (auto& slot : slots_) {
            pid_t held = pid;
            if (slot.compare_exchange_strong(held, 0)) {
                return;
            }
        }
    }

private:
#ifdef OBRISK_SANITIZER_DEATH
    // Only kill(2), from wherever the report ends the process.
    static void killAll() {
        for (auto& slot : slots_) {
            if (const pid_t pid = slot.load(); pid > 0) {
                ::kill(pid, SIGKILL);
            }
        }
    }
#endif

    static inline std::atomic<pid_t> slots_[512] = {};
};

int milliseconds(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

} // namespace

SpawnedChild::SpawnedChild(std::string program, std::vector<std::string> arguments, Options options) {
    // A child that exits before reading its input must not take the test down with SIGPIPE.
    static const bool sigpipeIgnored = (std::signal(SIGPIPE, SIG_IGN), true);
    (void)sigpipeIgnored;

    PipeEnds in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> guard(
        &actions, posix_spawn_file_actions_destroy);
    if (options.input) {
        in.make();
        posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (options.output) {
        out.make();
        posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    }
    if (options.error) {
        err.make();
        posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    } else if (options.errorFile) {
        posix_spawn_file_actions_addopen(&actions, 2, options.errorFile->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }

    std::vector<std::string> argvTexts{program};
    argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
    auto argv = terminated(argvTexts);
    std::vector<std::string> envTexts = options.environment.value_or(std::vector<std::string>{});
    auto envp = terminated(envTexts);
    int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(),
                                options.environment ? envp.data() : environ);
    if (spawned != 0) {
        pid_ = -1;
        throw std::system_error(spawned, std::generic_category(), "spawn " + program);
    }
    LiveChildren::add(pid_);
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    input_ = std::exchange(in.write, -1);
    output_ = std::exchange(out.read, -1);
    error_ = std::exchange(err.read, -1);
}

SpawnedChild::~SpawnedChild() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        // Forgotten before it is reaped, while its number cannot yet be another process's.
        LiveChildren::remove(pid_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    }
    closeAll();
}

void SpawnedChild::closeAll() noexcept {
    closeIfOpen(pidFd_);
    closeIfOpen(input_);
    closeIfOpen(output_);
    closeIfOpen(error_);
}

void SpawnedChild::closeInput() noexcept {
    closeIfOpen(input_);
}

void SpawnedChild::signal(int number) const noexcept {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, number);
    }
}

bool SpawnedChild::ended() const {
    if (reaped_) {
        return true;
    }
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

int SpawnedChild::wait(std::chrono::milliseconds limit) {
    if (reaped_) {
        ADD_FAILURE() << "child " << pid_ << " was already waited for";
        return -1;
    }
    auto deadline = Clock::now() + limit;
    bool expired = false;
    while (!ended()) {
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "child " << pid_ << " did not end within " << limit.count() << " ms";
            ::kill(pid_, SIGKILL);
            expired = true;
            break;
        }
        pollfd exit{pidFd_, POLLIN, 0};
        ::poll(&exit, pidFd_ >= 0 ? 1 : 0, pidFd_ >= 0 ? milliseconds(deadline) : 10);
    }
    LiveChildren::remove(pid_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    reaped_ = true;
    if (expired) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& input, const std::vector<std::string>* environment,
                     std::chrono::milliseconds limit) {
    ChildResult result;
    std::optional<SpawnedChild> child;
    try {
        SpawnedChild::Options options{.input = !input.empty(), .output = true, .error = true};
        if (environment) {
            options.environment = *environment;
        }
        child.emplace(program, arguments, options);
    } catch (const std::system_error& error) {
        result.err = error.what();
        return result;
    }
    result.pid = child->pid();
    int inFd = child->input();
    if (inFd >= 0) {
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    std::size_t written = 0;
    bool outOpen = true, errOpen = true;
    auto deadline = Clock::now() + limit;
    char buffer[65536];
    while (outOpen || errOpen) {
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << program << " did not end within " << limit.count() << " ms";
            return result;
        }
        pollfd fds[3];
        nfds_t count = 0;
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (outOpen) {
            outIndex = static_cast<int>(count);
            fds[count++] = {child->output(), POLLIN, 0};
        }
        if (errOpen) {
            errIndex = static_cast<int>(count);
            fds[count++] = {child->error(), POLLIN, 0};
        }
        if (inFd >= 0) {
            inIndex = static_cast<int>(count);
            fds[count++] = {inFd, POLLOUT, 0};
        }
        if (::poll(fds, count, milliseconds(deadline)) < 0 && errno != EINTR) {
            break;
        }
        auto drain = [&](int index, int fd, std::string& sink, bool& open) {
            if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) {
                return;
            }
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                sink.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                open = false;
            }
        };
        drain(outIndex, child->output(), result.out, outOpen);
        drain(errIndex, child->error(), result.err, errOpen);
        if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(inFd, input.data() + written, input.size() - written);
            if (put > 0) {
                written += static_cast<std::size_t>(put);
            }
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                child->closeInput();
                inFd = -1;
            }
        }
    }
    child->closeInput();
    result.status =
        child->wait(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) +
                    std::chrono::milliseconds(1));
    return result;
}

std::vector<std::string> chromiumEnvironment(const std::filesystem::path& profile) {
    const std::filesystem::path temporary = profile / "tmp";
    std::filesystem::create_directories(temporary);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with("TMPDIR=")) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("TMPDIR=" + temporary.string());
    return environment;
}

} // namespace obrisk::testing
