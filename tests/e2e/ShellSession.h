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

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testing {

// One lease session of the command-line tool, driven a line at a time as an agent drives it: each
// answer is out before the next line is read.
class ShellSession {
public:
    ShellSession(const std::string& device, const std::vector<std::string>& environment)
        : child_(std::string(OBRISK_BIN_DIR) + "/obrisk-devices", {"shell", device},
                 {.environment = environment, .input = true, .output = true, .error = true}) { }

    struct Answer {
        std::string out;
        std::string err;
        bool holds = false; // the output holds what was expected
    };

    // Sends `line` and reads the answer until its output holds `expected`, a failure is reported,
    // or a generous bound passes (longer for a line that boots devices).
    Answer ask(const std::string& line, const std::string& expected,
               std::chrono::seconds bound = std::chrono::seconds(90)) {
        if (status_) {
            return {{}, "(the shell had already ended with status " + std::to_string(*status_) + ")\n"};
        }
        std::string sent = line + "\n";
        EXPECT_EQ(::write(child_.input(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        Answer answer;
        auto limit = std::chrono::steady_clock::now() + bound;
        // A stream that has ended is read no more; once both have, the session is over, and what
        // its last words on standard error were is the answer.
        bool open[2] = {true, true};
        while (answer.out.find(expected) == std::string::npos &&
               (answer.err.empty() || answer.err.back() != '\n') &&
               std::chrono::steady_clock::now() < limit && (open[0] || open[1])) {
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
        for (int again = 0;
             again < 3 && !answer.holds && !status_ && !(answer.out.empty() && answer.err.empty()); ++again) {
            if (!warming.empty()) {
                failed_ = failed_ || !ask(warming, "\n").err.empty();
            }
            answer = ask(line, expected);
            failed_ = failed_ || !answer.err.empty();
        }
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
    SpawnedChild child_;
    bool failed_ = false; // a line asked through askUntilHeld failed
    std::optional<int> status_; // once the shell has ended on its own
};

inline std::string shown(const ShellSession::Answer& answer) {
    return "out: " + answer.out + "\nerr: " + answer.err;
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
