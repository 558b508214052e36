#pragma once

// One lease session of the command-line tool, driven a line at a time as an agent drives it, and
// what the tests read from its answers.
//
//   ShellSession agent("sim:" + udid, environment);       // obrisk-devices shell <device>
//   auto answer = agent.askUntilHeld("snapshot --format text", "Notes");
//   EXPECT_TRUE(answer.holds) << shown(answer);
//   EXPECT_EQ(agent.end(), agent.expectedStatus());

#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
        // What the earlier tries of the same line were answered (askUntilHeld): a shell that says
        // why it has to end (a device it could not open) and then ends, is otherwise shown only by
        // the silent try after.
        std::string earlier;
    };

    // Sends `line` and reads the answer until its output holds `expected`, a failure is reported,
    // or a generous bound passes (longer for a line that boots devices).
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
        std::string sent = line + "\n";
        // A shell that has just ended refuses the line (EPIPE); its end is what this answer reports.
        const ssize_t wrote = ::write(child_.input(), sent.data(), sent.size());
        EXPECT_TRUE(wrote == static_cast<ssize_t>(sent.size()) || (wrote < 0 && errno == EPIPE))
            << "writing the line: " << std::strerror(errno);
        Answer answer;
        // A stream that has ended is read no more; once both have, the session is over, and what
        // its last words on standard error were is the answer.
        bool open[2] = {true, true};
        readStreams(answer, open, bound, [&] {
            return answer.out.find(expected) != std::string::npos ||
                   (!answer.err.empty() && answer.err.back() == '\n');
        });
        if (!open[0] && !open[1] && !status_) {
            status_ = child_.wait();
            answer.err += "(the shell ended with status " + std::to_string(*status_) + ")\n";
        }
        answer.holds = answer.out.find(expected) != std::string::npos;
        return answer;
    }

    // As ask, for a line that reads the screen: on a loaded machine the phone's tree read can run
    // out of its time, and the answer is then an error or text read from the picture, which never
    // holds `expected`. Such a line is sent again, a few times; one whose answer has not come at all
    // is not, so that no later line takes an earlier line's answer for its own.
    // A `warming` line, when given, is asked before each new try: a line whose own short budget a
    // freshly started screen reader can't meet (the reader that ran out is replaced by a new one)
    // then finds one already running.
    Answer askUntilHeld(const std::string& line, const std::string& expected,
                        const std::string& warming = {}) {
        Answer answer = ask(line, expected);
        failed_ = failed_ || !answer.err.empty();
        std::string earlier;
        for (int again = 0;
             again < 3 && !answer.holds && !status_ && !(answer.out.empty() && answer.err.empty()); ++again) {
            earlier += "out: " + answer.out + "\nerr: " + answer.err;
            if (!warming.empty()) {
                failed_ = failed_ || !ask(warming, "\n").err.empty();
            }
            answer = ask(line, expected);
            failed_ = failed_ || !answer.err.empty();
        }
        answer.earlier = std::move(earlier);
        return answer;
    }

    // The session's exit status: 1 once any line failed, even one that was asked again.
    int expectedStatus() const { return failed_ ? 1 : 0; }

    int end() {
        if (status_) {
            return *status_;
        }
        child_.closeInput();
        return child_.wait();
    }

private:
    // Reads both streams of a shell that has ended to their end, within `bound`.
    Answer drain(std::chrono::seconds bound) {
        Answer answer;
        bool open[2] = {true, true};
        readStreams(answer, open, bound, [] { return false; });
        return answer;
    }

    // Reads standard output and error into `answer` until `enough` says so, both streams have ended
    // (`open` tells which still may be read) or `bound` passes.
    void readStreams(Answer& answer, bool (&open)[2], std::chrono::seconds bound,
                     const std::function<bool()>& enough) {
        auto limit = std::chrono::steady_clock::now() + bound;
        while (!enough() && (open[0] || open[1]) && std::chrono::steady_clock::now() < limit) {
            pollfd ready[2] = {{open[0] ? child_.output() : -1, POLLIN, 0},
                               {open[1] ? child_.error() : -1, POLLIN, 0}};
            if (::poll(ready, 2, 200) <= 0) {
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
    bool failed_ = false; // a line asked through askUntilHeld failed
    std::optional<int> status_; // once the shell has ended on its own
};

inline std::string shown(const ShellSession::Answer& answer) {
    std::string text = "out: " + answer.out + "\nerr: " + answer.err;
    if (!answer.earlier.empty()) {
        text += "\nearlier tries of the line:\n" + answer.earlier;
    }
    return text;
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
