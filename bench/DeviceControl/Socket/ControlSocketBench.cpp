// Round trips through the control socket beside a raw Unix-socket ping-pong of the same bytes, on a
// quiet machine and beside a hog of half the cores (hog:1), each on its own and in turn in one case
// that prints their ratio beside its limit (also with the client and the two servers held to one
// core each, pinned:1); many clients at once, and a large binary reply.

#include "DeviceControl/Socket/ControlFrame.h"
#include "DeviceControl/Socket/ControlServer.h"
#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "Runtime/Paths.h"
#include "Runtime/Signals.h"

#include "BenchTiming.h"
#include "CPUHog.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace obrisk {
namespace {

const std::string bigBinary(20 << 20, 'x');

// Answers "echo" with its params and "picture" with 20 MB of binary.
class BenchCore : public ControlCoreInterface {
public:
    boost::asio::awaitable<ControlClientID> addClient() override { co_return next_++; }
    boost::asio::awaitable<void> removeClient(ControlClientID) override { co_return; }
    boost::asio::awaitable<ControlReply> handle(ControlClientID, std::string method,
                                                std::optional<JSONValue> params, ControlMeter&,
                                                CallContext) override {
        if (method == "picture") {
            co_return ControlReply{JSONValue::object({{"format", "png"}}), bigBinary};
        }
        co_return ControlReply{params ? std::move(*params) : JSONValue(), {}};
    }

private:
    std::atomic<ControlClientID> next_{1};
};

struct Served {
    Served() {
        ignoreSigpipe();
        auto failure = server.start();
        if (failure) {
            std::fprintf(stderr, "cannot start: %s\n", failure->description().c_str());
            std::abort();
        }
    }
    PrivateFolder folder{"bench"};
    std::string path = (folder.path() / "devices.sock").string();
    ExecutorPool pool{2};
    // Shared with the server, which holds it while calls may reach it.
    std::shared_ptr<BenchCore> core = std::make_shared<BenchCore>();
    ControlServer server{path, core, 64, pool.executor(), Clock::live()};
};

const std::string request = R"({"id":1,"jsonrpc":"2.0","method":"echo","params":{"deviceId":"A1B2"}})";

// A client's connection, read the way the client library reads replies.
struct Client {
    explicit Client(const std::string& path)
        : descriptor(ControlSocket::connect(path)), reader(descriptor) { }
    ~Client() { ::close(descriptor); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    int descriptor;
    ControlFrame::Reader reader;
};

ControlFrame call(Client& client, const std::string& json) {
    ControlFrame::write(client.descriptor, json, {});
    return std::get<ControlFrame>(client.reader.read(ControlFrame::Limits::response));
}

// A hog of half the cores for the cases run with hog:1: a busy machine, where every wake-up of
// another thread may wait for a core, but one that still has a core for the client and the server.
std::optional<CPUHog> hogFor(const benchmark::State& state) {
    return state.range(0) ? std::optional<CPUHog>(std::in_place, obrisk::CPUHog::halfTheCores())
                          : std::nullopt;
}

void BM_ControlCallRoundTrip(benchmark::State& state) {
    Served served;
    const auto hog = hogFor(state);
    Client client(served.path);
    call(client, request); // registered and warm
    timed(state, [&] { benchmark::DoNotOptimize(call(client, request)); });
}
BENCHMARK(BM_ControlCallRoundTrip)->UseRealTime()->ArgName("hog")->Arg(0)->Arg(1);

// The same bytes each way over a bare socket pair, echoed by a thread that only reads and writes:
// the reply is the one the server gives the request, framed alike.
class RawEcho {
public:
    explicit RawEcho(const std::string& serverPath) {
        std::string reply = [&] {
            Client client(serverPath);
            return call(client, request).json;
        }();
        replyFrame_.assign(8, '\0');
        replyFrame_[3] = char(reply.size() & 0xff);
        replyFrame_[2] = char(reply.size() >> 8);
        replyFrame_ += reply;
        replyBuffer_.assign(replyFrame_.size(), '\0');
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair_);
        echo_ = std::thread([this] {
            const std::size_t requestBytes = request.size() + 8;
            std::string buffer(requestBytes, '\0');
            for (;;) {
                std::size_t got = 0;
                while (got < requestBytes) {
                    ssize_t n = ::read(pair_[1], buffer.data() + got, requestBytes - got);
                    if (n <= 0) {
                        return;
                    }
                    got += std::size_t(n);
                }
                ::send(pair_[1], replyFrame_.data(), replyFrame_.size(), MSG_NOSIGNAL);
            }
        });
    }
    ~RawEcho() {
        ::shutdown(pair_[0], SHUT_RDWR);
        echo_.join();
        ::close(pair_[0]);
        ::close(pair_[1]);
    }
    RawEcho(const RawEcho&) = delete;
    RawEcho& operator=(const RawEcho&) = delete;

    std::thread& thread() { return echo_; }

    void roundTrip() {
        ControlFrame::write(pair_[0], request, {});
        std::size_t got = 0;
        while (got < replyFrame_.size()) {
            got += std::size_t(::read(pair_[0], replyBuffer_.data() + got, replyFrame_.size() - got));
        }
    }

private:
    std::string replyFrame_;
    std::string replyBuffer_;
    int pair_[2] = {-1, -1};
    std::thread echo_;
};

void BM_RawSocketPingPong(benchmark::State& state) {
    Served served; // measured under the same conditions
    const auto hog = hogFor(state);
    RawEcho raw(served.path);
    timed(state, [&] { raw.roundTrip(); });
}
BENCHMARK(BM_RawSocketPingPong)->UseRealTime()->ArgName("hog")->Arg(0)->Arg(1);

cpu_set_t onlyCPU(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return set;
}

// Every thread of this process named `name`, held to `cpus`.
void holdThreadsNamed(const std::string& name, const cpu_set_t& cpus) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        if (std::getline(comm, taskName) && taskName == name) {
            ::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof cpus, &cpus);
        }
    }
}

// With pinned:1, the client on the first core this process may use, and the server's reading
// thread and the echo thread on the second: where the scheduler puts three threads moves a round
// trip by a third between runs on a virtual machine, which the ratio should not measure. Undone
// when it goes.
class Pinning {
public:
    Pinning(bool pinned, std::thread& echo) {
        ::sched_getaffinity(0, sizeof allowed_, &allowed_);
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
            if (CPU_ISSET(cpu, &allowed_)) {
                cpus.push_back(cpu);
            }
        }
        pinned_ = pinned && cpus.size() == 2;
        if (pinned_) {
            const cpu_set_t servers = onlyCPU(cpus[1]), client = onlyCPU(cpus[0]);
            holdThreadsNamed("control.read", servers);
            ::pthread_setaffinity_np(echo.native_handle(), sizeof servers, &servers);
            ::sched_setaffinity(0, sizeof client, &client);
        }
    }
    ~Pinning() {
        if (pinned_) {
            holdThreadsNamed("control.read", allowed_);
            ::sched_setaffinity(0, sizeof allowed_, &allowed_);
        }
    }
    Pinning(const Pinning&) = delete;
    Pinning& operator=(const Pinning&) = delete;

private:
    cpu_set_t allowed_;
    bool pinned_ = false;
};

// A control call and a raw round trip in turn, each timed on its own, so that both meet the same
// moment of a machine whose load changes: the medians of both, their ratio and its limit (1.1
// quiet, 1.2 beside the hog), and how often the client slept waiting for each reply (once, when
// the server wakes it only with the reply).
void BM_ControlCallAgainstRawSocket(benchmark::State& state) {
    Served served;
    const auto hog = hogFor(state);
    RawEcho raw(served.path);
    Client client(served.path);
    call(client, request);
    Pinning pinning(state.range(1) != 0, raw.thread());
    std::vector<double> callMicros, rawMicros;
    long callSleeps = 0, rawSleeps = 0;
    auto timeOne = [](std::vector<double>& into, long& sleeps, auto&& once) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_THREAD, &before);
        auto start = std::chrono::steady_clock::now();
        once();
        auto end = std::chrono::steady_clock::now();
        ::getrusage(RUSAGE_THREAD, &after);
        into.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        sleeps += after.ru_nvcsw - before.ru_nvcsw;
    };
    bool callFirst = true;
    for (auto _ : state) {
        auto controlCall = [&] { benchmark::DoNotOptimize(call(client, request)); };
        auto rawTrip = [&] { raw.roundTrip(); };
        if (callFirst) {
            timeOne(callMicros, callSleeps, controlCall);
            timeOne(rawMicros, rawSleeps, rawTrip);
        } else {
            timeOne(rawMicros, rawSleeps, rawTrip);
            timeOne(callMicros, callSleeps, controlCall);
        }
        callFirst = !callFirst;
    }
    auto median = [](std::vector<double>& micros) {
        std::sort(micros.begin(), micros.end());
        return micros[micros.size() / 2];
    };
    double callP50 = median(callMicros);
    double rawP50 = median(rawMicros);
    state.counters["call_p50_us"] = callP50;
    state.counters["raw_p50_us"] = rawP50;
    state.counters["ratio"] = callP50 / rawP50;
    state.counters["limit"] = state.range(0) ? 1.2 : 1.1;
    state.counters["call_sleeps"] = double(callSleeps) / double(callMicros.size());
    state.counters["raw_sleeps"] = double(rawSleeps) / double(rawMicros.size());
}
BENCHMARK(BM_ControlCallAgainstRawSocket)
    ->UseRealTime()
    ->ArgNames({"hog", "pinned"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1});

// 64 clients, each calling in turn as fast as its replies come back.
void BM_CallsPerSecondWith64Clients(benchmark::State& state) {
    Served served;
    constexpr int clients = 64;
    constexpr int callsEach = 200;
    std::vector<std::unique_ptr<Client>> connected;
    for (int i = 0; i < clients; ++i) {
        connected.push_back(std::make_unique<Client>(served.path));
        call(*connected.back(), request);
    }
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (auto& client : connected) {
            threads.emplace_back([&client = *client] {
                for (int i = 0; i < callsEach; ++i) {
                    call(client, request);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    state.SetItemsProcessed(state.iterations() * clients * callsEach);
}
BENCHMARK(BM_CallsPerSecondWith64Clients)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TwentyMegabyteReply(benchmark::State& state) {
    Served served;
    Client client(served.path);
    const std::string picture = R"({"id":2,"jsonrpc":"2.0","method":"picture"})";
    for (auto _ : state) {
        auto frame = call(client, picture);
        benchmark::DoNotOptimize(frame.binary.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bigBinary.size()));
}
BENCHMARK(BM_TwentyMegabyteReply)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace obrisk
