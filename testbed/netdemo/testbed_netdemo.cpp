// testbed-netdemo: the process of the testbed phone's network demo app. A tap on its button (SIGUSR1
// from the device) makes one real HTTP GET to a small server the app runs on loopback, and the app's
// capture SDK reports the exchange the way the companion product's SDK does: a WebSocket to the
// capture bridge, a runtime.hello with the app's identity on every connection, then one "request"
// frame per exchange. Without a bridge it tries once a second for up to 30 seconds and keeps the
// frames it could not send (a bounded number) until one opens; the next exchange tries again.
//
//   testbed-netdemo --bundle <id> --name <Name> --platform android|ios --simulator 0|1 --model <model>
//                   [--framework <socket>]
//
// Where the bridge is: on an Android device port 8989 of the device itself, which the device's
// framework socket maps to this machine's loopback port of its reverse (none while no reverse is set);
// on a simulator the URL in SKARVO_BRIDGE_URL of the launch environment.

#include "NetDemoFrames.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include <unistd.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace obrisk::testbed {
namespace {

constexpr auto bridgeRetry = 1s;
constexpr auto bridgeWindow = 30s;
constexpr std::size_t framesKept = 100;
// The framework's request for the loopback port of a reversed device port.
constexpr std::uint8_t frameworkDevicePort = 207;
constexpr int bridgeDevicePort = 8989;

struct Options {
    NetDemoIdentity identity;
    std::string framework;
    std::string bridgeURL;
};

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Where the bridge is right now: a host, a port, the Host header and the target; nothing while the
// device has no way there.
struct BridgeAddress {
    std::string host;
    std::string port;
    std::string hostHeader;
    std::string target;
};

class NetDemo {
public:
    NetDemo(asio::io_context& io, Options options)
        : io_(io), options_(std::move(options)), server_(io, {asio::ip::address_v4::loopback(), 0}),
          wake_(io) {
        wake_.expires_at(Clock::time_point::max());
    }

    void start() {
        asio::co_spawn(io_, serve(), asio::detached);
        if (!options_.framework.empty() || !options_.bridgeURL.empty()) {
            asio::co_spawn(io_, bridge(), asio::detached);
        }
    }

    // One tap: one exchange, reported.
    void tapped() { asio::co_spawn(io_, exchange(++exchanges_), asio::detached); }

private:
    // The app's own server: every GET gets a small JSON answer.
    asio::awaitable<void> serve() {
        for (;;) {
            tcp::socket peer = co_await server_.async_accept(asio::use_awaitable);
            asio::co_spawn(io_, answer(std::move(peer)), asio::detached);
        }
    }

    static asio::awaitable<void> answer(tcp::socket peer) {
        try {
            beast::flat_buffer buffer;
            http::request<http::string_body> request;
            co_await http::async_read(peer, buffer, request, asio::use_awaitable);
            http::response<http::string_body> response{http::status::ok, request.version()};
            response.set(http::field::server, "netdemo");
            response.set(http::field::content_type, "application/json");
            response.body() = netDemoResponseBody(std::string(request.target()));
            response.prepare_payload();
            co_await http::async_write(peer, response, asio::use_awaitable);
            boost::system::error_code ignored;
            peer.shutdown(tcp::socket::shutdown_both, ignored);
        } catch (const std::exception&) {
            // A client that went away mid-exchange: nothing to answer.
        }
    }

    asio::awaitable<void> exchange(int number) {
        NetDemoExchange made;
        made.number = number;
        made.url = "http://127.0.0.1:" + std::to_string(server_.local_endpoint().port()) +
                   "/hello?n=" + std::to_string(number);
        made.startTime =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const auto began = Clock::now();
        try {
            tcp::socket socket(io_);
            co_await socket.async_connect(server_.local_endpoint(), asio::use_awaitable);
            const auto connected = Clock::now();
            http::request<http::empty_body> request{http::verb::get, "/hello?n=" + std::to_string(number),
                                                    11};
            request.set(http::field::host, "127.0.0.1:" + std::to_string(server_.local_endpoint().port()));
            request.set(http::field::user_agent, "NetworkDemo/1.0");
            request.set(http::field::accept, "application/json");
            for (const auto& field : request) {
                made.requestHeaders.emplace_back(std::string(field.name_string()),
                                                 std::string(field.value()));
            }
            co_await http::async_write(socket, request, asio::use_awaitable);
            beast::flat_buffer buffer;
            http::response_parser<http::string_body> parser;
            co_await http::async_read_header(socket, buffer, parser, asio::use_awaitable);
            const auto firstByte = Clock::now();
            co_await http::async_read(socket, buffer, parser, asio::use_awaitable);
            const auto done = Clock::now();
            const auto& response = parser.get();
            made.status = static_cast<int>(response.result_int());
            for (const auto& field : response) {
                made.responseHeaders.emplace_back(std::string(field.name_string()),
                                                  std::string(field.value()));
            }
            made.responseBody = response.body();
            made.connectMs = millisecondsBetween(began, connected);
            made.ttfbMs = millisecondsBetween(connected, firstByte);
            made.downloadMs = millisecondsBetween(firstByte, done);
        } catch (const std::exception& failed) {
            made.error = failed.what();
        }
        made.durationMs = millisecondsBetween(began, Clock::now());
        send(netDemoRequestFrame(options_.identity, made));
    }

    void send(std::string frame) {
        outbox_.push_back(std::move(frame));
        ++queued_;
        while (outbox_.size() > framesKept) {
            outbox_.pop_front();
        }
        wake_.cancel();
    }

    // Waits until woken (a frame to send, the connection closed) or `limit` passed.
    asio::awaitable<void> sleep(std::optional<Clock::duration> limit) {
        if (limit) {
            wake_.expires_after(*limit);
        } else {
            wake_.expires_at(Clock::time_point::max());
        }
        boost::system::error_code ignored;
        co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

    // The bridge's address now; nothing while there is no way there.
    asio::awaitable<std::optional<BridgeAddress>> address() {
        if (!options_.bridgeURL.empty()) {
            auto url = boost::urls::parse_uri(options_.bridgeURL);
            if (!url || (url->scheme() != "ws") || url->host().empty()) {
                co_return std::nullopt;
            }
            BridgeAddress where{std::string(url->host()), url->has_port() ? std::string(url->port()) : "80",
                                std::string(url->encoded_host_and_port()),
                                url->encoded_path().empty() ? "/" : std::string(url->encoded_target())};
            co_return where;
        }
        // The device's own port 8989: where the device's framework says its reverse listens.
        try {
            asio::local::stream_protocol::socket framework(io_);
            co_await framework.async_connect(asio::local::stream_protocol::endpoint(options_.framework),
                                             asio::use_awaitable);
            const std::string body = std::to_string(bridgeDevicePort);
            std::string request(1, static_cast<char>(frameworkDevicePort));
            for (int i = 0; i < 4; ++i) {
                request += static_cast<char>(body.size() >> (8 * i) & 0xFF);
            }
            request += body;
            co_await asio::async_write(framework, asio::buffer(request), asio::use_awaitable);
            std::array<unsigned char, 5> head{};
            co_await asio::async_read(framework, asio::buffer(head), asio::use_awaitable);
            std::uint32_t length = 0;
            for (int i = 4; i >= 1; --i) {
                length = length << 8 | head[static_cast<std::size_t>(i)];
            }
            if (length > 64) {
                co_return std::nullopt;
            }
            std::string answer(length, '\0');
            co_await asio::async_read(framework, asio::buffer(answer), asio::use_awaitable);
            if (head[0] != 0) {
                co_return std::nullopt;
            }
            co_return BridgeAddress{"127.0.0.1", answer, "localhost:" + body, "/"};
        } catch (const std::exception&) {
            co_return std::nullopt;
        }
    }

    // Without compression, which no peer of the demo asks for: it would be compiled into every operation.
    using WebSocket = beast::websocket::stream<tcp::socket, false>;

    asio::awaitable<std::unique_ptr<WebSocket>> connect() {
        auto where = co_await address();
        if (!where) {
            co_return nullptr;
        }
        try {
            tcp::resolver resolver(io_);
            auto found = co_await resolver.async_resolve(where->host, where->port, asio::use_awaitable);
            auto socket = std::make_unique<WebSocket>(io_);
            co_await asio::async_connect(socket->next_layer(), found, asio::use_awaitable);
            socket->next_layer().set_option(tcp::no_delay(true));
            co_await socket->async_handshake(where->hostHeader, where->target, asio::use_awaitable);
            co_return socket;
        } catch (const std::exception&) {
            co_return nullptr;
        }
    }

    // Reads what comes down (welcomes, control requests) until the connection ends.
    asio::awaitable<void> drain(std::shared_ptr<WebSocket> socket, int connection) {
        beast::flat_buffer buffer;
        boost::system::error_code error;
        while (!error) {
            co_await socket->async_read(buffer, asio::redirect_error(asio::use_awaitable, error));
            buffer.clear();
        }
        // An earlier connection's end says nothing about the one open now.
        if (connection == connection_) {
            open_ = false;
            wake_.cancel();
        }
    }

    asio::awaitable<void> bridge() {
        for (;;) {
            std::shared_ptr<WebSocket> socket;
            for (auto until = Clock::now() + bridgeWindow; !socket && Clock::now() < until;) {
                socket = co_await connect();
                if (!socket) {
                    co_await sleep(bridgeRetry);
                }
            }
            if (!socket) {
                // No bridge within the window: the next exchange tries again.
                const auto waiting = queued_;
                while (queued_ == waiting) {
                    co_await sleep(std::nullopt);
                }
                continue;
            }
            open_ = true;
            ++connection_;
            try {
                socket->text(true);
                co_await socket->async_write(asio::buffer(netDemoHelloFrame(options_.identity)),
                                             asio::use_awaitable);
                asio::co_spawn(io_, drain(socket, connection_), asio::detached);
                while (open_) {
                    while (open_ && !outbox_.empty()) {
                        const std::string frame = outbox_.front();
                        co_await socket->async_write(asio::buffer(frame), asio::use_awaitable);
                        outbox_.pop_front();
                    }
                    if (open_) {
                        co_await sleep(std::nullopt);
                    }
                }
            } catch (const std::exception&) {
                // The bridge went away: connect again, the frame not sent stays first.
            }
            open_ = false;
            boost::system::error_code ignored;
            socket->next_layer().close(ignored);
        }
    }

    asio::io_context& io_;
    Options options_;
    tcp::acceptor server_;
    asio::steady_timer wake_;
    std::deque<std::string> outbox_;
    bool open_ = false;
    int connection_ = 0;
    std::uint64_t queued_ = 0; // frames ever queued
    int exchanges_ = 0;
};

} // namespace
} // namespace obrisk::testbed

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    obrisk::testbed::Options options;
    auto& identity = options.identity;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--bundle") {
            identity.bundleID = value;
        } else if (flag == "--name") {
            identity.appName = value;
        } else if (flag == "--platform") {
            identity.platform = value;
        } else if (flag == "--simulator") {
            identity.isSimulator = value == "1";
        } else if (flag == "--model") {
            identity.deviceModel = value;
        } else if (flag == "--framework") {
            options.framework = value;
        } else {
            std::cerr << "testbed-netdemo: unknown option " << flag << "\n";
            return 64;
        }
    }
    if (const char* url = std::getenv("SKARVO_BRIDGE_URL"); url && options.framework.empty()) {
        options.bridgeURL = url;
    }
    asio::io_context io(1);
    obrisk::testbed::NetDemo demo(io, std::move(options));
    asio::signal_set ending(io, SIGTERM, SIGINT, SIGHUP);
    ending.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    asio::signal_set taps(io, SIGUSR1);
    std::function<void(const boost::system::error_code&, int)> onTap =
        [&](const boost::system::error_code& error, int) {
            if (!error) {
                demo.tapped();
                taps.async_wait(onTap);
            }
        };
    taps.async_wait(onTap);
    // An app ends with the device that runs it, however the device ended.
    const pid_t device = ::getppid();
    asio::steady_timer watch(io);
    std::function<void(const boost::system::error_code&)> onWatch =
        [&](const boost::system::error_code& error) {
            if (error) {
                return;
            }
            if (::getppid() != device) {
                io.stop();
                return;
            }
            watch.expires_after(1s);
            watch.async_wait(onWatch);
        };
    watch.expires_after(1s);
    watch.async_wait(onWatch);
    // The device starts the app with taps held back, so that one made at once is not lost before
    // the app listens for it.
    sigset_t tap;
    sigemptyset(&tap);
    sigaddset(&tap, SIGUSR1);
    sigprocmask(SIG_UNBLOCK, &tap, nullptr);
    demo.start();
    io.run();
    return 0;
}
