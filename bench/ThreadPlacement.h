#pragma once

// Where every thread of this process may run and at what priority, beside the process's own (the
// cores a taskset gave it, the priority it started at): for benchmarks whose work runs on threads a
// library makes, which may bind them to other cores or lower them.
//
//   ThreadPlacement seen = ThreadPlacement::now();
//   state.counters["threads_off_cores"] = seen.offCores;     // 0 while every thread stays inside

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace obrisk {

struct ThreadPlacement {
    int threads = 0;
    // Threads allowed on a core the process itself is not.
    int offCores = 0;
    // Threads at a lower priority (a higher nice value) than the process's.
    int lowered = 0;

    static ThreadPlacement now() {
        ThreadPlacement seen;
        const pid_t process = ::getpid();
        cpu_set_t cores;
        CPU_ZERO(&cores);
        if (::sched_getaffinity(process, sizeof cores, &cores) != 0) {
            return seen;
        }
        errno = 0;
        const int priority = ::getpriority(PRIO_PROCESS, static_cast<id_t>(process));
        DIR* tasks = ::opendir("/proc/self/task");
        if (!tasks) {
            return seen;
        }
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
            cpu_set_t allowed;
            CPU_ZERO(&allowed);
            if (::sched_getaffinity(thread, sizeof allowed, &allowed) != 0) {
                continue; // ended meanwhile
            }
            ++seen.threads;
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &allowed) && !CPU_ISSET(cpu, &cores)) {
                    ++seen.offCores;
                    break;
                }
            }
            errno = 0;
            const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
            if (errno == 0 && own > priority) {
                ++seen.lowered;
            }
        }
        ::closedir(tasks);
        return seen;
    }
};

} // namespace obrisk
