#include "Devices/Web/LoopbackDevTools.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Web/DevToolsTarget.h"
#include "Devices/Web/LoopbackHTTPAnswer.h"
#include "Platform/Net/LoopbackWebSocket.h"
#include "Runtime/Actor.h"
#include "Runtime/OneShot.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace obrisk {

namespace asio = boost::asio;

namespace loopbackDevToolsDetail {

// One GET's connection and latch, shared by the reading coroutine and the waiting caller.
struct Fetch : std::enable_shared_from_this<Fetch> {
    explicit Fetch(const Executor& executor) : strand(asio::make_strand(executor)), socket(strand) { }
    Strand strand;
    asio::ip::tcp::socket socket;
    OneShot<std::optional<std::string>> outcome;

    asio::awaitable<void> run(std::uint16_t port, std::string request) {
        const auto self = shared_from_this();
        const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
        auto [connectError] = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
        if (connectError) {
            outcome.settle(std::nullopt);
            co_return;
        }
        auto [writeError, written] =
            co_await asio::async_write(socket, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
        (void)written;
        if (writeError) {
            outcome.settle(std::nullopt);
            co_return;
        }
        // Room for the largest answer taken at once: a growing buffer would be moved, and its new
        // pages faulted in, a dozen times on the way to 8 MiB. Pages never written cost nothing.
        std::string buffer;
        buffer.reserve(LoopbackDevTools::bufferCeiling + LoopbackDevTools::receiveSize);
        std::string chunk(LoopbackDevTools::receiveSize, '\0');
        while (!outcome.isSettled()) {
            auto [readError, size] =
                co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
            buffer.append(chunk.data(), size);
            const bool closed = static_cast<bool>(readError);
            auto answer = LoopbackHTTPAnswer::parse(buffer, closed);
            if (answer.state == LoopbackHTTPAnswer::State::complete) {
                outcome.settle(answer.status == 200 ? std::optional(std::move(answer.body)) : std::nullopt);
            } else if (answer.state == LoopbackHTTPAnswer::State::malformed || closed ||
                       buffer.size() > LoopbackDevTools::bufferCeiling) {
                outcome.settle(std::nullopt);
            }
        }
    }
};

// The page's WebSocket as the protocol's carrier: a close message or a socket already closed is
// the closed text; the transport's own errors pass through.
class PageSocket final : public CDPTransport {
public:
    explicit PageSocket(std::shared_ptr<LoopbackWebSocket> socket) : socket_(std::move(socket)) { }
    ~PageSocket() override { socket_->close(); }
    asio::awaitable<void> send(std::string message) override { return socket_->send(std::move(message)); }
    asio::awaitable<std::string> receive() override {
        auto message = co_await socket_->receive();
        if (!message) {
            throw ControlError::unavailable(std::string(LoopbackDevTools::closedText));
        }
        co_return std::move(*message);
    }
    void close() override { socket_->close(); }

private:
    std::shared_ptr<LoopbackWebSocket> socket_;
};

} // namespace loopbackDevToolsDetail

asio::awaitable<std::string> LoopbackDevTools::get(Executor executor, std::uint16_t port, std::string path,
                                                   Clock::Duration timeout, Clock& clock) {
    if (port == 0) {
        throw ControlError::failed("Not a port.");
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    auto fetch = std::make_shared<loopbackDevToolsDetail::Fetch>(executor);
    spawnDetached(Executor(fetch->strand), fetch->run(port, request), "DevTools page list");
    auto outcome = co_await fetch->outcome.value(timeout, clock);
    fetch->outcome.settle(std::nullopt);
    asio::post(fetch->strand, [fetch] {
        boost::system::error_code ignored;
        fetch->socket.close(ignored);
    });
    if (!outcome || !*outcome) {
        throw ControlError::unavailable("The page inspector on port " + std::to_string(port) +
                                        " didn't answer.");
    }
    co_return std::move(**outcome);
}

std::shared_ptr<CDPTransport> LoopbackDevTools::webSocket(const Executor& executor, std::uint16_t port,
                                                          const std::string& target) {
    // The target goes into the path as it is; only an id of the page list's form may.
    if (!DevToolsTarget::isValidID(target)) {
        throw ControlError::notFound("That pageId isn't one from device_web_pages.");
    }
    return std::make_shared<loopbackDevToolsDetail::PageSocket>(
        LoopbackWebSocket::open(executor, port, "/devtools/page/" + target));
}

} // namespace obrisk
