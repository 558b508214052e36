// What one sample of the network helper costs with 2,000 TCP sockets open (1,000 loopback
// connections held by this process), beside `ss -tinp`, which reads the same sockets' TCP details
// and their processes. Three figures: a sample of the long-lived helper as it runs every second (in
// process), the helper started for a single sample, and `ss -tinp` started once (its peer).
#include "sampler.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int connections = 1000;

// 1,000 connected loopback pairs, each having moved a few bytes, open for the whole run.
class Sockets {
public:
    Sockets() {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, connections);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        for (int index = 0; index < connections; ++index) {
            int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                throw std::runtime_error("not enough descriptors for 2,000 sockets");
            }
            int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            char bytes[100] = {};
            [[maybe_unused]] auto sent = ::write(client, bytes, sizeof bytes);
            [[maybe_unused]] auto got = ::read(server, bytes, sizeof bytes);
            open_.push_back(client);
            open_.push_back(server);
        }
        ::close(listener);
    }

private:
    std::vector<int> open_;
};

Sockets& sockets() {
    static Sockets held;
    return held;
}

// Runs a program to its end, reading all it writes; answers how many bytes that was.
std::size_t runToEnd(std::vector<std::string> words) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        throw std::runtime_error("cannot start " + words[0]);
    }
    std::size_t total = 0;
    char buffer[65536];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        total += static_cast<std::size_t>(got);
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return total;
}

void BM_HelperSampleInProcess(benchmark::State& state) {
    sockets();
    obrisk::netbytes::Sampler sampler(::geteuid());
    std::size_t rows = sampler.sample().size();
    for (auto _ : state) {
        rows = sampler.sample().size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_HelperSampleInProcess)->Unit(benchmark::kMillisecond);

void BM_HelperStartedForOneSample(benchmark::State& state) {
    sockets();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = runToEnd({OBRISK_BIN_DIR "/netbytes", "--samples", "1"});
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HelperStartedForOneSample)->Unit(benchmark::kMillisecond);

void BM_SsTinpPeer(benchmark::State& state) {
    sockets();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = runToEnd({"/usr/bin/ss", "-tinp"});
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SsTinpPeer)->Unit(benchmark::kMillisecond);

} // namespace
