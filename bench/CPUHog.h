#pragma once

// Keeps every core busy for as long as it lives: one spinning shell per core, started as separate
// processes so they compete with the measured processes as other programs on a loaded machine do.
// The cores are those this process may run on, where the shells run too: under a taskset of four
// cores, "every core" is four shells, not one per core of the machine.
//
//   CPUHog hog;                             // now every core is taken
//   CPUHog half(CPUHog::halfTheCores());    // or half of them, as when a build runs beside the app
//   ...measure...                           // the hog's processes end with it

#include <algorithm>
#include <csignal>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace obrisk {

class CPUHog {
public:
    // The cores this process may run on (a taskset narrows them), at least one.
    static long usableCores() {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) != 0) {
            return std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
        }
        return std::max(1, CPU_COUNT(&set));
    }

    // Half of them, at least one.
    static long halfTheCores() { return std::max(1L, usableCores() / 2); }

    explicit CPUHog(long count = usableCores()) {
        char shell[] = "/bin/sh";
        char flag[] = "-c";
        char loop[] = "while :; do :; done";
        char* argv[] = {shell, flag, loop, nullptr};
        for (long i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, shell, nullptr, nullptr, argv, environ) == 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~CPUHog() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
        }
        for (pid_t pid : pids_) {
            ::waitpid(pid, nullptr, 0);
        }
    }
    CPUHog(const CPUHog&) = delete;
    CPUHog& operator=(const CPUHog&) = delete;

    std::size_t count() const noexcept { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

} // namespace obrisk
