#pragma once

// One relayed connection: the SDK's WebSocket to the relay (down) and the link's own WebSocket to the
// hub (up), pumped both ways one frame at a time. Upward frames are classified, requests recorded and
// the peer's hello checked against the relay's configuration; downward only frames the filter allows
// pass. Everything runs on the link's own strand; close() may come from anywhere and acts once.
// Internal to the relay.

#include "Runtime/Actor.h"
#include "Runtime/UUID.h"
#include "SkarvoClient/BridgeFrames.h"
#include "SkarvoClient/NetworkStore.h"
#include "SkarvoClient/RelayConfiguration.h"
#include "SkarvoClient/RelayEvent.h"
#include "SkarvoClient/RelayLatency.h"

#include <boost/asio/ip/tcp.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class RelayLink : public std::enable_shared_from_this<RelayLink> {
public:
    using Emit = std::function<void(RelayEvent)>;

    // The header a link's own upgrade request carries, so that a relay reached through a loop
    // (its hub port leading back to a relay) refuses it instead of relaying to itself forever.
    static constexpr const char* loopHeader = "X-Skarvo-Relay";
    // Connecting and the opening handshake, on either side, end after this long.
    static constexpr std::chrono::seconds handshakeLimit{10};
    // The SDK's upgrade request (a head with no body) must have come whole this soon after connecting.
    static constexpr std::chrono::milliseconds requestLimit{2000};
    static constexpr std::uint32_t requestHeadLimit = 16 * 1024;
    static constexpr std::size_t messageLimit = std::size_t{8} << 20;
    // What the peer may send after its hello while the hub has not welcomed it yet; more closes
    // the link.
    static constexpr std::size_t heldLimit = std::size_t{8} << 20;

    RelayLink(UUID id, const Executor& executor, boost::asio::ip::tcp::socket down,
              RelayConfiguration configuration, std::shared_ptr<NetworkStore> store,
              std::shared_ptr<RelayLatency> latency, Emit emit);
    ~RelayLink();

    const UUID& id() const noexcept { return id_; }
    void start();
    void close();

private:
    boost::asio::awaitable<void> run();
    boost::asio::awaitable<bool> connectToHub();
    boost::asio::awaitable<void> pumpUp();
    boost::asio::awaitable<void> pumpDown();
    // Queues a frame for the hub and writes what may go: everything up to and including the
    // peer's hello, and after it only once the hub has answered with its welcome. Returns once no
    // write up is under way, so that the runtime is read no faster than the hub takes its frames.
    boost::asio::awaitable<void> sendUp(std::string frame, bool hello, Clock::TimePoint arrived);
    boost::asio::awaitable<void> flushUp();
    bool accept(const BridgeFrames::Upward& kind);
    bool acceptsIdentifiedTraffic();
    bool matchesDevice(const NetworkPeerIdentity& identity) const;
    void closeOnStrand();

    const UUID id_;
    Strand strand_;
    // The two WebSockets (RelayLink.cpp): Beast stays out of this header.
    struct Sockets;
    std::unique_ptr<Sockets> sockets_;
    const RelayConfiguration configuration_;
    const std::shared_ptr<NetworkStore> store_;
    const std::shared_ptr<RelayLatency> latency_;
    const Emit emit_;
    // On the strand:
    bool closed_ = false;
    bool opened_ = false;
    std::optional<NetworkPeerIdentity> identity_;
    struct Pending {
        std::string frame;
        bool hello = false;
        Clock::TimePoint arrived;
    };
    std::deque<Pending> upward_;
    std::size_t heldBytes_ = 0;
    bool writingUp_ = false;
    bool helloUp_ = false; // the hello went up; later frames wait for the welcome
    bool welcomed_ = false;
};

} // namespace obrisk
