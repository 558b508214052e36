#include "BoundedWait.h"
#include "Platform/Net/LoopbackWebSocket.h"
#include "Runtime/Actor.h"
#include "Runtime/Executors.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <thread>

namespace obrisk {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using testing::settled;

// A WebSocket server that pings first, sends a text, two binary messages (the second not UTF-8) and an
// oversized message on its first connection, and closes the second one at once.
struct PeerServer {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
    std::atomic<bool> sawOrigin{true};
    std::atomic<bool> sawPong{false};
    std::string path;
    std::string fromClient;
    std::thread thread;

    PeerServer() {
        thread = std::thread([this] {
            // The client ending a connection ends that part of the script.
            try {
                serveFirst();
            } catch (const std::exception&) { }
            try {
                serveSecond();
            } catch (const std::exception&) { }
        });
    }
    ~PeerServer() { thread.join(); }
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    websocket::stream<asio::ip::tcp::socket> accept() {
        websocket::stream<asio::ip::tcp::socket> ws(acceptor.accept());
        beast::flat_buffer buffer;
        beast::http::request<beast::http::string_body> request;
        beast::http::read(ws.next_layer(), buffer, request);
        sawOrigin = request.count(beast::http::field::origin) > 0;
        path = std::string(request.target());
        ws.accept(request);
        return ws;
    }
    void serveFirst() {
        auto ws = accept();
        ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
            sawPong = sawPong || kind == websocket::frame_type::pong;
        });
        ws.ping("are you there");
        ws.text(true);
        ws.write(asio::buffer(std::string("hello")));
        beast::flat_buffer incoming;
        ws.read(incoming); // the pong comes in before the client's message
        fromClient = beast::buffers_to_string(incoming.data());
        ws.binary(true);
        ws.write(asio::buffer(std::string("bin")));
        ws.write(asio::buffer(std::string("{\"id\":1,\"v\":\"b\xFFin\xE2\x82\"}\xC3")));
        ws.text(true);
        ws.write(asio::buffer(std::string(2048, 'x')));
        beast::flat_buffer rest;
        ws.read(rest); // until the client gives up on the oversized message
    }
    void serveSecond() {
        auto ws = accept();
        ws.close(websocket::close_code::normal);
    }
};

TEST(LoopbackWebSocketTest, PongsWithoutOriginAndBoundsMessages) {
    PeerServer server;
    ExecutorPool pool(2);
    auto socket = LoopbackWebSocket::open(pool.executor(), server.port(), "/devtools/page/A1", 1024);
    EXPECT_EQ(settled(submitTo(pool.executor(), socket->receive()), "hello"), "hello");
    settled(submitTo(pool.executor(), socket->send("from the client")), "the send");
    EXPECT_EQ(settled(submitTo(pool.executor(), socket->receive()), "the binary"), "bin");
    // A binary message is read as UTF-8 whatever its bytes, so a JSON reader still takes it whole.
    EXPECT_EQ(settled(submitTo(pool.executor(), socket->receive()), "the ill-formed binary"),
              "{\"id\":1,\"v\":\"b\uFFFDin\uFFFD\"}\uFFFD");
    try {
        settled(submitTo(pool.executor(), socket->receive()), "the oversized message");
        ADD_FAILURE() << "no error";
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), websocket::error::message_too_big);
    }
    socket->close();
    EXPECT_FALSE(server.sawOrigin.load());
    EXPECT_TRUE(server.sawPong.load());
    EXPECT_EQ(server.path, "/devtools/page/A1");
    EXPECT_EQ(server.fromClient, "from the client");

    auto closing = LoopbackWebSocket::open(pool.executor(), server.port(), "/devtools/page/B2");
    EXPECT_EQ(settled(submitTo(pool.executor(), closing->receive()), "the close"), std::nullopt);
    closing->close();
    EXPECT_THROW(settled(submitTo(pool.executor(), closing->send("late")), "a late send"),
                 boost::system::system_error);
}

} // namespace
} // namespace obrisk
