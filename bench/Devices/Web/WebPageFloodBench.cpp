// A real headless Chromium page that logs 10,000 console lines a second and starts 1,200 requests
// that never finish, read the way the app reads an Android page: through the device's web inspector,
// the page's DevTools connection and its recorder. Each iteration evaluates a small expression in
// the flooding page; its time is reported beside the same evaluation in a quiet page of the same
// browser, and beside the evaluation's own limit. After the run the counters give the lines the
// recorder took per second and what its journals and its table of loading requests hold, beside
// their bounds (500, 500 and 1,000): a flood costs bounded memory and leaves the page answering.

#include "BenchTiming.h"
#include "Descendants.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Controller/AndroidWebController.h"
#include "Devices/Android/Controller/AndroidWebInspector.h"
#include "Devices/Stream/ControllerWork.h"
#include "Devices/Web/LoopbackDevTools.h"
#include "HeadlessChromium.h"
#include "LoopbackAnswerServer.h"
#include "LoopbackListener.h"
#include "Runtime/Actor.h"
#include "Runtime/Executors.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

constexpr auto evalLimit = 3s;

// Chromium's helpers outlive the browser for a moment, and its network service rewrites its own
// environment, so the browser's sweep by variable misses it: every one of them ends with the run.
DescendantGuard descendants;

// A loopback port that takes connections and never answers: requests to it stay loading.
using SilentPort = LoopbackListener;

// The page: 100 lines every 10 ms, and requests that never finish.
std::string floodPage(int silentPort) {
    return "<title>Flood</title><script>"
           "let n = 0;"
           "setInterval(() => { for (let i = 0; i < 100; i++) console.log('flood line ' + n++); }, 10);"
           "for (let i = 0; i < 1200; i++) fetch('http://127.0.0.1:" +
           std::to_string(silentPort) + "/hang/' + i).catch(() => {});</script>";
}

// The flood's page, answered from this machine: its pages may ask this machine's own ports (a
// page of no address may not).
std::string pageAnswer(const std::string& page) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + page;
}

// A new tab of the browser at `port`: DevTools takes /json/new only as a PUT.
bool openTab(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "PUT /json/new?about:blank HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Content-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[512];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        answer.assign(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    ::close(fd);
    return answer.starts_with("HTTP/1.1 200");
}

boost::asio::awaitable<std::size_t> loadingOf(std::shared_ptr<WebPageRecorder> recorder) {
    co_return recorder->loadingCount();
}

boost::asio::awaitable<std::string> noShell(std::string, Clock::Duration) {
    throw ControlError::unavailable("no device shell here");
    co_return std::string();
}

// The browser behind a scripted device whose only DevTools socket forwards to it, the inspector and
// the web tools over it, and the flooding and the quiet page.
struct Flood {
    testing::HeadlessChromium browser;
    SilentPort silent{4096};
    LoopbackAnswerServer site{pageAnswer(floodPage(silent.port()))};
    ExecutorPool pool{2};
    ControllerWork work;
    std::shared_ptr<AndroidWebInspector> inspector;
    std::unique_ptr<AndroidWebController> web;
    std::string flooding, quiet;
    AndroidWebInspector::Attachment attached;
    bool ready = false;

    template <class T>
    T await(boost::asio::awaitable<T> operation) {
        return submitTo(pool.executor(), std::move(operation)).get();
    }

    Flood() {
        if (!browser.available() || browser.port() == 0) {
            return;
        }
        const auto executor = pool.executor();
        const std::string port = std::to_string(browser.port());
        inspector = AndroidWebInspector::make(
            executor,
            AndroidWebInspector::Device{
                "bench",
                [](std::string line) -> boost::asio::awaitable<std::string> {
                    co_return line.starts_with("grep") ? "0000000000000000: 00000002 00000000 00010000 0001 "
                                                         "01 4242 @chrome_devtools_remote\n"
                                                       : "";
                },
                [port](std::vector<std::string> arguments) -> boost::asio::awaitable<std::string> {
                    co_return arguments.size() == 3 && arguments[1] == "tcp:0" ? port : std::string();
                },
                [executor](std::uint16_t to, std::string path) {
                    return LoopbackDevTools::get(executor, to, std::move(path), 3s);
                },
                [executor](std::uint16_t to, std::string target) {
                    return LoopbackDevTools::webSocket(executor, to, target);
                },
            });
        web = std::make_unique<AndroidWebController>(work, noShell, inspector);
        // A browser that cannot be reached leaves the benchmarks skipped.
        try {
            ready = prepare();
        } catch (const std::exception&) {
            ready = false;
        }
    }
    bool prepare() {
        // The browser's first tab floods (a tab in front keeps its timers at full pace); a second,
        // opened beside it, stays quiet.
        const auto pages = await(inspector->pages(0s));
        if (pages.empty()) {
            return false;
        }
        flooding = pages.front().id;
        attached = await(inspector->attachment(pages.front()));
        await(attached.connection->call(
            "Page.navigate", JSONObject{{"url", "http://127.0.0.1:" + std::to_string(site.port()) + "/"}},
            10s));
        const bool opened = openTab(browser.port());
        for (const auto& page : await(inspector->pages(0s))) {
            if (page.id != flooding) {
                quiet = page.id;
            }
        }
        return opened && !quiet.empty();
    }
    ~Flood() {
        if (inspector) {
            await(inspector->close());
        }
    }
};

Flood& flood() {
    static Flood shared;
    return shared;
}

void evaluateIn(benchmark::State& state, const std::string& page) {
    auto& f = flood();
    if (!f.ready) {
        state.SkipWithError("no Chromium here");
        return;
    }
    std::int64_t late = 0;
    timed(state, [&] {
        try {
            f.await(f.web->evaluate(page, "6 * 7", evalLimit));
        } catch (const ControlError&) {
            ++late;
        }
    });
    state.counters["eval_limit_us"] = std::chrono::duration<double, std::micro>(evalLimit).count();
    state.counters["failed_evals"] = static_cast<double>(late);
}

void BM_EvalInTheFloodingPage(benchmark::State& state) {
    auto& f = flood();
    if (!f.ready) {
        state.SkipWithError("no Chromium here");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto before = f.await(f.attached.recorder->consoleCopy()).last();
    evaluateIn(state, f.flooding);
    const auto console = f.await(f.attached.recorder->consoleCopy());
    const auto requests = f.await(f.attached.recorder->requestsCopy());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["lines_per_s"] = static_cast<double>(console.last() - before) / seconds;
    state.counters["console_kept"] = static_cast<double>(console.entries().size());
    state.counters["console_limit"] = static_cast<double>(WebPageRecorder::journalCapacity);
    state.counters["requests_kept"] = static_cast<double>(requests.entries().size());
    state.counters["requests_seen"] = static_cast<double>(requests.last() - requests.base());
    state.counters["loading_kept"] =
        static_cast<double>(f.await(f.attached.recorder->run(loadingOf(f.attached.recorder))));
    state.counters["loading_limit"] = static_cast<double>(WebPageRecorder::loadingCapacity);
}
BENCHMARK(BM_EvalInTheFloodingPage)->Iterations(200)->Unit(benchmark::kMillisecond);

// The peer: the same evaluation in a quiet page of the same browser.
void BM_EvalInAQuietPage(benchmark::State& state) {
    evaluateIn(state, flood().quiet);
}
BENCHMARK(BM_EvalInAQuietPage)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace obrisk
