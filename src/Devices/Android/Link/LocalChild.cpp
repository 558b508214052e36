#include "Devices/Android/Link/LocalChild.h"

#include "Runtime/Offload.h"

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrisk {

struct LocalChild::State {
    pid_t pid = -1;
    OneShot<AgentExit> exit;
    std::mutex mutex;
    bool reaped = false; // under `mutex`: once true, the id may belong to another process
};

LocalChild::LocalChild(std::shared_ptr<State> state) : state_(std::move(state)) { }

LocalChild::~LocalChild() = default;

LocalChild::Started LocalChild::spawn(const std::string& executable,
                                      const std::vector<std::string>& arguments) {
    auto [reading, writing] = OwnedDescriptor::pipe();
    OwnedDescriptor nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!nothing) {
        throw std::system_error(errno, std::generic_category(), "open /dev/null");
    }
    std::vector<std::string> words{executable};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, nothing.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writing.get(), STDERR_FILENO);
    // The child starts with default signal handling and nothing blocked, whatever this process set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    auto state = std::make_shared<State>();
    int failed = ::posix_spawn(&state->pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::system_error(failed, std::generic_category(), "spawn " + executable);
    }
    // The watcher waits without reaping, then reaps under the lock that signal() takes, so a signal
    // reaches this child (or its zombie) and never a process that took its id afterwards.
    offloadDetached(
        [state] {
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 &&
                   errno == EINTR) { }
            {
                std::lock_guard lock(state->mutex);
                int status = 0;
                while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) { }
                state->reaped = true;
            }
            const bool signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
            state->exit.settle(AgentExit{info.si_status, signalled});
        },
        "agent.exit");
    return Started{std::shared_ptr<LocalChild>(new LocalChild(std::move(state))), std::move(reading)};
}

pid_t LocalChild::pid() const noexcept {
    return state_->pid;
}

OneShot<AgentExit> LocalChild::exit() const {
    return state_->exit;
}

void LocalChild::signal(int signal) const noexcept {
    std::lock_guard lock(state_->mutex);
    if (!state_->reaped) {
        ::kill(state_->pid, signal);
    }
}

} // namespace obrisk
