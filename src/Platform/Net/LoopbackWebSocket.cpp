#include "LoopbackWebSocket.h"

#include "Runtime/Actor.h"
#include "Runtime/OneShot.h"
#include "Runtime/Text.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <system_error>

namespace obrisk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

struct LoopbackWebSocket::Impl : std::enable_shared_from_this<Impl> {
    Impl(const Executor& executor, std::uint16_t port, std::string path, std::size_t maxMessage)
        : strand(asio::make_strand(executor)), stream(strand), port(port), path(std::move(path)),
          maxMessage(maxMessage) { }

    Strand strand;
    // Over the plain socket, and without the compressor that is never offered: the WebSocket keeps the
    // handshake's time limit itself, and a stream with time limits of its own, none of them used here,
    // would be compiled into every operation.
    websocket::stream<asio::ip::tcp::socket, false> stream;
    std::uint16_t port;
    std::string path;
    std::size_t maxMessage;
    // The handshake's outcome (wrapped: a bare error code would read as a failed completion).
    struct Opened {
        boost::system::error_code error;
    };
    OneShot<Opened> ready;
    bool closed = false; // on the strand
    bool writing = false; // on the strand
    std::deque<OneShot<>> writers; // sends waiting their turn, on the strand

    asio::awaitable<void> connect() {
        const auto self = shared_from_this();
        const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
        auto [connectError] =
            co_await stream.next_layer().async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
        if (connectError || closed) {
            ready.settle(Opened{connectError ? connectError : asio::error::operation_aborted});
            co_return;
        }
        stream.read_message_max(maxMessage);
        stream.auto_fragment(false);
        // No time limits of the stream's own: callers bound every wait, and a quiet page is no fault.
        websocket::stream_base::timeout limits =
            websocket::stream_base::timeout::suggested(beast::role_type::client);
        limits.handshake_timeout = std::chrono::seconds(10);
        stream.set_option(limits);
        const std::string host = "127.0.0.1:" + std::to_string(port);
        auto [handshakeError] =
            co_await stream.async_handshake(host, path, asio::as_tuple(asio::use_awaitable));
        ready.settle(Opened{closed && !handshakeError ? asio::error::operation_aborted : handshakeError});
    }

    asio::awaitable<void> sendOnStrand(std::string text) {
        const auto self = shared_from_this();
        const auto opened = co_await ready.value();
        if (opened.error) {
            throw boost::system::system_error(opened.error);
        }
        while (writing) {
            OneShot<> turn;
            writers.push_back(turn);
            co_await turn.value();
        }
        if (closed) {
            passTurn();
            throw boost::system::system_error(asio::error::operation_aborted);
        }
        writing = true;
        stream.text(true);
        auto [error, written] =
            co_await stream.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        (void)written;
        writing = false;
        passTurn();
        if (error) {
            throw boost::system::system_error(error);
        }
    }

    void passTurn() {
        if (!writers.empty()) {
            auto next = writers.front();
            writers.pop_front();
            next.settle();
        }
    }

    asio::awaitable<std::optional<std::string>> receiveOnStrand() {
        const auto self = shared_from_this();
        const auto opened = co_await ready.value();
        if (opened.error) {
            throw boost::system::system_error(opened.error);
        }
        if (closed) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
        beast::flat_buffer buffer;
        auto [error, size] = co_await stream.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        (void)size;
        if (error == websocket::error::closed) {
            co_return std::nullopt;
        }
        if (error) {
            throw boost::system::system_error(error);
        }
        // A text message was checked as UTF-8 by the WebSocket layer; a binary one arrives as any
        // bytes, and one bad byte in it must not make the whole message unreadable to a JSON reader.
        std::string message = beast::buffers_to_string(buffer.data());
        if (stream.got_binary()) {
            message = text::repairedUTF8(message);
        }
        co_return message;
    }

    void closeOnStrand() {
        if (closed) {
            return;
        }
        closed = true;
        boost::system::error_code ignored;
        stream.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        stream.next_layer().close(ignored);
    }
};

LoopbackWebSocket::LoopbackWebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) { }

LoopbackWebSocket::~LoopbackWebSocket() {
    close();
}

std::shared_ptr<LoopbackWebSocket> LoopbackWebSocket::open(const Executor& executor, std::uint16_t port,
                                                           std::string path, std::size_t maxMessage) {
    auto impl = std::make_shared<Impl>(executor, port, std::move(path), maxMessage);
    spawnDetached(Executor(impl->strand), impl->connect(), "WebSocket handshake");
    return std::shared_ptr<LoopbackWebSocket>(new LoopbackWebSocket(std::move(impl)));
}

asio::awaitable<void> LoopbackWebSocket::send(std::string text) {
    return runOn(impl_->strand, impl_->sendOnStrand(std::move(text)));
}

asio::awaitable<std::optional<std::string>> LoopbackWebSocket::receive() {
    return runOn(impl_->strand, impl_->receiveOnStrand());
}

void LoopbackWebSocket::close() {
    asio::post(impl_->strand, [impl = impl_] { impl->closeOnStrand(); });
}

} // namespace obrisk
