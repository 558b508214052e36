// Round trips through the control socket beside a raw Unix-socket ping-pong of the same bytes, on a
// quiet machine and beside a hog of half the cores (hog:1), many clients at once, and a large binary
// reply.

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
#include <memory>
#include <optional>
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
    BenchCore core;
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
    return state.range(0)
               ? std::optional<CPUHog>(std::in_place, std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN) / 2))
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

// The same bytes each way over a bare socket pair, echoed by a thread that only reads and writes.
void BM_RawSocketPingPong(benchmark::State& state) {
    Served served; // measured under the same conditions
    const auto hog = hogFor(state);
    std::string reply = [&] {
        Client client(served.path);
        return call(client, request).json;
    }();
    std::string replyFrame(8, '\0');
    replyFrame[3] = char(reply.size() & 0xff);
    replyFrame[2] = char(reply.size() >> 8);
    replyFrame += reply;

    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    std::size_t requestBytes = request.size() + 8;
    std::thread echo([&] {
        std::string buffer(requestBytes, '\0');
        for (;;) {
            std::size_t got = 0;
            while (got < requestBytes) {
                ssize_t n = ::read(pair[1], buffer.data() + got, requestBytes - got);
                if (n <= 0) {
                    return;
                }
                got += std::size_t(n);
            }
            ::send(pair[1], replyFrame.data(), replyFrame.size(), MSG_NOSIGNAL);
        }
    });
    std::string replyBuffer(replyFrame.size(), '\0');
    timed(state, [&] {
        ControlFrame::write(pair[0], request, {});
        std::size_t got = 0;
        while (got < replyFrame.size()) {
            got += std::size_t(::read(pair[0], replyBuffer.data() + got, replyFrame.size() - got));
        }
    });
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
}
BENCHMARK(BM_RawSocketPingPong)->UseRealTime()->ArgName("hog")->Arg(0)->Arg(1);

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
