#pragma once

// A byte link to a simulator's web inspector daemon: one complete frame out per send, the next
// chunk of bytes in per receive. close() tears it down, after which a pending receive fails. Two
// links are the same link when they are the same object.
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include <boost/asio/awaitable.hpp>

#include <string>

namespace obrisk {

class WebInspectorLink {
public:
    virtual ~WebInspectorLink() = default;
    virtual boost::asio::awaitable<void> send(std::string bytes) = 0;
    // The next non-empty chunk; throws once the peer has closed or on an error.
    virtual boost::asio::awaitable<std::string> receive() = 0;
    virtual void close() = 0;
};

} // namespace obrisk
