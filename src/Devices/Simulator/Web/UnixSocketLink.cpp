/*
 * Moves bytes over a local stream socket, with the reads, writes and closing of one link all run
 * on its strand, so they never touch the socket or the closed flag at the same time. A failed
 * connect is stored rather than thrown, and every send or receive looks at that stored result
 * first. The state is shared with the coroutines and with the posted close, so it can outlive the
 * link object.
 */
#include "Devices/Simulator/Web/UnixSocketLink.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Actor.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace obrisk {

namespace asio = boost::asio;

struct UnixSocketLink::State {
    explicit State(const Executor& executor) : strand(asio::make_strand(executor)), socket(strand) { }

    Strand strand;
    asio::local::stream_protocol::socket socket;
    boost::system::error_code connectError;
    bool closed = false;

    // Closing takes precedence: after close() the caller gets operation_aborted even if the
    // connect had failed too.
    void check() const {
        if (closed) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
        if (connectError) {
            throw boost::system::system_error(connectError);
        }
    }

    // Both parameters are taken by value so that they live in the coroutine's frame: the socket
    // and the buffer must stay valid until the whole write has finished.
    static asio::awaitable<void> write(std::shared_ptr<State> self, std::string bytes) {
        self->check();
        co_await asio::async_write(self->socket, asio::buffer(bytes), asio::use_awaitable);
    }

    static asio::awaitable<std::string> read(std::shared_ptr<State> self) {
        self->check();
        std::string chunk(receiveLimit, '\0');
        boost::system::error_code error;
        const std::size_t got = co_await self->socket.async_read_some(
            asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
        // Bytes that arrived are handed over before the error is looked at. A read of 300 bytes
        // shrinks the 65536-byte chunk to 300.
        if (got > 0) {
            chunk.resize(got);
            co_return chunk;
        }
        if (error == asio::error::eof) {
            throw ControlError::unavailable(std::string(closedText));
        }
        if (error) {
            throw boost::system::system_error(error);
        }
        throw ControlError::unavailable("Nothing was read.");
    }
};

std::shared_ptr<UnixSocketLink> UnixSocketLink::make(const Executor& executor, const std::string& path) {
    auto state = std::make_shared<State>(executor);
    // A local connect does not wait on the network: it is made or refused at once.
    state->socket.connect(asio::local::stream_protocol::endpoint(path), state->connectError);
    return std::shared_ptr<UnixSocketLink>(new UnixSocketLink(std::move(state)));
}

UnixSocketLink::~UnixSocketLink() {
    close();
}

asio::awaitable<void> UnixSocketLink::send(std::string bytes) {
    co_await runOn(state_->strand, State::write(state_, std::move(bytes)));
}

asio::awaitable<std::string> UnixSocketLink::receive() {
    co_return co_await runOn(state_->strand, State::read(state_));
}

void UnixSocketLink::close() {
    // The handler captures the state and not the link, because the destructor also comes through
    // here and the link is gone by the time the handler runs. Closing the socket aborts a pending
    // read, and a second close changes nothing.
    asio::post(state_->strand, [state = state_] {
        state->closed = true;
        boost::system::error_code ignored;
        state->socket.close(ignored);
    });
}

} // namespace obrisk
