#pragma once

// A time limit on the operations of a plain TCP socket, for code that reads and writes the socket
// itself rather than through a stream type that keeps time limits of its own (which would be compiled
// into every operation on it): once the limit passes the socket is closed, so that its pending and
// later operations end with an error, and outcome() tells such an error as a time-out.
//
//   SocketDeadline deadline(socket);
//   deadline.expiresAfter(std::chrono::seconds(10));
//   auto [error] = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
//   error = deadline.outcome(error);             // boost::beast::error::timeout once the limit passed
//   deadline.expiresNever();
//
// The limit is kept on the socket's executor, like the socket's own operations; a new limit, expiresNever
// and the end of the deadline disarm one that has not passed yet. The socket must outlive the deadline.

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <system_error>

namespace obrisk {

class SocketDeadline {
public:
    explicit SocketDeadline(boost::asio::ip::tcp::socket& socket);
    ~SocketDeadline();
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    void expiresAfter(std::chrono::steady_clock::duration limit);
    void expiresNever();
    // Whether a limit passed and closed the socket.
    bool expired() const;
    // The error of an operation on the socket as the caller should see it: a time-out when a limit
    // ended it, the error itself otherwise.
    boost::system::error_code outcome(boost::system::error_code error) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
