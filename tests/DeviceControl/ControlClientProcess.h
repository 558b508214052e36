#pragma once

// Runs the end-to-end tests' client process (control_core_test_client) to its end and reads what
// it printed: one reply per line.

#include "DeviceControl/Protocol/JSONValue.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace obrisk::testing {

// `arguments` follow the program name; `pid` gets the client's process id.
inline std::vector<JSONValue> runClient(std::vector<std::string> arguments, pid_t& pid) {
    int output[2];
    EXPECT_EQ(::pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::string program = std::string(OBRISK_BIN_DIR) + "/control_core_test_client";
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, std::size_t(got));
    }
    ::close(output[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client status " << status;
    std::vector<JSONValue> replies;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        replies.push_back(JSONValue::parse(line));
    }
    return replies;
}

} // namespace obrisk::testing
