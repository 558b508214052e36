#pragma once

// What the end-to-end benchmarks start their programs with: a private home for the app and its
// clients, and a started program with pipes to its input and from its output and error (the headless
// app, or a held obrisk-devices session driven a line at a time).
//
//   BenchHome home(id);                            // removed when it goes
//   BenchChild session(bin + "/obrisk-devices", {"shell", id}, home.environment({}));
//   session.ask("apps");                           // one line, until its answer; a failure aborts
//   auto app = startHeadlessApp(bin, home.environment({}));   // serving agents
//
// Every program a benchmark that includes this starts, and every program those start (a simulator
// daemon, an emulator, an adb server gone into the background), ends with the benchmark on every way
// out, an abort of a failed line included (Descendants.h).

#include "Descendants.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {

// The one guard of the program's descendants, made before any of its own globals start a child.
inline DescendantGuard benchDescendants;

// A started program with pipes to its input and from its output and error.
struct BenchChild {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    bool signalled = false;
    std::string outSeen, errSeen;

    BenchChild(const std::string& program, std::vector<std::string> arguments,
               std::vector<std::string> environment) {
        int inPipe[2], outPipe[2], errPipe[2];
        if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
            ::pipe2(errPipe, O_CLOEXEC) != 0) {
            std::abort();
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& pair : environment) {
            envp.push_back(pair.data());
        }
        envp.push_back(nullptr);
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            std::fprintf(stderr, "cannot start %s\n", program.c_str());
            std::abort();
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(inPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        in = inPipe[1];
        out = outPipe[0];
        err = errPipe[0];
    }
    // A session ends at the end of its input; the app (`signalled`) on SIGTERM.
    ~BenchChild() {
        ::close(in);
        if (pid > 0 && signalled) {
            ::kill(pid, SIGTERM);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                finish();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(out);
        ::close(err);
    }
    BenchChild(const BenchChild&) = delete;
    BenchChild& operator=(const BenchChild&) = delete;

    // Reads both outputs until `done` or the end of both; whether `done` came.
    template <class Done>
    bool readUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            pollfd ready[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
            if (std::chrono::steady_clock::now() > end || ::poll(ready, 2, 1000) < 0) {
                return false;
            }
            bool open = false;
            for (int i = 0; i < 2; ++i) {
                char buffer[65536];
                if ((ready[i].revents & (POLLIN | POLLHUP)) != 0) {
                    ssize_t got = ::read(ready[i].fd, buffer, sizeof buffer);
                    if (got > 0) {
                        (i == 0 ? outSeen : errSeen).append(buffer, static_cast<std::size_t>(got));
                        open = true;
                    }
                } else {
                    open = true;
                }
            }
            if (!open) {
                return done();
            }
        }
        return true;
    }
    // One line of the session, until its answer (ending in `last`) or a failure is out.
    void ask(const std::string& line, const std::string& last = "\n") {
        outSeen.clear();
        errSeen.clear();
        std::string sent = line + "\n";
        if (::write(in, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
            std::abort();
        }
        if (!readUntil([&] {
                return outSeen.find(last) != std::string::npos || errSeen.find('\n') != std::string::npos;
            }) ||
            !errSeen.empty()) {
            std::fprintf(stderr, "%s failed: %s\n", line.c_str(), errSeen.c_str());
            std::abort();
        }
    }
    int finish() {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) { }
        pid = -1;
        return status;
    }
};

// The built headless app (`bin`/ObriskDevices --agent) with `environment`, once it serves agents;
// aborts when it does not come up.
inline std::unique_ptr<BenchChild> startHeadlessApp(const std::string& bin,
                                                    std::vector<std::string> environment) {
    auto app = std::make_unique<BenchChild>(bin + "/ObriskDevices", std::vector<std::string>{"--agent"},
                                            std::move(environment));
    app->signalled = true;
    if (!app->readUntil(
            [&] { return app->errSeen.find("Launched headless for agents") != std::string::npos; })) {
        std::fprintf(stderr, "the app did not start: %s\n", app->errSeen.c_str());
        std::abort();
    }
    return app;
}

// A private home for one app: agents may use virtual devices, developer mode shows simulators, and
// `shown` is the device the window shows first.
struct BenchHome {
    std::filesystem::path root;

    explicit BenchHome(const std::string& shown) {
        char name[] = "/tmp/obrisk-bench.XXXXXX";
        root = ::mkdtemp(name);
        for (const char* sub : {"config/Obrisk", "data", "runtime", "cache"}) {
            std::filesystem::create_directories(root / sub);
        }
        ::chmod((root / "runtime").c_str(), 0700);
        std::ofstream(root / "config" / "Obrisk" / "settings.json")
            << R"({"agentsMayUseAllVirtualDevices": true, "developerMode": true, "lastSelectedDevice": ")"
            << shown << "\"}";
    }
    ~BenchHome() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // The app's and its clients' environment, with `extra` (a testbed's variables, the bridge).
    std::vector<std::string> environment(const std::map<std::string, std::string>& extra) const {
        std::vector<std::string> pairs{
            "HOME=" + root.string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_CACHE_HOME=" + (root / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
            "ANDROID_HOME=" + (root / "no-sdk").string(),
            "QT_QPA_PLATFORM=offscreen",
            std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        };
        for (const auto& [name, value] : extra) {
            pairs.push_back(name + "=" + value);
        }
        return pairs;
    }
};

} // namespace obrisk
