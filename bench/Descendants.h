#pragma once

// Ends every process a benchmark started and every process those started (an adb server that went
// into the background, an emulator and its helpers), by their ids, on every way out: the guard's
// end, an exception that ends the program, an abort (a helper's check that gives up), and SIGINT,
// SIGTERM or SIGHUP. The process becomes its descendants' subreaper, so one whose parent ended is
// still its own to find and end.
//
//   DescendantGuard guard;      // before the first child starts
//   ...                         // every descendant ends with the guard, or with the program

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrisk {

class DescendantGuard {
public:
    DescendantGuard() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        previousTerminate() = std::set_terminate([] {
            endAll();
            if (auto previous = previousTerminate()) {
                previous();
            }
            std::abort();
        });
        struct sigaction action { };
        action.sa_handler = [](int signal) {
            endAll();
            std::signal(signal, SIG_DFL);
            ::raise(signal);
        };
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGABRT}) {
            ::sigaction(signal, &action, nullptr);
        }
    }
    ~DescendantGuard() { endAll(); }
    DescendantGuard(const DescendantGuard&) = delete;
    DescendantGuard& operator=(const DescendantGuard&) = delete;

    // Kills and reaps the children until none is left (the orphans of those killed come back to this
    // process as its children). Only system calls, so a signal handler may call it.
    static void endAll() {
        for (;;) {
            pid_t killed[256];
            int count = killChildren(killed, 256);
            if (count == 0) {
                break;
            }
            for (int i = 0; i < count; ++i) {
                while (::waitpid(killed[i], nullptr, 0) < 0 && errno == EINTR) { }
            }
        }
    }

private:
    static std::terminate_handler& previousTerminate() {
        static std::terminate_handler handler = nullptr;
        return handler;
    }

    // SIGKILL to every child of every thread of this process, up to `capacity` of them; their ids go to
    // `killed`, and how many there were is the answer.
    static int killChildren(pid_t* killed, int capacity) {
        int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (tasks < 0) {
            return 0;
        }
        int count = 0;
        alignas(8) char entries[4096];
        for (;;) {
            long got = ::syscall(SYS_getdents64, tasks, entries, sizeof entries);
            if (got <= 0) {
                break;
            }
            for (long at = 0; at < got;) {
                auto* entry = reinterpret_cast<dirent64*>(entries + at);
                at += entry->d_reclen;
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
                    continue;
                }
                char path[64] = "/proc/self/task/";
                std::size_t length = 16;
                for (const char* c = entry->d_name; *c && length < sizeof path - 10; ++c) {
                    path[length++] = *c;
                }
                for (const char* c = "/children"; *c; ++c) {
                    path[length++] = *c;
                }
                path[length] = '\0';
                count += killListed(path, killed + count, capacity - count);
            }
        }
        ::close(tasks);
        return count;
    }

    // SIGKILL to every process id in the list at `path` ("12 34 "), as killChildren.
    static int killListed(const char* path, pid_t* killed, int capacity) {
        int list = ::open(path, O_RDONLY | O_CLOEXEC);
        if (list < 0) {
            return 0;
        }
        char text[4096];
        long got = ::read(list, text, sizeof text - 1);
        ::close(list);
        int count = 0;
        pid_t pid = 0;
        for (long i = 0; i <= got && count < capacity; ++i) {
            if (i < got && text[i] >= '0' && text[i] <= '9') {
                pid = pid * 10 + (text[i] - '0');
            } else if (pid > 0) {
                if (::kill(pid, SIGKILL) == 0) {
                    killed[count++] = pid;
                }
                pid = 0;
            }
        }
        return count;
    }
};

} // namespace obrisk
