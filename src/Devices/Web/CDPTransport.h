#pragma once

// A carrier of whole DevTools protocol messages (text) to and from one page.
//   send: returns once the carrier took the message; receive: the next whole message, or fails when
//   no more can come; close: ends the carrier, so pending and later operations fail.

#include <boost/asio/awaitable.hpp>

#include <string>

namespace obrisk {

class CDPTransport {
public:
    virtual ~CDPTransport() = default;
    virtual boost::asio::awaitable<void> send(std::string message) = 0;
    virtual boost::asio::awaitable<std::string> receive() = 0;
    virtual void close() = 0;
};

} // namespace obrisk
