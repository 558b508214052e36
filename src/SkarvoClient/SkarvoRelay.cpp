#include "SkarvoRelay.h"

#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/DescriptorReserve.h"
#include "Runtime/Log.h"
#include "Runtime/OneShot.h"
#include "SkarvoClient/RelayFailure.h"
#include "SkarvoClient/RelayLink.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <system_error>

namespace obrisk {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

const Logger relayLog("relay");

// How long accepting pauses after it failed (out of descriptors or memory, for the most part).
constexpr auto acceptBackOff = std::chrono::milliseconds(100);

// Links one relay keeps at once, those still waiting for their upgrade request among them: an app
// has a link or two, and a flood of idle connections is closed at once past this.
constexpr std::size_t maxLinks = 32;

} // namespace

struct SkarvoRelay::Impl : std::enable_shared_from_this<Impl> {
    Impl(Executor executor, Configuration configuration, std::shared_ptr<NetworkStore> store, Clock& clock)
        : executor(std::move(executor)), strand(asio::make_strand(this->executor)), clock(clock),
          configuration(std::move(configuration)), store(std::move(store)),
          latency(std::make_shared<RelayLatency>(clock)) { }

    Executor executor;
    Strand strand;
    Clock& clock;
    const Configuration configuration;
    const std::shared_ptr<NetworkStore> store;
    const std::shared_ptr<RelayLatency> latency;
    RelayEventStream events;
    // On the strand:
    struct Listener {
        std::shared_ptr<tcp::acceptor> acceptor;
        OneShot<> gone; // settled when its accept loop has ended
        std::shared_ptr<std::stop_source> closing = std::make_shared<std::stop_source>(); // ends a pause
    };
    std::optional<Listener> listener;
    std::map<UUID, std::shared_ptr<RelayLink>> links;
    bool stopped = false;

    asio::awaitable<std::uint16_t> start() {
        const auto self = shared_from_this();
        for (std::uint32_t port = configuration.ports.first; port <= configuration.ports.last; ++port) {
            if (stopped) {
                throw RelayFailure(RelayFailure::stopped);
            }
            if (auto acceptor = listen(static_cast<std::uint16_t>(port))) {
                closeListener();
                listener.emplace(Listener{acceptor, {}});
                spawnDetached(Executor(strand),
                              acceptLoop(weak_from_this(), acceptor, listener->gone, clock,
                                         listener->closing->get_token()),
                              "relay listener");
                co_return static_cast<std::uint16_t>(port);
            }
        }
        throw RelayFailure(RelayFailure::noFreePort);
    }

    // A listener on 127.0.0.1:port, or nothing when the port cannot be had. A socket that cannot even
    // be made is the caller's error.
    std::shared_ptr<tcp::acceptor> listen(std::uint16_t port) {
        if (port == 0) {
            return nullptr;
        }
        auto acceptor = std::make_shared<tcp::acceptor>(strand);
        acceptor->open(tcp::v4()); // throws: no socket at all
        boost::system::error_code error;
        acceptor->set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) {
            acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
        }
        if (!error) {
            acceptor->listen(asio::socket_base::max_listen_connections, error);
        }
        return error ? nullptr : acceptor;
    }

    // Takes connections until the listener is closed; holds the relay only while it hands one over.
    // A failed accept (the process out of descriptors, say) pauses accepting for a moment, with the
    // reserve let go, and the connections waiting meanwhile are taken after it.
    static asio::awaitable<void> acceptLoop(std::weak_ptr<Impl> weak, std::shared_ptr<tcp::acceptor> acceptor,
                                            OneShot<> gone, Clock& clock, std::stop_token closing) {
        DescriptorReserve reserve;
        const auto pause = [&]() -> asio::awaitable<bool> {
            reserve.release();
            try {
                co_await clock.sleep(acceptBackOff, closing);
            } catch (const Cancelled&) {
                co_return false;
            }
            co_return acceptor->is_open();
        };
        for (;;) {
            if (!reserve.fill()) {
                // Not even the reserve fits: nothing is accepted until descriptors come free again.
                if (!co_await pause()) {
                    break;
                }
                continue;
            }
            auto [error, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
            if (error) {
                // Let go first: in a sanitized build even telling one error from another takes a descriptor.
                reserve.release();
            }
            if (!acceptor->is_open() || error == asio::error::operation_aborted) {
                break;
            }
            if (error == asio::error::connection_aborted) {
                continue;
            }
            if (error) {
                relayLog.error("accepting relay connections failed: {}; trying again shortly",
                               error.message());
                if (!co_await pause()) {
                    break;
                }
                continue;
            }
            const auto self = weak.lock();
            if (!self) {
                break;
            }
            self->accept(std::move(socket));
        }
        gone.settle();
    }

    void accept(tcp::socket socket) {
        if (stopped || links.size() >= maxLinks) {
            boost::system::error_code ignored;
            socket.close(ignored);
            return;
        }
        const UUID id = UUID::random();
        auto emit = [weak = weak_from_this(), id](RelayEvent event) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            const bool closed = event.kind == RelayEvent::Kind::closed;
            self->events.yield(std::move(event));
            if (closed) {
                asio::post(self->strand, [self, id] { self->links.erase(id); });
            }
        };
        auto link = std::make_shared<RelayLink>(id, executor, std::move(socket), configuration, store,
                                                latency, std::move(emit));
        links.emplace(id, link);
        link->start();
    }

    void closeListener() {
        if (listener) {
            boost::system::error_code ignored;
            listener->acceptor->close(ignored);
            listener->closing->request_stop();
        }
    }

    // Stops for good; gives the latch that tells when the listener is gone.
    OneShot<> stopOnStrand() {
        stopped = true;
        OneShot<> gone;
        if (listener) {
            gone = listener->gone;
            closeListener();
            listener.reset();
        } else {
            gone.settle();
        }
        for (auto& [id, link] : links) {
            link->close();
        }
        links.clear();
        return gone;
    }
};

SkarvoRelay::SkarvoRelay(Executor executor, Configuration configuration, std::shared_ptr<NetworkStore> store,
                         Clock& clock)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(configuration), std::move(store), clock)) {
}

SkarvoRelay::~SkarvoRelay() {
    asio::post(impl_->strand, [impl = impl_] { impl->stopOnStrand(); });
}

const SkarvoRelay::Configuration& SkarvoRelay::configuration() const noexcept {
    return impl_->configuration;
}

RelayEventStream& SkarvoRelay::events() {
    return impl_->events;
}

RelayLatency& SkarvoRelay::latency() {
    return *impl_->latency;
}

asio::awaitable<std::uint16_t> SkarvoRelay::start() {
    return runOn(impl_->strand, impl_->start());
}

asio::awaitable<void> SkarvoRelay::stop() {
    const auto impl = impl_;
    auto stopping = [](std::shared_ptr<Impl> impl) -> asio::awaitable<OneShot<>> {
        co_return impl->stopOnStrand();
    };
    const OneShot<> gone = co_await runOn(impl->strand, stopping(impl));
    co_await gone.value(stopLimit, impl->clock);
    impl->events.finish();
}

} // namespace obrisk
