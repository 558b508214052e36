// The page list GET on its largest answer: 8 MiB (head and body) from a loopback server that keeps
// the connection open after answering, as a DevTools server does. The GET reads 64 KiB at a time,
// parses what it has after each read and stops at the body's Content-Length; it never waits for the
// end of the stream. Beside it, the same answer read whole with one blocking receive of its known
// size: the floor for moving 8 MiB over loopback.

#include "Devices/Web/LoopbackDevTools.h"
#include "LoopbackAnswerServer.h"
#include "Runtime/Actor.h"
#include "Runtime/Executors.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// The answer: a page list whose head and body together fill the GET's ceiling exactly.
std::string largestAnswer() {
    const std::string entry =
        R"({"description":"","devtoolsFrontendUrl":"","id":"0123456789ABCDEF0123456789ABCDEF",)"
        R"("title":"Shop","type":"page","url":"https://shop.example/basket"},)";
    const auto headFor = [](std::size_t body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
               std::to_string(body) + "\r\n\r\n";
    };
    const std::size_t total = LoopbackDevTools::bufferCeiling;
    const std::size_t body = total - headFor(total).size();
    std::string list = "[";
    while (list.size() + entry.size() + 1 < body) {
        list += entry;
    }
    list.back() = ']';
    list.append(body - list.size(), ' ');
    return headFor(body) + list;
}

LoopbackAnswerServer& server() {
    static LoopbackAnswerServer shared(largestAnswer());
    return shared;
}

void BM_ListGetIn64KiBReads(benchmark::State& state) {
    ExecutorPool pool(2);
    const auto port = server().port();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = submitTo(pool.executor(), LoopbackDevTools::get(pool.executor(), port, "/json/list", 10s))
                    .get()
                    .size();
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LoopbackDevTools::bufferCeiling));
}
BENCHMARK(BM_ListGetIn64KiBReads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peers: the same answer taken with blocking receives of its whole known size (`piece` 0) or of
// 64 KiB pieces, nothing parsed.
void readPlain(benchmark::State& state, std::size_t piece) {
    const auto port = server().port();
    const std::size_t total = LoopbackDevTools::bufferCeiling;
    std::string buffer(total, '\0');
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const std::string request = "GET /json/list HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::size_t got = 0;
        while (got < total) {
            const std::size_t asked = piece ? std::min(piece, total - got) : total - got;
            const ssize_t read = ::recv(fd, buffer.data() + got, asked, piece ? 0 : MSG_WAITALL);
            if (read <= 0) {
                break;
            }
            got += static_cast<std::size_t>(read);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer);
        if (got != total) {
            state.SkipWithError("the answer ended early");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void BM_ListReadWhole(benchmark::State& state) {
    readPlain(state, 0);
}
BENCHMARK(BM_ListReadWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListReadIn64KiBPieces(benchmark::State& state) {
    readPlain(state, LoopbackDevTools::receiveSize);
}
BENCHMARK(BM_ListReadIn64KiBPieces)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace obrisk
