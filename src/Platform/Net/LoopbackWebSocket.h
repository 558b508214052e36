#pragma once

// A WebSocket client to a server on this machine's loopback interface (127.0.0.1): whole messages
// of up to 64 MiB, pings answered by the WebSocket layer while a receive is outstanding, and no
// Origin header (a browser's DevTools server refuses foreign origins, and this is no page).
//
//   auto socket = LoopbackWebSocket::open(executor, 9222, "/devtools/page/1A2B");  // at once
//   co_await socket->send(R"({"id":1,"method":"Runtime.enable","params":{}})");  // waits for the handshake
//   std::optional<std::string> message = co_await socket->receive();  // absent: the peer closed
//   socket->close();                                                   // from any thread
//
// Failures: a refused port, a failed handshake, a message over the limit and every operation after
// close() throw boost::system::system_error with the transport's own code. Every message is
// delivered as UTF-8 text: a text message as its bytes (the WebSocket layer refuses one that is not
// UTF-8), a binary one with each ill-formed sequence replaced by U+FFFD. One receive at a time;
// sends may come from any task and go out in the order they were made.

#include "Runtime/Executors.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class LoopbackWebSocket {
public:
    static constexpr std::size_t defaultMaxMessage = std::size_t{64} << 20;

    // Starts connecting and the opening handshake on `executor`; returns without waiting.
    static std::shared_ptr<LoopbackWebSocket> open(const Executor& executor, std::uint16_t port,
                                                   std::string path,
                                                   std::size_t maxMessage = defaultMaxMessage);
    ~LoopbackWebSocket();
    LoopbackWebSocket(const LoopbackWebSocket&) = delete;
    LoopbackWebSocket& operator=(const LoopbackWebSocket&) = delete;

    // Sends one text message; returns once it is written.
    boost::asio::awaitable<void> send(std::string text);
    // The next whole message; absent when the peer closed the WebSocket.
    boost::asio::awaitable<std::optional<std::string>> receive();
    // Ends the connection: pending and later operations fail. Idempotent.
    void close();

private:
    struct Impl;
    explicit LoopbackWebSocket(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace obrisk
