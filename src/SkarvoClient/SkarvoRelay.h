#pragma once

// The relay between the capture SDK inside an app and the hub: a WebSocket server on 127.0.0.1, on the
// first free port of its range, that opens a link up to the hub for every connection, records the
// app's requests in the store and reports what happens as events.
//
//   SkarvoRelay relay(pool.executor(), SkarvoRelay::Configuration("android"), store);
//   std::uint16_t port = co_await relay.start();    // throws RelayFailure when no port is free
//   while (auto event = co_await relay.events().next()) { ... }
//   co_await relay.stop();                          // links close, the event stream ends
//
// Only local clients get in, and no browser page: an upgrade request that carries an Origin header
// is refused. Each link runs on a strand of its own on `executor`; the relay's state on another.

#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "SkarvoClient/NetworkStore.h"
#include "SkarvoClient/RelayConfiguration.h"
#include "SkarvoClient/SkarvoFeed.h"

#include <memory>

namespace obrisk {

class SkarvoRelay final : public SkarvoFeed {
public:
    using Configuration = RelayConfiguration;

    SkarvoRelay(Executor executor, Configuration configuration, std::shared_ptr<NetworkStore> store,
                Clock& clock = Clock::live());
    // Stops listening and closes the links without waiting for them.
    ~SkarvoRelay() override;
    SkarvoRelay(const SkarvoRelay&) = delete;
    SkarvoRelay& operator=(const SkarvoRelay&) = delete;

    const Configuration& configuration() const noexcept;
    RelayEventStream& events() override;
    RelayLatency& latency() override;
    boost::asio::awaitable<std::uint16_t> start() override;
    boost::asio::awaitable<void> stop() override;

    // How long stop() waits for the listener to be gone.
    static constexpr std::chrono::seconds stopLimit{2};

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace obrisk
