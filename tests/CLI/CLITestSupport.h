#pragma once

// What the command-line tests share:
//   ScriptedPeer   the app's end of a socket pair, answering each request frame from a script
//   ScriptedApp    a scripted control core behind a real control socket, recording every call
//   runProgram     one of our executables as a child, with its own environment, folder and input
//   Stranger       another process (control_test_app) answering on a socket path

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Socket/ControlBuild.h"
#include "DeviceControl/Socket/ControlFrame.h"
#include "DeviceControl/Socket/ControlServer.h"
#include "OnPath.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "Runtime/JSONValue.h"
#include "ScriptedControlCore.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace obrisk::testing {

// The app's end of a socket pair. Each request frame is parsed and kept; `answer` gives the
// frame to send back, or nothing to close the connection.
class ScriptedPeer {
public:
    using Answer = std::function<std::optional<ControlFrame>(const JSONValue& request)>;

    explicit ScriptedPeer(Answer answer) : answer_(std::move(answer)) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        client_ = pair[0];
        app_ = pair[1];
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        ::shutdown(app_, SHUT_RDWR);
        thread_.join();
        ::close(app_);
    }

    // The client's end; whoever takes it closes it.
    int clientDescriptor() const { return client_; }

    // Every request so far as "method params".
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    static ControlFrame result(JSONValue result, std::string binary = {}) {
        return {JSONValue::object({{"jsonrpc", "2.0"}, {"id", 1}, {"result", std::move(result)}}).encoded(),
                std::move(binary)};
    }
    static ControlFrame error(const ControlError& error) {
        return {
            JSONValue::object(
                {{"jsonrpc", "2.0"}, {"id", 1}, {"error", controlErrorJSON(std::make_exception_ptr(error))}})
                .encoded(),
            {}};
    }

private:
    void serve() {
        for (;;) {
            auto read = ControlFrame::read(app_, ControlFrame::Limits::response);
            auto* frame = std::get_if<ControlFrame>(&read);
            if (!frame) {
                return;
            }
            JSONValue request = JSONValue::parse(frame->json);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(*request["method"]->asString() + " " + request["params"]->encoded());
            }
            auto reply = answer_(request);
            if (!reply) {
                ::shutdown(app_, SHUT_RDWR);
                return;
            }
            if (!reply->write(app_)) {
                return;
            }
        }
    }

    Answer answer_;
    int client_ = -1;
    int app_ = -1;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A scripted core behind a real control socket in a private folder. Methods without a script fail
// as unknown, as the app's router does; every call is kept as "method params".
class ScriptedApp {
public:
    ScriptedApp() {
        core.on("hello", [](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
            co_return helloReply(ControlBuild::own());
        });
        server = std::make_unique<ControlServer>(socketPath(), shared, 64, pool.executor(), Clock::live());
        EXPECT_FALSE(server->start());
    }
    ~ScriptedApp() { server->stop(); }

    std::string socketPath() const { return folder / "devices.sock"; }

    // Answers `method` with `result` (and a binary part), or with the error when one is given.
    void answer(const std::string& method, JSONValue result, std::string binary = {},
                std::optional<ControlError> error = std::nullopt) {
        core.on(method,
                [this, method, result, binary, error](auto, std::optional<JSONValue> params, auto&,
                                                      auto) -> boost::asio::awaitable<ControlReply> {
                    {
                        std::lock_guard lock(mutex_);
                        calls_.push_back(method + " " + (params ? params->encoded() : "null"));
                    }
                    if (error) {
                        throw *error;
                    }
                    co_return ControlReply{result, binary};
                });
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    TempFolder folder;
    ExecutorPool pool{2};
    // Shared with the server, which holds it while calls may reach it.
    std::shared_ptr<ScriptedControlCore> shared = std::make_shared<ScriptedControlCore>();
    ScriptedControlCore& core = *shared;
    std::unique_ptr<ControlServer> server;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

struct ProgramRun {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs `program` with exactly `environment`, in `folder` when given, with `input` on its standard
// input, and reads both outputs to their end.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment,
                             const std::string& folder = {}, const std::string& input = {}) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    std::vector<std::string> argumentCopies{program};
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> pairs;
    for (const auto& [name, value] : environment) {
        pairs.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& pair : pairs) {
        envp.push_back(pair.data());
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    EXPECT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0)
        << program;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::thread feeder([fd = in[1], input] {
        std::size_t done = 0;
        while (done < input.size()) {
            ssize_t wrote = ::write(fd, input.data() + done, input.size() - done);
            if (wrote <= 0) {
                break;
            }
            done += std::size_t(wrote);
        }
        ::close(fd);
    });
    ProgramRun run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        ::poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && fds[i].revents) {
                char buffer[4096];
                ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[i]->append(buffer, std::size_t(got));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    feeder.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// An environment for our child programs: the sanitizers' settings and a PATH, nothing else.
inline std::map<std::string, std::string> childEnvironment(std::map<std::string, std::string> extra = {}) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"}) {
        if (const char* value = std::getenv(name)) {
            extra.emplace(name, value);
        }
    }
    return extra;
}

inline std::string binary(const std::string& name) {
    return std::string(OBRISK_BIN_DIR) + "/" + name;
}

// control_test_app answering on `path`: another process than the one a client talked to.
class Stranger {
public:
    explicit Stranger(const std::string& path) {
        std::vector<std::string> pairs;
        for (const auto& [name, value] : childEnvironment({{"OBRISK_DEVICES_SOCKET", path}})) {
            pairs.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& pair : pairs) {
            envp.push_back(pair.data());
        }
        envp.push_back(nullptr);
        std::string program = binary("control_test_app");
        char* argv[] = {program.data(), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
             ::access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Stranger() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = 0;
};

} // namespace obrisk::testing
