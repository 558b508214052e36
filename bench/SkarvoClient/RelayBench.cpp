// What the relay costs an SDK: one request frame up and the hub's answer down, through the relay
// (ThroughRelay) beside the same exchange straight with the hub (HubDirect, the peer), in the same run.
// Each reports the round trip's p50_us and p95_us and exchanges per second; ThroughRelay adds the
// relay's own upward figures (up_p50_us, up_p95_us: arrival at the relay to the hub side taking the
// frame). The hub is an in-process Beast server that answers every frame with a control request, so
// that only the relay's own work and its extra loopback hops make the difference.
#include "Runtime/Actor.h"
#include "SkarvoClient/SkarvoRelay.h"

#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace obrisk;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

constexpr auto tupled = asio::as_tuple(asio::use_awaitable);
const std::string answer = R"({"type":"control.request","payload":{"command":"noop"}})";

asio::awaitable<void> answerFrames(tcp::socket socket) {
    socket.set_option(tcp::no_delay(true));
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.read_message_max(std::size_t{16} << 20);
    auto [acceptError] = co_await ws.async_accept(tupled);
    while (!acceptError) {
        boost::beast::flat_buffer buffer;
        auto [readError, size] = co_await ws.async_read(buffer, tupled);
        if (readError) {
            co_return;
        }
        ws.text(true);
        auto [writeError, written] = co_await ws.async_write(asio::buffer(answer), tupled);
        if (writeError) {
            co_return;
        }
    }
}

// The stand-in hub: answers every frame with one control request.
struct EchoHub {
    explicit EchoHub(const Executor& executor) : acceptor(executor, {asio::ip::address_v4::loopback(), 0}) {
        spawnDetached(executor, serve(this), "bench hub");
    }
    ~EchoHub() {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    static asio::awaitable<void> serve(EchoHub* hub) {
        for (;;) {
            auto [error, socket] = co_await hub->acceptor.async_accept(tupled);
            if (error) {
                co_return;
            }
            spawnDetached(hub->acceptor.get_executor(), answerFrames(std::move(socket)), "bench hub link");
        }
    }
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
    tcp::acceptor acceptor;
};

std::string requestFrame(std::size_t bodyBytes) {
    return R"({"type":"request","payload":{"id":"b1","url":"https://api.example.com/v1","method":"POST","startTime":1,"requestBody":")" +
           std::string(bodyBytes, 'x') + R"("}})";
}

void exchange(benchmark::State& state, std::uint16_t port) {
    asio::io_context io;
    websocket::stream<tcp::socket> sdk(io);
    sdk.next_layer().connect({asio::ip::address_v4::loopback(), port});
    sdk.next_layer().set_option(tcp::no_delay(true));
    sdk.handshake("127.0.0.1:" + std::to_string(port), "/");
    sdk.text(true);
    const std::string frame = requestFrame(static_cast<std::size_t>(state.range(0)));
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sdk.write(asio::buffer(frame));
        boost::beast::flat_buffer buffer;
        sdk.read(buffer);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p95_us"] = micros[micros.size() * 95 / 100];
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
    boost::system::error_code ignored;
    sdk.next_layer().close(ignored);
}

void HubDirect(benchmark::State& state) {
    ExecutorPool pool{2};
    EchoHub hub(pool.executor());
    exchange(state, hub.port());
}

void ThroughRelay(benchmark::State& state) {
    ExecutorPool pool{2};
    EchoHub hub(pool.executor());
    SkarvoRelay::Configuration configuration;
    configuration.hubPort = hub.port();
    auto store = std::make_shared<NetworkStore>();
    // The relay's own range first, another one when the app beside the run holds it.
    for (std::uint16_t first : {SkarvoPorts::relays.first, std::uint16_t{40000}}) {
        SkarvoRelay::Configuration tried = configuration;
        tried.ports = {first, static_cast<std::uint16_t>(first + 99)};
        auto candidate = std::make_unique<SkarvoRelay>(pool.executor(), tried, store);
        std::uint16_t port = 0;
        try {
            port = submitTo(pool.executor(), candidate->start()).get();
        } catch (const std::exception&) {
            continue;
        }
        exchange(state, port);
        const auto up = candidate->latency().summary();
        state.counters["up_p50_us"] = up.p50;
        state.counters["up_p95_us"] = up.p95;
        submitTo(pool.executor(), candidate->stop()).get();
        return;
    }
    state.SkipWithError("no free port for the relay");
}

BENCHMARK(HubDirect)->ArgName("body")->Arg(200)->Arg(256 << 10)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ThroughRelay)
    ->ArgName("body")
    ->Arg(200)
    ->Arg(256 << 10)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
