#include "SocketDeadline.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include <cstdint>

namespace obrisk {

struct SocketDeadline::State {
    explicit State(boost::asio::ip::tcp::socket& socket) : socket(&socket), timer(socket.get_executor()) { }

    boost::asio::ip::tcp::socket* socket; // none once the deadline has ended
    boost::asio::steady_timer timer;
    std::uint64_t armed = 0; // the limit the timer waits for; 0: none
    std::uint64_t limits = 0;
    bool expired = false;
};

SocketDeadline::SocketDeadline(boost::asio::ip::tcp::socket& socket)
    : state_(std::make_shared<State>(socket)) { }

SocketDeadline::~SocketDeadline() {
    expiresNever();
    state_->socket = nullptr;
}

void SocketDeadline::expiresAfter(std::chrono::steady_clock::duration limit) {
    state_->armed = ++state_->limits;
    state_->timer.expires_after(limit);
    // A wait that was cancelled, or whose limit was replaced after it had already fired, ends nothing.
    state_->timer.async_wait([state = state_, limit = state_->armed](boost::system::error_code error) {
        if (error || state->armed != limit || !state->socket) {
            return;
        }
        state->armed = 0;
        state->expired = true;
        boost::system::error_code ignored;
        state->socket->close(ignored);
    });
}

void SocketDeadline::expiresNever() {
    state_->armed = 0;
    state_->timer.cancel();
}

bool SocketDeadline::expired() const {
    return state_->expired;
}

boost::system::error_code SocketDeadline::outcome(boost::system::error_code error) const {
    return error && state_->expired ? boost::system::error_code(boost::beast::error::timeout) : error;
}

} // namespace obrisk
