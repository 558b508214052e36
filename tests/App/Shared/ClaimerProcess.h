#pragma once

// The other process of the reservation tests (ownership_test_claimer): started waiting, told to
// act with go(), answering one line, holding what it claimed until finish() or kill().

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace obrisk::testing {

class ClaimerProcess {
public:
    explicit ClaimerProcess(std::vector<std::string> arguments) {
        int input[2];
        int output[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::string program = std::string(OBRISK_BIN_DIR) + "/ownership_test_claimer";
        std::vector<char*> argv{program.data()};
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }
    ~ClaimerProcess() {
        if (pid_ > 0) {
            kill();
        }
        closeInput();
        if (output_ >= 0) {
            ::close(output_);
        }
    }
    ClaimerProcess(const ClaimerProcess&) = delete;
    ClaimerProcess& operator=(const ClaimerProcess&) = delete;

    pid_t pid() const { return pid_; }

    void go() { EXPECT_EQ(::write(input_, "go\n", 3), 3); }

    // The next line it printed, without its line feed; empty at the end of its output.
    std::string line() {
        std::string text;
        char c;
        while (::read(output_, &c, 1) == 1 && c != '\n') {
            text.push_back(c);
        }
        return text;
    }

    // Ends its input, so it lets go and exits; answers its last line.
    std::string finish() {
        closeInput();
        std::string last = line();
        reap();
        return last;
    }

    // Ends it without letting go, and reaps it so that its process id is gone.
    void kill() {
        ::kill(pid_, SIGKILL);
        reap();
    }

private:
    void closeInput() {
        if (input_ >= 0) {
            ::close(std::exchange(input_, -1));
        }
    }
    void reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

} // namespace obrisk::testing
