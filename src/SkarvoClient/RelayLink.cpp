#include "RelayLink.h"

#include "Platform/Net/SocketDeadline.h"
#include "SkarvoClient/BridgeFrames.h"
#include "SkarvoClient/NetworkRecord.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <strings.h>

namespace obrisk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr auto tupled = asio::as_tuple(asio::use_awaitable);

// Over the plain socket, and without the compressor that no side ever offers: the WebSocket keeps its
// handshake's time limit itself and a SocketDeadline the limits before the handshake, where a stream
// with time limits of its own would be compiled into every operation of HTTP and the WebSocket over it.
using Socket = websocket::stream<asio::ip::tcp::socket, false>;

bool hasHeader(const http::fields& fields, const char* name) {
    for (const auto& field : fields) {
        if (field.name_string().size() == std::strlen(name) &&
            ::strncasecmp(field.name_string().data(), name, std::strlen(name)) == 0) {
            return true;
        }
    }
    return false;
}

std::string_view bytesOf(const beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

void limitMessages(Socket& socket, beast::role_type role) {
    socket.read_message_max(RelayLink::messageLimit);
    socket.auto_fragment(false);
    // Quiet links are no fault: the SDK and the hub keep their own pings.
    websocket::stream_base::timeout limits = websocket::stream_base::timeout::suggested(role);
    limits.handshake_timeout = RelayLink::handshakeLimit;
    limits.idle_timeout = websocket::stream_base::none();
    socket.set_option(limits);
}

} // namespace

struct RelayLink::Sockets {
    explicit Sockets(const Strand& strand) : down(strand), writerDone(strand) { }

    Socket down;
    std::optional<Socket> up;
    // Wakes a reader waiting for the writer up to the hub to finish (cancelled, never expiring).
    asio::steady_timer writerDone;
};

RelayLink::RelayLink(UUID id, const Executor& executor, asio::ip::tcp::socket down,
                     RelayConfiguration configuration, std::shared_ptr<NetworkStore> store,
                     std::shared_ptr<RelayLatency> latency, Emit emit)
    : id_(id), strand_(asio::make_strand(executor)), sockets_(std::make_unique<Sockets>(strand_)),
      configuration_(std::move(configuration)), store_(std::move(store)), latency_(std::move(latency)),
      emit_(std::move(emit)) {
    // The accepted socket moves off the relay's strand onto this link's own.
    boost::system::error_code ignored;
    const auto protocol = down.local_endpoint(ignored).protocol();
    sockets_->down.next_layer().assign(protocol, down.release(ignored), ignored);
    // Frames are passed on one at a time: waiting to fill a segment only delays them.
    sockets_->down.next_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
}

RelayLink::~RelayLink() = default;

void RelayLink::start() {
    spawnDetached(Executor(strand_), run(), "relay link");
}

void RelayLink::close() {
    asio::post(strand_, [self = shared_from_this()] { self->closeOnStrand(); });
}

void RelayLink::closeOnStrand() {
    if (closed_) {
        return;
    }
    closed_ = true;
    boost::system::error_code ignored;
    sockets_->down.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    sockets_->down.next_layer().close(ignored);
    if (auto& up = sockets_->up) {
        up->next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        up->next_layer().close(ignored);
    }
    sockets_->writerDone.cancel();
    emit_(RelayEvent::closed(id_));
}

asio::awaitable<void> RelayLink::run() {
    const auto self = shared_from_this();
    auto& down = sockets_->down;
    // The upgrade request, read here so that its headers can be screened before anything is accepted:
    // a head alone, within a short time, as a program on this machine sends it at once. One that says
    // nothing, trickles, or announces a body is no SDK and ends here.
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(requestHeadLimit);
    {
        SocketDeadline deadline(down.next_layer());
        deadline.expiresAfter(requestLimit);
        auto [readError, readSize] =
            co_await http::async_read_header(down.next_layer(), buffer, parser, tupled);
        (void)readSize;
        if (readError || closed_ || parser.chunked() || parser.content_length().value_or(0) > 0 ||
            !websocket::is_upgrade(parser.get())) {
            closeOnStrand();
            co_return;
        }
        if (hasHeader(parser.get(), "origin")) {
            // A browser page: only programs on this machine may feed the capture.
            http::response<http::empty_body> refusal{http::status::forbidden, parser.get().version()};
            refusal.keep_alive(false);
            refusal.prepare_payload();
            deadline.expiresAfter(requestLimit);
            co_await http::async_write(down.next_layer(), refusal, tupled);
            closeOnStrand();
            co_return;
        }
    }
    const auto& request = parser.get();
    limitMessages(down, beast::role_type::server);
    auto [acceptError] = co_await down.async_accept(request, tupled);
    if (acceptError || closed_) {
        closeOnStrand();
        co_return;
    }
    if (hasHeader(request, loopHeader) || !co_await connectToHub()) {
        closeOnStrand();
        co_return;
    }
    opened_ = true;
    emit_(RelayEvent::opened(id_));
    spawnDetached(Executor(strand_), pumpDown(), "relay link down");
    co_await pumpUp();
}

asio::awaitable<bool> RelayLink::connectToHub() {
    auto& up = sockets_->up.emplace(strand_);
    const asio::ip::tcp::endpoint hub(asio::ip::address_v4::loopback(), configuration_.hubPort);
    boost::system::error_code error;
    {
        SocketDeadline deadline(up.next_layer());
        deadline.expiresAfter(handshakeLimit);
        auto [connectError] = co_await up.next_layer().async_connect(hub, tupled);
        error = deadline.outcome(connectError);
    }
    if (!error && !closed_) {
        boost::system::error_code ignored;
        up.next_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
        limitMessages(up, beast::role_type::client);
        up.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& out) { out.set(loopHeader, "1"); }));
        const std::string host = "127.0.0.1:" + std::to_string(configuration_.hubPort);
        auto [handshakeError] = co_await up.async_handshake(host, "/", tupled);
        error = handshakeError;
    }
    if (closed_) {
        co_return false;
    }
    if (error) {
        emit_(RelayEvent::hubFailed(error.message()));
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> RelayLink::pumpUp() {
    const auto self = shared_from_this();
    auto& down = sockets_->down;
    for (;;) {
        beast::flat_buffer buffer;
        auto [readError, size] = co_await down.async_read(buffer, tupled);
        (void)size;
        if (closed_) {
            co_return;
        }
        if (readError) {
            closeOnStrand(); // the peer's close frame ends the read the same way
            co_return;
        }
        if (buffer.size() == 0 || !down.got_text()) {
            continue;
        }
        const Clock::TimePoint arrived = latency_->clock().now();
        const std::string_view frame = bytesOf(buffer);
        const BridgeFrames::Upward kind = BridgeFrames::upward(frame);
        if (!accept(kind)) {
            if (closed_) {
                co_return;
            }
            continue;
        }
        co_await sendUp(std::string(frame), std::holds_alternative<BridgeFrames::Hello>(kind), arrived);
        if (closed_) {
            co_return;
        }
    }
}

asio::awaitable<void> RelayLink::sendUp(std::string frame, bool hello, Clock::TimePoint arrived) {
    if (helloUp_ && !welcomed_) {
        heldBytes_ += frame.size();
        if (heldBytes_ > heldLimit) {
            closeOnStrand(); // the hub never welcomed the peer
            co_return;
        }
    }
    upward_.push_back(Pending{std::move(frame), hello, arrived});
    // Backpressure: while a write up to the hub is under way (the welcome's flush of the held frames
    // among them), the runtime is not read on; its frames wait in its own socket, not here.
    while (writingUp_ && !closed_) {
        sockets_->writerDone.expires_at(asio::steady_timer::time_point::max());
        co_await sockets_->writerDone.async_wait(tupled);
    }
    co_await flushUp();
}

asio::awaitable<void> RelayLink::flushUp() {
    // One writer at a time: the down pump flushes on the welcome while the up pump may be writing.
    if (writingUp_) {
        co_return;
    }
    const auto self = shared_from_this();
    writingUp_ = true;
    while (!closed_ && !upward_.empty() && (!helloUp_ || welcomed_)) {
        Pending next = std::move(upward_.front());
        upward_.pop_front();
        helloUp_ = helloUp_ || next.hello;
        sockets_->up->text(true);
        auto [writeError, written] = co_await sockets_->up->async_write(asio::buffer(next.frame), tupled);
        (void)written;
        latency_->record(next.arrived);
        if (writeError && !closed_) {
            closeOnStrand();
        }
    }
    writingUp_ = false;
    sockets_->writerDone.cancel();
}

asio::awaitable<void> RelayLink::pumpDown() {
    const auto self = shared_from_this();
    auto& up = *sockets_->up;
    auto& down = sockets_->down;
    for (;;) {
        beast::flat_buffer buffer;
        auto [readError, size] = co_await up.async_read(buffer, tupled);
        (void)size;
        if (closed_) {
            co_return;
        }
        if (readError) {
            closeOnStrand();
            co_return;
        }
        if (buffer.size() == 0 || !up.got_text()) {
            continue;
        }
        if (!welcomed_ && BridgeFrames::isWelcome(bytesOf(buffer))) {
            welcomed_ = true;
            heldBytes_ = 0;
            spawnDetached(Executor(strand_), flushUp(), "relay link held frames");
        }
        if (!BridgeFrames::allowsDownward(bytesOf(buffer))) {
            continue;
        }
        down.text(true);
        auto [writeError, written] = co_await down.async_write(buffer.data(), tupled);
        (void)written;
        if (closed_) {
            co_return;
        }
        if (writeError) {
            closeOnStrand();
            co_return;
        }
    }
}

bool RelayLink::accept(const BridgeFrames::Upward& kind) {
    if (const auto* request = std::get_if<BridgeFrames::Request>(&kind)) {
        if (!acceptsIdentifiedTraffic()) {
            return false;
        }
        std::optional<std::string> appID = identity_ ? identity_->bundleID : std::nullopt;
        if (auto record = NetworkRecord::fromPayload(request->payload, std::move(appID))) {
            store_->add(std::move(*record));
        }
        return true;
    }
    if (const auto* hello = std::get_if<BridgeFrames::Hello>(&kind)) {
        if (identity_) {
            return false;
        }
        if (matchesDevice(hello->identity)) {
            identity_ = hello->identity;
            emit_(RelayEvent::identified(id_, *identity_));
            return true;
        }
        emit_(RelayEvent::identityRefused(hello->identity.bundleID  ? *hello->identity.bundleID
                                          : hello->identity.appName ? *hello->identity.appName
                                                                    : "A peer"));
        closeOnStrand();
        return false;
    }
    if (std::holds_alternative<BridgeFrames::Relay>(kind)) {
        return acceptsIdentifiedTraffic();
    }
    return false;
}

bool RelayLink::acceptsIdentifiedTraffic() {
    if (!configuration_.requiresMatchingIdentity || identity_) {
        return true;
    }
    emit_(RelayEvent::identityRefused("An unidentified peer"));
    closeOnStrand();
    return false;
}

bool RelayLink::matchesDevice(const NetworkPeerIdentity& identity) const {
    const auto& platform = configuration_.expectedPlatform;
    const auto& simulator = configuration_.expectsSimulator;
    if (configuration_.requiresMatchingIdentity &&
        ((platform && !identity.platform) || (simulator && !identity.isSimulator))) {
        return false;
    }
    if (platform && identity.platform && *platform != *identity.platform) {
        return false;
    }
    if (!simulator || !identity.isSimulator) {
        return true;
    }
    return *identity.isSimulator == *simulator;
}

} // namespace obrisk
