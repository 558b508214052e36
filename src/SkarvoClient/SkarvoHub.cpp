/*
 * Tells whether a hub answers on a loopback port, in two stages. check() first makes a plain TCP
 * connection through isListening(), then opens a WebSocket and leaves the reading to a detached
 * awaitTargets(). The two coroutines share a OneShot latch: the reader settles it, while check()
 * waits on it with a time limit and then closes the socket, which ends a reader still waiting.
 */
#include "SkarvoHub.h"

#include "Platform/Net/LoopbackWebSocket.h"
#include "Runtime/Actor.h"
#include "Runtime/OneShot.h"
#include "SkarvoClient/BridgeFrames.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <memory>
#include <string>

namespace obrisk::SkarvoHub {

namespace asio = boost::asio;

namespace {

// Reads whole messages until one names the hub's targets; anything else that happens is a wrong
// service. Ends when the socket is closed under it.
asio::awaitable<void> awaitTargets(std::shared_ptr<LoopbackWebSocket> socket, OneShot<SkarvoHubStatus> result,
                                   SkarvoHubStatus refused) {
    try {
        co_await socket->send(std::string(BridgeFrames::probeHello));
        while (!result.isSettled()) {
            const std::optional<std::string> message = co_await socket->receive();
            if (!message || message->empty()) {
                break;
            }
            // A message at or over the limit is passed over, not taken as a refusal: 1,048,575
            // bytes are searched, 1,048,576 are not, and the loop reads on.
            if (message->size() < searchedMessageLimit &&
                message->find("runtime.targets") != std::string::npos) {
                result.settle(SkarvoHubStatus::running());
                co_return;
            }
        }
    } catch (const std::exception&) {
        // Handshake, read and write failures all say the same: not the hub.
    }
    result.settle(std::move(refused));
}

} // namespace

asio::awaitable<bool> isListening(Executor executor, std::uint16_t port, Clock& clock) {
    if (port == 0) {
        co_return false;
    }
    const auto strand = asio::make_strand(executor);
    auto socket = std::make_shared<asio::ip::tcp::socket>(strand);
    OneShot<bool> connected;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    // The handlers hold the socket and the latch themselves, as a connect that outlasts the limit
    // is still pending when the coroutine goes on.
    asio::post(strand, [socket, connected, endpoint] {
        socket->async_connect(
            endpoint, [socket, connected](boost::system::error_code error) { connected.settle(!error); });
    });
    const std::optional<bool> outcome = co_await connected.value(connectLimit, clock);
    // Closing on the same strand keeps it from running alongside the connect, and cancels one
    // still pending.
    asio::post(strand, [socket] {
        boost::system::error_code ignored;
        socket->close(ignored);
    });
    co_return outcome.value_or(false);
}

asio::awaitable<SkarvoHubStatus> check(Executor executor, std::uint16_t port, Clock& clock) {
    // Only a refused or timed-out TCP connect counts as absent; once the port has accepted, every
    // failure below means a wrong service.
    if (!co_await isListening(executor, port, clock)) {
        co_return SkarvoHubStatus::absent();
    }
    const SkarvoHubStatus refused =
        SkarvoHubStatus::wrongService("Port " + std::to_string(port) + " answered, but not as Skarvo.");
    OneShot<SkarvoHubStatus> result;
    auto socket = LoopbackWebSocket::open(executor, port, "/", messageLimit);
    spawnDetached(executor, awaitTargets(socket, result, refused), "hub probe");
    const std::optional<SkarvoHubStatus> status = co_await result.value(answerLimit, clock);
    socket->close();
    co_return status.value_or(refused);
}

} // namespace obrisk::SkarvoHub
