#include "DeviceManagement/ProcessPump.h"

#include "Runtime/OwnedDescriptor.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <stop_token>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrisk {

namespace {

[[noreturn]] void failWith(int code, const char* what) {
    throw std::system_error(code, std::generic_category(), what);
}

void checkSpawnCall(int code, const char* what) {
    if (code != 0) {
        failWith(code, what);
    }
}

// Strings copied for argv or envp, freed on every path.
class SpawnStrings {
public:
    void add(std::string text) { storage_.push_back(std::move(text)); }
    char* const* terminated() {
        pointers_.clear();
        for (auto& text : storage_) {
            pointers_.push_back(text.data());
        }
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

pid_t spawnLeader(const ProcessPump::Launch& launch, int outFd, int errFd) {
    posix_spawn_file_actions_t actions;
    checkSpawnCall(posix_spawn_file_actions_init(&actions), "spawn actions");
    std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actionsGuard(
        &actions, posix_spawn_file_actions_destroy);
    posix_spawnattr_t attributes;
    checkSpawnCall(posix_spawnattr_init(&attributes), "spawn attributes");
    std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributesGuard(&attributes,
                                                                                    posix_spawnattr_destroy);

    checkSpawnCall(posix_spawnattr_setflags(&attributes,
                                            static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                               POSIX_SPAWN_SETSIGMASK)),
                   "spawn flags");
    checkSpawnCall(posix_spawnattr_setpgroup(&attributes, 0), "spawn group");
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    checkSpawnCall(posix_spawnattr_setsigdefault(&attributes, &all), "spawn signals");
    checkSpawnCall(posix_spawnattr_setsigmask(&attributes, &none), "spawn signal mask");

    checkSpawnCall(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0), "spawn input");
    checkSpawnCall(posix_spawn_file_actions_adddup2(&actions, outFd, 1), "spawn output");
    checkSpawnCall(posix_spawn_file_actions_adddup2(&actions, errFd, 2), "spawn error output");
    // Nothing of ours but the three standard descriptors reaches the child, close-on-exec or not.
    checkSpawnCall(posix_spawn_file_actions_addclosefrom_np(&actions, 3), "spawn descriptors");
    if (launch.currentDirectory) {
        checkSpawnCall(posix_spawn_file_actions_addchdir_np(&actions, launch.currentDirectory->c_str()),
                       "spawn folder");
    }

    SpawnStrings argv;
    argv.add(launch.executable);
    for (const auto& argument : launch.arguments) {
        argv.add(argument);
    }
    SpawnStrings envp;
    for (const auto& [key, value] : launch.environment) {
        envp.add(key + "=" + value);
    }
    pid_t pid = 0;
    checkSpawnCall(posix_spawn(&pid, launch.executable.c_str(), &actions, &attributes, argv.terminated(),
                               envp.terminated()),
                   "spawn");
    return pid;
}

// What the pump shares with clock callbacks that may outlive it by a moment.
struct PumpWake {
    OwnedDescriptor event;
    std::atomic<bool> drainOver{false};

    void signal() const noexcept {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(event.get(), &one, sizeof one);
    }
};

struct PumpedStream {
    OwnedDescriptor fd;
    bool open = true;
};

} // namespace

struct ProcessPump::State {
    Clock& clock;
    pid_t pid = 0;
    bool exited = false;
    bool reaped = false;
    Exit exit;
    std::array<PumpedStream, 2> streams;
    OwnedDescriptor exitFd; // a pidfd: readable once the child has exited
    std::shared_ptr<PumpWake> wake = std::make_shared<PumpWake>();
    std::stop_source drainStop;

    explicit State(Clock& clock) : clock(clock) { }

    // Notes the exit without reaping: the leader keeps its id until reap().
    void pollExit() {
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
                if (errno == EINTR) {
                    continue;
                }
                failWith(ECHILD, "wait");
            }
            if (info.si_pid != pid) {
                return;
            }
            exited = true;
            exit.signalled = info.si_code != CLD_EXITED;
            exit.code = info.si_status;
            exitFd.reset();
            // Descendants that keep a pipe open get a short while to finish what they write.
            clock.sleepAsync(drainWindow, drainStop.get_token(), [wake = wake](bool elapsed) {
                if (elapsed) {
                    wake->drainOver.store(true);
                    wake->signal();
                }
            });
            return;
        }
    }
};

ProcessPump::ProcessPump(const Launch& launch, Clock& clock) : state_(std::make_unique<State>(clock)) {
    auto [outRead, outWrite] = OwnedDescriptor::pipe();
    auto [errRead, errWrite] = OwnedDescriptor::pipe();
    state_->wake->event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state_->wake->event) {
        failWith(errno, "eventfd");
    }
    state_->pid = spawnLeader(launch, outWrite.get(), errWrite.get());
    state_->streams[0].fd = std::move(outRead);
    state_->streams[1].fd = std::move(errRead);
    // Without a pidfd (old kernels) the pump paces itself instead of waking at the exit.
    state_->exitFd.reset(static_cast<int>(::syscall(SYS_pidfd_open, state_->pid, 0)));
}

ProcessPump::~ProcessPump() {
    state_->drainStop.request_stop();
    killAndReap();
}

pid_t ProcessPump::pid() const noexcept {
    return state_->pid;
}

std::function<void()> ProcessPump::waker() const {
    return [wake = state_->wake] { wake->signal(); };
}

ProcessPump::Exit ProcessPump::pump(const OnOutput& onOutput, const Check& check) {
    State& state = *state_;
    for (auto& stream : state.streams) {
        if (::fcntl(stream.fd.get(), F_SETFL, O_NONBLOCK) != 0) {
            failWith(EIO, "output pipe");
        }
    }
    char buffer[readChunk];
    auto readOnce = [&](int index) {
        auto& stream = state.streams[static_cast<std::size_t>(index)];
        auto which = index == 0 ? Stream::standardOutput : Stream::standardError;
        ssize_t got = ::read(stream.fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            onOutput(which, std::string_view(buffer, static_cast<std::size_t>(got)));
            return true;
        }
        if (got == 0) {
            stream.open = false;
            stream.fd.reset();
            onOutput(which, {});
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            failWith(EIO, "read");
        }
        return false;
    };
    for (;;) {
        if (state.exited && state.wake->drainOver.load()) {
            // What the pipes already hold is still the run's output; a descendant that goes on
            // writing gets no more than a pipe's worth.
            for (int index = 0; index < 2; ++index) {
                for (int reads = 0; reads < 16 && state.streams[static_cast<std::size_t>(index)].open;
                     ++reads) {
                    if (!readOnce(index)) {
                        break;
                    }
                }
            }
            return state.exit;
        }
        if (state.exited && !state.streams[0].open && !state.streams[1].open) {
            return state.exit;
        }
        check();
        pollfd fds[4];
        nfds_t count = 0;
        for (auto& stream : state.streams) {
            if (stream.open) {
                fds[count++] = {stream.fd.get(), POLLIN, 0};
            }
        }
        if (state.exitFd) {
            fds[count++] = {state.exitFd.get(), POLLIN, 0};
        }
        fds[count++] = {state.wake->event.get(), POLLIN, 0};
        // Every event that matters wakes the poll, except an exit without a pidfd: pace for that.
        int patience = state.exited || state.exitFd ? -1 : 25;
        if (::poll(fds, count, patience) < 0 && errno != EINTR) {
            failWith(EIO, "poll");
        }
        std::uint64_t wakes = 0;
        [[maybe_unused]] auto cleared = ::read(state.wake->event.get(), &wakes, sizeof wakes);
        for (int index = 0; index < 2; ++index) {
            if (state.streams[static_cast<std::size_t>(index)].open) {
                readOnce(index);
            }
        }
        if (!state.exited) {
            state.pollExit();
        }
    }
}

void ProcessPump::signalGroup(int signal) noexcept {
    if (state_->pid > 0 && !state_->reaped) {
        ::kill(-state_->pid, signal);
    }
}

void ProcessPump::waitForExit() noexcept {
    if (state_->pid <= 0 || state_->reaped) {
        return;
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

void ProcessPump::reap() noexcept {
    if (state_->pid <= 0 || state_->reaped) {
        return;
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED) != 0 && errno == EINTR) { }
    state_->reaped = true;
}

void ProcessPump::killAndReap() noexcept {
    signalGroup(SIGKILL);
    reap();
}

} // namespace obrisk
