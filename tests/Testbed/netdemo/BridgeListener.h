#pragma once

// The capture bridge as the network demo meets it: a WebSocket listener on a loopback port of the
// test's own, one connection at a time, and the upward frames it reads, classified and read as the
// relay does (hello identities, request records).

#include "SkarvoClient/BridgeFrames.h"
#include "SkarvoClient/NetworkRecord.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace obrisk::testing {

class BridgeListener {
public:
    BridgeListener() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) { }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Where the SDK's URL points.
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/"; }

    // Takes the next connection and its upgrade; false when none came within the limit.
    bool accept(std::chrono::seconds limit = std::chrono::seconds(30)) {
        socket_ = std::make_unique<Socket>(io_);
        bool upgraded = false;
        acceptor_.async_accept(socket_->next_layer(), [&](boost::system::error_code error) {
            if (!error) {
                socket_->async_accept([&](boost::system::error_code failed) { upgraded = !failed; });
            }
        });
        return finish(limit) && upgraded;
    }

    // The next upward frame of the connection, as the relay classifies it; nothing when none came
    // within 10 s.
    std::optional<BridgeFrames::Upward> next() {
        if (!socket_) {
            return std::nullopt;
        }
        boost::beast::flat_buffer buffer;
        bool read = false;
        socket_->async_read(buffer, [&](boost::system::error_code error, std::size_t) { read = !error; });
        if (!finish(std::chrono::seconds(10)) || !read) {
            return std::nullopt;
        }
        return BridgeFrames::upward(boost::beast::buffers_to_string(buffer.data()));
    }

    // The identity of the next frame when it is a hello.
    std::optional<NetworkPeerIdentity> hello() {
        auto frame = next();
        const auto* said = frame ? std::get_if<BridgeFrames::Hello>(&*frame) : nullptr;
        return said ? std::optional(said->identity) : std::nullopt;
    }

    // The record of the next frame when it is a request the relay would store for `appID`.
    std::optional<NetworkRecord> request(const std::string& appID) {
        auto frame = next();
        const auto* made = frame ? std::get_if<BridgeFrames::Request>(&*frame) : nullptr;
        return made ? NetworkRecord::fromPayload(made->payload, appID) : std::nullopt;
    }

private:
    // Runs what was started until it is done or `limit` passed; false (and the connection dropped)
    // when time ran out.
    bool finish(std::chrono::seconds limit) {
        io_.restart();
        io_.run_for(limit);
        if (!io_.stopped()) {
            boost::system::error_code ignored;
            acceptor_.cancel(ignored);
            if (socket_) {
                socket_->next_layer().close(ignored);
            }
            io_.restart();
            io_.run();
            return false;
        }
        return true;
    }

    using Socket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::unique_ptr<Socket> socket_;
};

} // namespace obrisk::testing
