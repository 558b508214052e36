#pragma once

// The browser viewer's server: HTTP/1.1 with one WebSocket upgrade, on the loopback interface
// ("Open in Browser") or on one shared network address ("Share on Network…"). Every URL carries the
// server's own capability token; each accepted connection reads one request head, lets the gate
// decide, and then either sends one reply and closes or carries WebSocket messages both ways.
// All state of a server and its connections lives on the server's own serial queue (one thread).
//
//   WebServer server(WebServer::Reach::loopback(), WebServer::defaultPages(),
//                    [](std::shared_ptr<WebConnection> socket) { ...attach a viewer... });
//   std::uint16_t port = server.start();           // throws std::system_error
//   auto url = server.link(port);                  // "http://127.0.0.1:<port>/s/<token>/"
//   server.stop();
//
// Limits: 16 connections at once (more are dropped unanswered), 4 WebSockets (a fifth gets 503),
// 5 s for a request head, 64 MiB of frames queued and not yet sent.
//
// Light header: Boost.Asio and Beast (which reads the HTTP and carries the WebSocket) stay in the
// .cpp.

#include "App/Web/WebPage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace obrisk {

class Clock;

// One browser connection after the upgrade. send and close may be called from any thread; the
// handlers are called on the server's queue, in arrival order.
class WebConnection {
public:
    virtual ~WebConnection() = default;

    virtual void sendText(std::string_view text) = 0;
    virtual void sendBinary(std::span<const std::uint8_t> bytes) = 0;
    // Ends the connection (a close frame first); harmless when it has ended already.
    virtual void close() = 0;
    // Sets the handlers on the server's queue: onText gets each whole text message, onClose is
    // called once when the connection ends. Messages are not read before they are set (they wait in
    // the socket); when the connection has already ended, onClose is called at once.
    virtual void setHandlers(std::function<void(std::string)> onText, std::function<void()> onClose) = 0;
};

class WebServer {
public:
    struct Reach {
        std::optional<std::string> address; // absent: loopback; else a numeric IPv4 address

        static Reach loopback() { return {}; }
        static Reach network(std::string address) { return {std::move(address)}; }
    };
    using Pages = std::function<std::optional<WebPage::File>(std::string_view name)>;
    // Called on the server's queue, before the 101 reply is queued; must not block.
    using MakeViewer = std::function<void(std::shared_ptr<WebConnection>)>;

    static Pages defaultPages();

    WebServer(Reach reach, Pages pages, MakeViewer makeViewer, Clock* clock = nullptr);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on a port the system picks and returns it. Once per server; throws std::system_error.
    std::uint16_t start();
    // Stops listening and closes every connection (each WebSocket gets a close frame, and its viewer
    // hears at once). Returns at once; a stopped server is not started again. The destructor stops
    // the server and ends its queue only once every connection has ended, within about two seconds.
    void stop();

    const std::string& token() const;
    const Reach& reach() const;
    // The Host values the gate accepts: exactly the address (or 127.0.0.1) and the port.
    std::set<std::string> hosts(std::uint16_t port) const;
    std::string link(std::uint16_t port) const;
    // A link whose ticket opens the viewer once: its first page load gets a session cookie, and the
    // link itself is worth nothing after it. What is handed to other programs.
    std::string oneShotLink(std::uint16_t port) const;

    // For tests: open connections and admitted WebSockets, read on the queue.
    std::pair<std::size_t, int> counts() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace obrisk
