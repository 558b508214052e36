#pragma once

// The one way tests start a child process: a built executable, a stand-in script or a shell, run
// the way the app, agents and people run them.
//
//   SpawnedChild server(program, {"--port", "0"}, {.output = true});
//   ::read(server.output(), ...);
//   EXPECT_EQ(server.wait(), 0);                  // bounded: past the limit the test fails
//
//   ChildResult result = runChild(tool, {"--json"}, "request", &environment);
//   EXPECT_EQ(result.status, 0) << result.err;
//
// Every wait is bounded; a child still running when its SpawnedChild goes is killed and reaped.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testing {

struct ChildResult {
    std::string out;
    std::string err;
    int status = -1; // exit code, 128 + signal, or -1 when it could not start or did not end
    pid_t pid = -1;
};

class SpawnedChild {
public:
    struct Options {
        // The child's complete environment, "KEY=value" each; absent: this process's own.
        std::optional<std::vector<std::string>> environment = std::nullopt;
        bool input = false; // a pipe to its standard input; /dev/null otherwise
        bool output = false; // a pipe from its standard output; ours otherwise
        bool error = false; // a pipe from its standard error; ours (or errorFile) otherwise
        std::optional<std::string> errorFile = std::nullopt; // standard error into this file, truncated
    };

    static constexpr std::chrono::milliseconds patience{60'000};

    // Throws std::system_error when the child cannot start.
    SpawnedChild(std::string program, std::vector<std::string> arguments, Options options);
    SpawnedChild(std::string program, std::vector<std::string> arguments)
        : SpawnedChild(std::move(program), std::move(arguments), Options{}) { }
    ~SpawnedChild();
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;

    pid_t pid() const noexcept { return pid_; }
    // Our ends of the pipes asked for (-1 otherwise).
    int input() const noexcept { return input_; }
    int output() const noexcept { return output_; }
    int error() const noexcept { return error_; }
    void closeInput() noexcept;

    void signal(int number) const noexcept;
    // Whether the child has ended (without reaping it).
    bool ended() const;
    // Waits for the end and reaps: the exit code or 128 + signal. Past `limit` the test fails,
    // the child is killed and -1 comes back.
    int wait(std::chrono::milliseconds limit = patience);

private:
    void closeAll() noexcept;

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    bool reaped_ = false;
};

// Runs a program to its end: writes `input` to it while both outputs are collected, so large
// inputs and outputs cannot deadlock. `environment` null keeps this process's environment.
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& input = {}, const std::vector<std::string>* environment = nullptr,
                     std::chrono::milliseconds limit = SpawnedChild::patience);

// The environment for a Chromium whose profile is `profile`: this process's own, with TMPDIR a
// folder it makes inside the profile. Chromium keeps its single-instance socket in a folder of its
// own under TMPDIR and leaves that folder behind however it ends; there, it goes with the profile.
std::vector<std::string> chromiumEnvironment(const std::filesystem::path& profile);

} // namespace obrisk::testing
