// Runs a built executable under ptrace so that a test can stop it right after an exact
// system call: kill it there, as a time-out, a person's quit or a crash would, or hold it
// there while other runs go on and then let it finish.
#pragma once

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "RunTool.h"

namespace obrisk::testing {

class TracedRun {
public:
    // A system call that has just returned: its number, arguments and result.
    struct Call {
        long number = -1;
        unsigned long long args[6] = {};
        long long result = 0;
    };

    TracedRun(const std::string& path, const std::vector<std::string>& arguments) {
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const auto& a : arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        if (::pipe2(out_, O_CLOEXEC) != 0 || ::pipe2(err_, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(out_[1], 1);
            ::dup2(err_[1], 2);
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::raise(SIGSTOP);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out_[1]);
        ::close(err_[1]);
        int status = 0;
        if (pid_ < 0 || ::waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status)) {
            pid_ = -1;
            return;
        }
        ::ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    }
    TracedRun(const TracedRun&) = delete;
    TracedRun& operator=(const TracedRun&) = delete;
    ~TracedRun() {
        kill();
        ::close(out_[0]);
        ::close(err_[0]);
    }

    pid_t pid() const { return pid_; }

    // Runs until a system call that `stop` accepts has returned, and holds the program
    // there; false when it ended first.
    bool runUntil(const std::function<bool(const Call&)>& stop) {
        int signal = 0;
        while (pid_ > 0) {
            if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, reinterpret_cast<void*>(long(signal))) != 0) {
                return false;
            }
            signal = 0;
            int status = 0;
            if (::waitpid(pid_, &status, 0) != pid_) {
                return false;
            }
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
                return false;
            }
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                // An event stop passes nothing on; a signal goes on to the program.
                signal = (status >> 16) != 0 || WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
                continue;
            }
            user_regs_struct regs{};
            ::ptrace(PTRACE_GETREGS, pid_, nullptr, &regs);
            // On entry the kernel has not set a result yet: the register holds -ENOSYS.
            if (static_cast<long long>(regs.rax) == -ENOSYS) {
                continue;
            }
            Call call;
            call.number = static_cast<long>(regs.orig_rax);
            unsigned long long args[6] = {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8, regs.r9};
            std::copy(std::begin(args), std::end(args), call.args);
            call.result = static_cast<long long>(regs.rax);
            if (stop(call)) {
                return true;
            }
        }
        return false;
    }

    // A NUL-terminated string in the program's memory.
    std::string text(unsigned long long address) const {
        std::string out;
        while (out.size() < 4096) {
            errno = 0;
            long word =
                ::ptrace(PTRACE_PEEKDATA, pid_, reinterpret_cast<void*>(address + out.size()), nullptr);
            if (errno != 0) {
                break;
            }
            const char* bytes = reinterpret_cast<const char*>(&word);
            for (std::size_t i = 0; i < sizeof word; ++i) {
                if (bytes[i] == '\0') {
                    return out;
                }
                out.push_back(bytes[i]);
            }
        }
        return out;
    }

    // Writes one word into the program's memory, where a system call has just left its answer.
    bool poke(unsigned long long address, long word) {
        return ::ptrace(PTRACE_POKEDATA, pid_, reinterpret_cast<void*>(address),
                        reinterpret_cast<void*>(word)) == 0;
    }

    // Ends the program at once with SIGKILL.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = 128 + SIGKILL;
            pid_ = -1;
        }
    }

    // Lets a held program run to its end untraced; its outputs and status.
    ToolResult finish() {
        ToolResult result;
        if (pid_ > 0) {
            ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
        }
        result.out = drain(out_[0]);
        result.err = drain(err_[0]);
        result.status = status_;
        return result;
    }

private:
    static std::string drain(int fd) {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, std::size_t(n));
        }
        return text;
    }

    pid_t pid_ = -1;
    int status_ = -1;
    int out_[2] = {-1, -1};
    int err_[2] = {-1, -1};
};

// A stop for runUntil: the `count`-th file created (opened with O_CREAT) has been opened.
inline std::function<bool(const TracedRun::Call&)> afterCreatedFiles(int count) {
    auto seen = std::make_shared<int>(0);
    return [seen, count](const TracedRun::Call& call) {
        return call.number == SYS_openat && (call.args[2] & O_CREAT) && call.result >= 0 && ++*seen == count;
    };
}

} // namespace obrisk::testing
