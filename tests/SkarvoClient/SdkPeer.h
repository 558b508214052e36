#pragma once

// An app's capture SDK as the relay meets it: a plain blocking WebSocket client on 127.0.0.1 with
// the extra upgrade headers a test chooses, whose reads give up after a bounded time.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obrisk::testing {

class SdkPeer {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    explicit SdkPeer(std::uint16_t port, Headers headers = {}) : socket_(io_) {
        boost::asio::ip::tcp::socket& tcp = socket_.next_layer();
        tcp.connect({boost::asio::ip::address_v4::loopback(), port}, error_);
        if (error_) {
            return;
        }
        timeval limit{10, 0};
        ::setsockopt(tcp.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        socket_.set_option(boost::beast::websocket::stream_base::decorator(
            [headers = std::move(headers)](boost::beast::websocket::request_type& request) {
                for (const auto& [name, value] : headers) {
                    request.insert(name, value);
                }
            }));
        socket_.read_message_max(std::size_t{16} << 20);
        socket_.handshake("127.0.0.1:" + std::to_string(port), "/", error_);
    }

    // The connection's or the handshake's failure, if any.
    boost::system::error_code error() const { return error_; }

    bool send(const std::string& text, bool binary = false) {
        socket_.binary(binary);
        boost::system::error_code error;
        socket_.write(boost::asio::buffer(text), error);
        return !error;
    }

    // The next message; absent when the relay closed or nothing came within 10 s.
    std::optional<std::string> read() {
        boost::beast::flat_buffer buffer;
        boost::system::error_code error;
        socket_.read(buffer, error);
        if (error) {
            return std::nullopt;
        }
        return boost::beast::buffers_to_string(buffer.data());
    }

    void drop() {
        boost::system::error_code ignored;
        socket_.next_layer().close(ignored);
    }

private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket_;
    boost::system::error_code error_;
};

} // namespace obrisk::testing
