// A cold obrisk-devices call against a running app (process start, handshake, one reading call,
// exit), beside a bare client that sends the same frames from a warm process, the start of a
// process that does nothing, and the same call through the stdio tool server. The app is a core
// that answers hello and device_list at once, so the differences are the client's own.

#include "DeviceControl/Socket/ControlBuild.h"
#include "DeviceControl/Socket/ControlFrame.h"
#include "DeviceControl/Socket/ControlServer.h"
#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "Runtime/Paths.h"
#include "Runtime/Signals.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace obrisk {
namespace {

const JSONValue inventory = JSONValue::parse(
    R"({"devices":[{"id":"sim:0B7E","kind":"simulator","name":"Testbed Phone","state":"ready"},)"
    R"({"id":"avd:Pixel_8","kind":"emulator","name":"Pixel 8","state":"stopped"}]})");

class ListingCore : public ControlCoreInterface {
public:
    boost::asio::awaitable<ControlClientID> addClient() override { co_return next_++; }
    boost::asio::awaitable<void> removeClient(ControlClientID) override { co_return; }
    boost::asio::awaitable<ControlReply> handle(ControlClientID, std::string method, std::optional<JSONValue>,
                                                ControlMeter&, CallContext) override {
        if (method == "hello") {
            co_return ControlReply{JSONValue::object({{"build", ControlBuild::own().value_or("")}}), {}};
        }
        co_return ControlReply{inventory, {}};
    }

private:
    std::atomic<ControlClientID> next_{1};
};

struct RunningApp {
    RunningApp() {
        ignoreSigpipe();
        if (auto failure = server.start()) {
            std::fprintf(stderr, "cannot start: %s\n", failure->description().c_str());
            std::abort();
        }
    }
    PrivateFolder folder{"cli-bench"};
    std::string path = (folder.path() / "devices.sock").string();
    ExecutorPool pool{2};
    // Shared with the server, which holds it while calls may reach it.
    std::shared_ptr<ListingCore> core = std::make_shared<ListingCore>();
    ControlServer server{path, core, 64, pool.executor(), Clock::live()};
};

// The environment of the child programs: ours, with the socket of the bench's app.
std::vector<std::string> childEnvironment(const std::string& socket) {
    std::vector<std::string> pairs{"OBRISK_DEVICES_SOCKET=" + socket, "OBRISK_DEVICES_APP=/nonexistent"};
    for (char** entry = environ; *entry; ++entry) {
        std::string pair = *entry;
        if (!pair.starts_with("OBRISK_DEVICES_")) {
            pairs.push_back(pair);
        }
    }
    return pairs;
}

// Starts a program with the given input (a pipe's write end is returned through `input` when
// asked for) and output to /dev/null or a pipe.
pid_t spawn(const std::string& program, std::vector<std::string> arguments,
            std::vector<std::string>& environment, int* input, int* output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (input) {
        ::pipe2(in, O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (output) {
        ::pipe2(out, O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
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
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        ::close(in[0]);
        *input = in[1];
    }
    if (output) {
        ::close(out[1]);
        *output = out[0];
    }
    return child;
}

// CPU time the children spent, user and system, in microseconds: steadier than wall time on a
// busy machine.
thread_local double childMicros = 0;

int waitFor(pid_t child) {
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) { }
    childMicros += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return status;
}

// Reports the children's mean CPU time per iteration.
void reportChildCPU(benchmark::State& state) {
    state.counters["child_cpu_us"] = childMicros / double(state.iterations());
    childMicros = 0;
}

ControlFrame exchange(int descriptor, const std::string& json) {
    ControlFrame::write(descriptor, json, {});
    return std::get<ControlFrame>(ControlFrame::read(descriptor, ControlFrame::Limits::response));
}

// The frames a one-shot `obrisk-devices list` sends, from a process that is already running.
void BM_BareClientSameFrames(benchmark::State& state) {
    RunningApp app;
    const std::string hello = R"({"id":0,"jsonrpc":"2.0","method":"hello","params":{}})";
    const std::string list = R"({"id":1,"jsonrpc":"2.0","method":"device_list","params":{}})";
    timed(state, [&] {
        int descriptor = ControlSocket::connect(app.path);
        benchmark::DoNotOptimize(exchange(descriptor, hello));
        benchmark::DoNotOptimize(exchange(descriptor, list));
        ::close(descriptor);
    });
}
BENCHMARK(BM_BareClientSameFrames)->UseRealTime();

// The floor under any cold call: starting and reaping a process that does nothing.
void BM_ProcessStartOnly(benchmark::State& state) {
    std::vector<std::string> environment = childEnvironment("/nonexistent");
    timed(state, [&] { waitFor(spawn("/bin/true", {}, environment, nullptr, nullptr)); });
    reportChildCPU(state);
}
BENCHMARK(BM_ProcessStartOnly)->UseRealTime();

void BM_ColdCommandLineCall(benchmark::State& state) {
    RunningApp app;
    std::vector<std::string> environment = childEnvironment(app.path);
    const std::string tool = std::string(OBRISK_BIN_DIR) + "/obrisk-devices";
    timed(state, [&] {
        int status = waitFor(spawn(tool, {"list"}, environment, nullptr, nullptr));
        if (status != 0) {
            state.SkipWithError("obrisk-devices list failed");
        }
    });
    reportChildCPU(state);
}
BENCHMARK(BM_ColdCommandLineCall)->UseRealTime();

// An agent program starting mcp for one call: initialize, tools/call device_list, end of input.
void BM_ColdToolServerCall(benchmark::State& state) {
    RunningApp app;
    std::vector<std::string> environment = childEnvironment(app.path);
    const std::string server = std::string(OBRISK_BIN_DIR) + "/mcp";
    const std::string messages =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"device_list","arguments":{}}})"
        "\n";
    timed(state, [&] {
        int input = -1, output = -1;
        pid_t child = spawn(server, {}, environment, &input, &output);
        [[maybe_unused]] auto wrote = ::write(input, messages.data(), messages.size());
        ::close(input);
        std::string replies;
        char buffer[4096];
        for (ssize_t got; (got = ::read(output, buffer, sizeof buffer)) > 0;) {
            replies.append(buffer, std::size_t(got));
        }
        ::close(output);
        if (waitFor(child) != 0 || std::count(replies.begin(), replies.end(), '\n') != 2 ||
            replies.find("sim:0B7E") == std::string::npos) {
            state.SkipWithError("mcp did not answer the call");
        }
    });
    reportChildCPU(state);
}
BENCHMARK(BM_ColdToolServerCall)->UseRealTime();

} // namespace
} // namespace obrisk
