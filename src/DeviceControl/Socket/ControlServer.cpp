#include "DeviceControl/Socket/ControlServer.h"

#include "DeviceControl/Socket/ControlConnection.h"
#include "DeviceControl/Socket/ControlReadThread.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/DescriptorReserve.h"
#include "Runtime/Log.h"
#include "Runtime/Offload.h"
#include "Runtime/OneShot.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace obrisk {

namespace asio = boost::asio;

namespace {

const Logger acceptLog("control");

// How long accepting pauses after the system ran out of descriptors or memory.
constexpr auto acceptBackOff = std::chrono::milliseconds(100);

bool samePeerUser(int descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        return false;
    }
    return peer.uid == ::geteuid();
}

// Reads one client's request frames on its reading thread and hands each to its connection, with
// the time the read that brought it ended.
class FrameReader final : public ControlReadThread::Reader {
public:
    FrameReader(ControlConnection& connection, Clock& clock) : connection_(connection), clock_(clock) { }

    // Whether the client is read at all, once its registration has ended either way.
    void admit(bool read) {
        {
            std::lock_guard lock(admission_);
            admitted_ = read;
        }
        admissionMade.notify_one();
    }

    bool begin() override {
        std::unique_lock lock(admission_);
        admissionMade.wait(lock, [this] { return admitted_.has_value(); });
        return *admitted_;
    }

    bool received(std::string_view bytes) override { return takeFrames(bytes, clock_.now()); }

    bool paused() const override { return paused_; }

    bool resume() override {
        connection_.waitForRoom();
        paused_ = false;
        return takeFrames({}, clock_.now());
    }

    void ended() override { ended_.settle(); }

    // Settled once the thread reads this client no more.
    boost::asio::awaitable<Unit> end() const { return ended_.value(); }

private:
    // Hands on every whole frame of what came so far and keeps the rest; false once the client
    // must go (a frame over the limits, or one its connection refuses).
    bool takeFrames(std::string_view bytes, Clock::TimePoint receipt) {
        if (!held_.empty()) {
            held_.append(bytes);
            bytes = held_;
        }
        std::string_view rest = bytes;
        for (;;) {
            // Past the connection's cap of waiting replies the rest is held back, and no more is read.
            if (!connection_.hasRoom()) {
                paused_ = true;
                break;
            }
            auto taken = ControlFrame::take(rest, ControlFrame::Limits::request);
            if (!taken) {
                break;
            }
            auto* parts = std::get_if<ControlFrame::Parts>(&*taken);
            if (!parts || !connection_.take(parts->json, receipt)) {
                return false;
            }
        }
        if (held_.empty()) {
            if (!rest.empty()) {
                held_.assign(rest); // a frame begun
            }
        } else {
            held_.erase(0, held_.size() - rest.size());
        }
        return true;
    }

    ControlConnection& connection_;
    Clock& clock_;
    std::string held_; // the start of a frame not yet whole, or frames held back while paused
    bool paused_ = false;
    OneShot<> ended_;
    std::mutex admission_;
    std::condition_variable admissionMade;
    std::optional<bool> admitted_; // under admission_
};

} // namespace

struct ControlServer::State : std::enable_shared_from_this<State> {
    State(std::string path, std::shared_ptr<ControlCoreInterface> core, std::size_t maxClients,
          Executor calls, Clock& clock)
        : path(std::move(path)), core(std::move(core)), maxClients(maxClients), calls(std::move(calls)),
          strand(asio::make_strand(this->calls)), clock(clock) { }

    const std::string path;
    const std::shared_ptr<ControlCoreInterface> core;
    const std::size_t maxClients;
    const Executor calls;
    const Strand strand; // the accept loop's
    Clock& clock;

    // The listener is closed by the accept loop as it ends, under this lock, so that stop() never
    // shuts down a number already reused, and the loop never accepts on one.
    std::mutex listenerLock;
    int listener = -1;
    bool started = false;
    bool stopped = false;
    std::stop_source stopping; // ends the accept loop's wait and back-off

    // One lock admits connections and counts them, so a burst of connections cannot pass the
    // limit while earlier ones are still being registered.
    mutable std::mutex clientsLock;
    std::map<ControlClientID, std::shared_ptr<ControlConnection>> clients;
    std::size_t admitted = 0; // connections let in and not yet gone, registered or not
    // Every connection served, registered or not, so that closing can end them.
    std::set<std::shared_ptr<ControlConnection>> live;
    std::size_t connections = 0;
    bool refusing = false; // every connection refuses its calls (the app quits)
    bool closing = false;
    OneShot<> allEnded; // settled once the server is closing and no connection is left
    std::atomic<bool> gaveUp{false}; // a closing waited out its patience: no later one waits again

    // From now on nobody is let in, and no connection made is registered; the connections served.
    std::vector<std::shared_ptr<ControlConnection>> beginClosing() {
        bool none = false;
        std::vector<std::shared_ptr<ControlConnection>> open;
        {
            std::lock_guard lock(clientsLock);
            closing = true;
            none = connections == 0;
            open.assign(live.begin(), live.end());
        }
        if (none) {
            allEnded.settle();
        }
        return open;
    }

    std::size_t clientCount() const {
        std::lock_guard lock(clientsLock);
        return clients.size();
    }

    // false when the server is closing.
    bool admit(int client);
    // Holds `self` from the moment it is made: stop() does not wait for it, so the server may go
    // before it first runs.
    asio::awaitable<void> acceptLoop(std::shared_ptr<State> self, int descriptor);
    // Registers the client, reads its frames on a thread of its own until it goes or must go, and
    // ends it.
    asio::awaitable<void> serve(int descriptor);
    asio::awaitable<bool> backOff();
    void closeListener(int descriptor);
    void leave(const std::shared_ptr<ControlConnection>& connection, std::optional<ControlClientID> id);
};

bool ControlServer::State::admit(int client) {
    {
        std::lock_guard lock(clientsLock);
        if (closing) {
            ::close(client);
            return false;
        }
        // Another user's process, and any client over the limit, is closed without a byte.
        if (!samePeerUser(client) || admitted >= maxClients) {
            ::close(client);
            return true;
        }
        ++admitted;
        ++connections;
    }
    spawnDetached(calls, serve(client), "control connection");
    return true;
}

asio::awaitable<bool> ControlServer::State::backOff() {
    try {
        co_await clock.sleep(acceptBackOff, stopping.get_token());
    } catch (const Cancelled&) {
        co_return false;
    }
    co_return true;
}

void ControlServer::State::closeListener(int descriptor) {
    std::lock_guard lock(listenerLock);
    ::close(descriptor);
    listener = -1;
}

asio::awaitable<void> ControlServer::State::acceptLoop(std::shared_ptr<State> self, int descriptor) {
    asio::posix::stream_descriptor listening(strand, descriptor);
    // However the loop ends (its executor destroying it included), the listener goes with it.
    struct Close {
        State& state;
        asio::posix::stream_descriptor& listening;
        int descriptor;
        ~Close() {
            listening.release();
            state.closeListener(descriptor);
        }
    } close{*self, listening, descriptor};
    DescriptorReserve reserve;
    while (!stopping.stop_requested()) {
        if (!reserve.fill()) {
            // Not even the reserve fits: nothing is accepted until descriptors come free again.
            reserve.release();
            if (!co_await backOff()) {
                co_return;
            }
            continue;
        }
        boost::system::error_code error;
        co_await listening.async_wait(asio::posix::descriptor_base::wait_read,
                                      asio::redirect_error(asio::use_awaitable, error));
        if (error || stopping.stop_requested()) {
            co_return; // stopped: the listener was shut down
        }
        for (;;) {
            int client = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // A reply that cannot leave within 30 s ends the connection; reads wait for ever,
                // so an idle client may stay connected.
                timeval sendTimeout{30, 0};
                ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
                if (!admit(client)) {
                    co_return;
                }
                continue;
            }
            int failure = errno;
            if (failure == EINTR || failure == ECONNABORTED) {
                continue;
            }
            if (failure == EAGAIN || failure == EWOULDBLOCK || stopping.stop_requested()) {
                break; // no one waits any more (or stopped: the next round ends the loop)
            }
            // Out of descriptors or memory for now (EMFILE, ENFILE, ENOBUFS, ENOMEM): the waiting
            // clients stay queued, and accepting resumes once a little time has passed.
            reserve.release();
            acceptLog.error("accepting control clients failed: {}; trying again shortly",
                            std::strerror(failure));
            if (!co_await backOff()) {
                co_return;
            }
            break;
        }
    }
}

asio::awaitable<void> ControlServer::State::serve(int descriptor) {
    auto self = shared_from_this();
    // A small call costs no hand-over between threads (each one a wake-up, and on a busy machine a
    // wait for a core): its frame is read, and the call started and answered when it never waits,
    // on the thread the client's bytes woke.
    ControlReadThread reader;
    auto connection =
        std::make_shared<ControlConnection>(descriptor, core, reader.startingHere(calls), clock);
    bool closingNow = false;
    bool refusingNow = false;
    {
        std::lock_guard lock(clientsLock);
        live.insert(connection);
        closingNow = closing;
        refusingNow = refusing;
    }
    if (refusingNow) {
        connection->refuseCalls();
    }
    // The reading thread wakes while the core adds the client, rather than after: the client's first
    // request, sent as it connected, would otherwise wait for one wake-up after the other. It reads
    // nothing before the client is registered, and nothing at all from a client that is not.
    auto frames = std::make_shared<FrameReader>(*connection, clock);
    reader.start(descriptor, frames);
    std::optional<ControlClientID> id;
    if (!closingNow) {
        try {
            id = co_await core->addClient(ControlPeer::of(descriptor));
        } catch (...) { }
    }
    bool registered = false;
    if (id) {
        connection->setClient(*id);
        std::lock_guard lock(clientsLock);
        // A client the core added while the server began closing is not read: it goes at once.
        registered = !closing;
        if (registered) {
            clients.emplace(*id, connection);
        }
    }
    frames->admit(registered);
    co_await frames->end();
    if (registered) {
        ::shutdown(descriptor, SHUT_RD); // still open: finish closes it
    }
    if (id) {
        // Waits for the client's calls and its removal from the core.
        std::function<void()> finishing = [connection] { connection->finish(); };
        co_await offload(std::move(finishing), "control.finish");
    }
    leave(connection, id);
    // A connection never registered closes its socket as it goes, behind its queued writes.
    std::function<void()> dropping = [connection = std::move(connection)]() mutable { connection.reset(); };
    co_await offload(std::move(dropping), "control.finish");
    bool last = false;
    {
        std::lock_guard lock(clientsLock);
        --connections;
        last = closing && connections == 0;
    }
    if (last) {
        allEnded.settle();
    }
}

void ControlServer::State::leave(const std::shared_ptr<ControlConnection>& connection,
                                 std::optional<ControlClientID> id) {
    std::lock_guard lock(clientsLock);
    live.erase(connection);
    if (id) {
        clients.erase(*id);
    }
    --admitted;
}

ControlServer::ControlServer(std::string path, std::shared_ptr<ControlCoreInterface> core,
                             std::size_t maxClients, Executor calls, Clock& clock)
    : state_(std::make_shared<State>(std::move(path), std::move(core), maxClients, std::move(calls), clock)) {
}

ControlServer::~ControlServer() {
    closeConnections();
}

void ControlServer::refuseCalls() {
    std::vector<std::shared_ptr<ControlConnection>> open;
    {
        std::lock_guard lock(state_->clientsLock);
        state_->refusing = true;
        open.assign(state_->live.begin(), state_->live.end());
    }
    for (const auto& connection : open) {
        connection->refuseCalls();
    }
}

bool ControlServer::closeConnections(Clock::Duration patience) {
    stop();
    for (const auto& connection : state_->beginClosing()) {
        connection->quit();
    }
    // Nothing to wait for (a server never started, or closed already) is no wait: such a server may go
    // on any thread. Nor is what an earlier closing gave up on: it is left behind, holding what it calls.
    if (state_->allEnded.isSettled()) {
        return true;
    }
    if (state_->gaveUp.load()) {
        return false;
    }
    if (state_->allEnded.waitFor(patience, state_->clock)) {
        return true;
    }
    // A client that does not take its replies, or a call that does not end when cancelled: every
    // socket still open is shut, so that no write waits for room any longer.
    std::vector<std::shared_ptr<ControlConnection>> open;
    {
        std::lock_guard lock(state_->clientsLock);
        open.assign(state_->live.begin(), state_->live.end());
    }
    for (const auto& connection : open) {
        connection->abort();
    }
    open.clear();
    if (state_->allEnded.waitFor(patience, state_->clock)) {
        return true;
    }
    // What is left holds the server's state and the core, not the server: the server goes without it.
    state_->gaveUp.store(true);
    acceptLog.error("{} control connections had not ended {} ms after closing began; going without them",
                    connectionCount(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(2 * patience).count());
    return false;
}

std::optional<ControlServer::StartFailure> ControlServer::start() {
    auto made = ControlBind::listen(state_->path);
    if (auto* failure = std::get_if<StartFailure>(&made)) {
        return *failure;
    }
    int descriptor = std::get<int>(made);
    // Accepting never waits: the loop waits for readiness and then takes every client queued.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard lock(state_->listenerLock);
        state_->listener = descriptor;
        state_->started = true;
    }
    spawnDetached(state_->strand, state_->acceptLoop(state_, descriptor), "control accept loop");
    return std::nullopt;
}

void ControlServer::stop() {
    state_->stopping.request_stop();
    {
        std::lock_guard lock(state_->listenerLock);
        if (!state_->started || state_->stopped) {
            return;
        }
        state_->stopped = true;
        // Wakes the waiting loop, which closes the listener as it ends. Nothing waits for that here:
        // the executor the loop runs on may be the caller's own.
        if (state_->listener >= 0) {
            ::shutdown(state_->listener, SHUT_RDWR);
        }
    }
    ::unlink(state_->path.c_str());
}

std::size_t ControlServer::clientCount() const {
    return state_->clientCount();
}

std::size_t ControlServer::connectionCount() const {
    std::lock_guard lock(state_->clientsLock);
    return state_->connections;
}

std::size_t ControlServer::maxClients() const {
    return state_->maxClients;
}

const std::string& ControlServer::path() const {
    return state_->path;
}

} // namespace obrisk
