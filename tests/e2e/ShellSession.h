#pragma once

// One lease session of the command-line tool, driven a line at a time as an agent drives it, and
// what the tests read from its answers.
//
//   ShellSession agent("sim:" + udid, environment);       // obrisk-devices shell <device>
//   agent.ask("wait --selector.text Notes --timeoutMs 60000", "\"matched\":true");
//   auto answer = agent.ask("snapshot --format text", "Notes");
//   EXPECT_TRUE(answer.holds) << shown(answer);
//   EXPECT_EQ(agent.end(), agent.expectedStatus());

#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testing {

// One lease session of the command-line tool, driven a line at a time as an agent drives it: each
// answer is out before the next line is read.
class ShellSession {
public:
    ShellSession(const std::string& device, const std::vector<std::string>& environment)
        : ShellSession(std::string(OBRISK_BIN_DIR) + "/obrisk-devices", {"shell", device}, environment) { }

    // Any program that answers a line at a time the way the tool's shell does.
    ShellSession(std::string program, std::vector<std::string> arguments,
                 const std::vector<std::string>& environment)
        : child_(std::move(program), std::move(arguments),
                 {.environment = environment, .input = true, .output = true, .error = true}) { }

    struct Answer {
        std::string out;
        std::string err;
        bool holds = false; // the output holds what was expected
        // How the shell ended, when it did once this line was answered (a line that ends the
        // session); a line it never answered has that on `err`.
        std::string ending;
    };

    // Sends `line` once and reads its whole answer: until the shell is back reading its next line
    // (each answer is out before then), it ends, or a generous bound passes (longer for a line that
    // boots devices). A line whose answer lacks `expected` thus fails as soon as it is answered, with
    // what it was answered. Where the kernel does not say what the shell waits on, the answer is read
    // until its output holds `expected` or a failure is reported.
    Answer ask(const std::string& line, const std::string& expected,
               std::chrono::seconds bound = std::chrono::seconds(90)) {
        if (!status_ && child_.ended()) {
            // It ended after its last answer: what it wrote since is still in the pipes.
            Answer last = drain(std::chrono::seconds(10));
            status_ = child_.wait();
            last.err += "(the shell ended with status " + std::to_string(*status_) + " before this line)\n";
            return last;
        }
        if (status_) {
            return {{}, "(the shell had already ended with status " + std::to_string(*status_) + ")\n"};
        }
        send(line);
        return answer(expected, bound);
    }

    // Sends `line` once without reading its answer: `answer` reads it, once what the test does
    // while the line is served is done.
    void send(const std::string& line) {
        std::string sent = line + "\n";
        // A shell that has just ended refuses the line (EPIPE); its end is what the answer reports.
        const ssize_t wrote = ::write(child_.input(), sent.data(), sent.size());
        EXPECT_TRUE(wrote == static_cast<ssize_t>(sent.size()) || (wrote < 0 && errno == EPIPE))
            << "writing the line: " << std::strerror(errno);
    }

    // The whole answer to the line sent last, read as `ask` reads it.
    Answer answer(const std::string& expected, std::chrono::seconds bound = std::chrono::seconds(90)) {
        Answer answer;
        // A stream that has ended is read no more; once both have, the session is over, and what
        // its last words on standard error were is the answer.
        bool open[2] = {true, true};
        readStreams(answer, open, bound, [&] {
            if (std::optional<bool> taken = waitingForNextLine()) {
                return *taken;
            }
            return answer.out.find(expected) != std::string::npos ||
                   (!answer.err.empty() && answer.err.back() == '\n');
        });
        if (!open[0] && !open[1] && !status_) {
            status_ = child_.wait();
            answer.ending = "the shell ended with status " + std::to_string(*status_);
        }
        answer.holds = answer.out.find(expected) != std::string::npos;
        failed_ = failed_ || !answer.err.empty();
        return answer;
    }

    // The session's exit status: 1 once any line failed.
    int expectedStatus() const { return failed_ ? 1 : 0; }

    int end() {
        if (status_) {
            return *status_;
        }
        child_.closeInput();
        return child_.wait();
    }

    // Ends the shell with `signal`, as an agent that dies goes: its connection closes without a
    // closing call. Gives how it ended.
    int endWith(int signal) {
        if (!status_) {
            child_.signal(signal);
            status_ = child_.wait();
        }
        return *status_;
    }

private:
    // Reads both streams of a shell that has ended to their end, within `bound`.
    Answer drain(std::chrono::seconds bound) {
        Answer answer;
        bool open[2] = {true, true};
        readStreams(answer, open, bound, [] { return false; });
        return answer;
    }

    // Whether the shell has taken the last line and sleeps reading the next one from standard input;
    // nothing when the kernel does not say (no /proc, or the shell is not this process's to inspect).
    std::optional<bool> waitingForNextLine() const {
        int queued = 0;
        if (::ioctl(child_.input(), FIONREAD, &queued) != 0) {
            return std::nullopt;
        }
        if (queued > 0) {
            return false; // the line is not taken yet
        }
        // The system call the shell sleeps in and its arguments, or "running" while it runs.
        std::ifstream file("/proc/" + std::to_string(child_.pid()) + "/syscall");
        std::string call;
        std::string descriptor;
        if (!(file >> call)) {
            return std::nullopt;
        }
        if (call == "running" || !(file >> descriptor)) {
            return false;
        }
        return call == std::to_string(SYS_read) && descriptor == "0x0";
    }

    // Reads standard output and error into `answer` until `enough` says so, both streams have ended
    // (`open` tells which still may be read) or `bound` passes. Once `enough` holds, what is already in
    // the pipes is read too: a shell back reading its next line has written all of its answer.
    void readStreams(Answer& answer, bool (&open)[2], std::chrono::seconds bound,
                     const std::function<bool()>& enough) {
        auto limit = std::chrono::steady_clock::now() + bound;
        bool done = false;
        while ((open[0] || open[1]) && std::chrono::steady_clock::now() < limit) {
            done = done || enough();
            pollfd ready[2] = {{open[0] ? child_.output() : -1, POLLIN, 0},
                               {open[1] ? child_.error() : -1, POLLIN, 0}};
            if (::poll(ready, 2, done ? 0 : 50) <= 0) {
                if (done) {
                    return;
                }
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if ((ready[i].revents & (POLLIN | POLLHUP)) == 0) {
                    continue;
                }
                char buffer[8192];
                ssize_t got = ::read(ready[i].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    open[i] = false;
                    continue;
                }
                (i == 0 ? answer.out : answer.err).append(buffer, static_cast<std::size_t>(got));
            }
        }
    }

    SpawnedChild child_;
    bool failed_ = false; // a line's answer reported a failure
    std::optional<int> status_; // once the shell has ended on its own
};

inline std::string shown(const ShellSession::Answer& answer) {
    return "out: " + answer.out + "\nerr: " + answer.err +
           (answer.ending.empty() ? "" : "\n(" + answer.ending + ")");
}

// The vertical centre (a fraction of the screen) of the element labelled `label` in a text snapshot,
// whose lines end "@x,y"; -1 when no line has it.
inline double centreY(const std::string& snapshot, const std::string& label) {
    std::size_t at = snapshot.find("\"" + label + "\"");
    std::size_t mark = at == std::string::npos ? at : snapshot.find('@', at);
    std::size_t comma = mark == std::string::npos ? mark : snapshot.find(',', mark);
    return comma == std::string::npos ? -1.0 : std::strtod(snapshot.c_str() + comma + 1, nullptr);
}

} // namespace obrisk::testing
