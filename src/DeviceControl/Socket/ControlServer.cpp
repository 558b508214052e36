#include "DeviceControl/Socket/ControlServer.h"

#include "DeviceControl/Socket/ControlConnection.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/DescriptorReserve.h"
#include "Runtime/Log.h"
#include "Runtime/Offload.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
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

// Bytes asked of a client's socket at a time.
constexpr std::size_t readChunk = 64 * 1024;

bool samePeerUser(int descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        return false;
    }
    return peer.uid == ::geteuid();
}

} // namespace

struct ControlServer::State : std::enable_shared_from_this<State> {
    State(std::string path, ControlCoreInterface& core, std::size_t maxClients, Executor calls, Clock& clock)
        : path(std::move(path)), core(core), maxClients(maxClients), calls(std::move(calls)),
          strand(asio::make_strand(this->calls)), clock(clock) {
        for (Reader& reader : readers) {
            reader.calls = reader.thread.startingHere(this->calls);
            // Each reading thread's reactor is made now, with the server, not when a first client
            // comes to it: a crowd that has taken every descriptor cannot leave that thread without
            // one, and what the server holds stays what it held before its first clients.
            asio::posix::stream_descriptor madeNow(reader.thread.executor());
        }
    }

    // Every client's reads, on reading threads of their own (clients take them in turn, each client
    // keeps its one): a frame is read and its call started on the thread the socket woke, and a call
    // that answers without waiting answers from there too, so a small call costs no hand-over
    // between threads (each one a wake-up, and on a busy machine a wait for a core). Four, so that
    // the calls one thread can answer in a second do not cap the server's. Destroyed last.
    struct Reader {
        ExecutorPool thread{1};
        // Calls start on the reading thread and go on on `calls` once they first wait.
        Executor calls;
    };
    std::array<Reader, 4> readers;
    std::atomic<std::size_t> nextReader{0};
    const std::string path;
    ControlCoreInterface& core;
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
    std::condition_variable connectionsEnded;
    std::map<ControlClientID, std::shared_ptr<ControlConnection>> clients;
    std::size_t admitted = 0; // connections let in and not yet gone, registered or not
    // Every socket a connection serves, registered or not, so that destruction can end them.
    std::set<int> serving;
    std::size_t connections = 0;
    bool closing = false;

    std::size_t clientCount() const {
        std::lock_guard lock(clientsLock);
        return clients.size();
    }

    // false when the server is closing.
    bool admit(int client);
    // Holds `self` from the moment it is made: stop() does not wait for it, so the server may go
    // before it first runs.
    asio::awaitable<void> acceptLoop(std::shared_ptr<State> self, int descriptor);
    asio::awaitable<void> serve(int descriptor, Executor callsHere);
    // Reads request frames until the client goes or must go; the connection takes each.
    asio::awaitable<void> readFrames(int descriptor, std::shared_ptr<ControlConnection> connection);
    asio::awaitable<bool> backOff();
    void closeListener(int descriptor);
    void leave(int descriptor, std::optional<ControlClientID> id);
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
        serving.insert(client);
    }
    Reader& reader = readers[nextReader++ % readers.size()];
    spawnDetached(reader.thread.executor(), serve(client, reader.calls), "control connection");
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

asio::awaitable<void> ControlServer::State::readFrames(int descriptor,
                                                       std::shared_ptr<ControlConnection> connection) {
    // Each read takes what is there. A read first asks the socket without waiting, and only waits for
    // readiness when nothing is there: the reactor counts a stream as drained only once a read
    // returns nothing, so a client that waits for each reply costs a receive that finds nothing, a
    // wait and a receive per request, and one that sends ahead costs a receive. Asio makes the
    // descriptor non-blocking; the connection's writer waits for room itself, within the send
    // time-out.
    asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code assigned;
    socket.assign(asio::local::stream_protocol(), descriptor, assigned);
    if (assigned) {
        co_return;
    }
    struct Release {
        asio::local::stream_protocol::socket& socket;
        ~Release() {
            boost::system::error_code ignored;
            socket.release(ignored); // the connection closes it
        }
    } release{socket};
    std::string received;
    std::array<char, readChunk> chunk;
    for (;;) {
        boost::system::error_code error;
        std::size_t got = co_await socket.async_read_some(asio::buffer(chunk),
                                                          asio::redirect_error(asio::use_awaitable, error));
        if (error || got == 0) {
            co_return; // the client went (a frame cut short included), or the socket failed
        }
        received.append(chunk.data(), got);
        while (auto taken = ControlFrame::take(received, ControlFrame::Limits::request)) {
            auto* frame = std::get_if<ControlFrame>(&*taken);
            if (!frame || !connection->take(std::move(*frame))) {
                co_return;
            }
        }
    }
}

asio::awaitable<void> ControlServer::State::serve(int descriptor, Executor callsHere) {
    auto self = shared_from_this();
    auto connection = std::make_shared<ControlConnection>(descriptor, core, std::move(callsHere), clock);
    std::optional<ControlClientID> id;
    try {
        id = co_await asio::co_spawn(calls, core.addClient(ControlPeer::of(descriptor)), asio::use_awaitable);
    } catch (...) { }
    if (id) {
        connection->setClient(*id);
        {
            std::lock_guard lock(clientsLock);
            clients.emplace(*id, connection);
        }
        co_await readFrames(descriptor, connection);
        ::shutdown(descriptor, SHUT_RD);
        {
            std::lock_guard lock(clientsLock);
            serving.erase(descriptor); // closed by finish below; its number may be reused after
        }
        // Waits for the client's calls and its removal from the core, which run on the executor
        // this coroutine runs on.
        std::function<void()> finishing = [connection] { connection->finish(); };
        co_await offload(std::move(finishing), "control.finish");
    }
    leave(descriptor, id);
    // A connection never registered closes its socket as it goes, behind its queued writes.
    std::function<void()> dropping = [connection = std::move(connection)]() mutable { connection.reset(); };
    co_await offload(std::move(dropping), "control.finish");
    std::lock_guard lock(clientsLock);
    --connections;
    connectionsEnded.notify_all();
}

void ControlServer::State::leave(int descriptor, std::optional<ControlClientID> id) {
    std::lock_guard lock(clientsLock);
    serving.erase(descriptor);
    if (id) {
        clients.erase(*id);
    }
    --admitted;
}

ControlServer::ControlServer(std::string path, ControlCoreInterface& core, std::size_t maxClients,
                             Executor calls, Clock& clock)
    : state_(std::make_shared<State>(std::move(path), core, maxClients, std::move(calls), clock)) { }

ControlServer::~ControlServer() {
    stop();
    std::unique_lock lock(state_->clientsLock);
    state_->closing = true;
    for (int descriptor : state_->serving) {
        ::shutdown(descriptor, SHUT_RD);
    }
    state_->connectionsEnded.wait(lock, [&] { return state_->connections == 0; });
    lock.unlock();
    // A connection's coroutine lets go of the state on the reading thread just after counting
    // itself out: joining that thread here keeps the state from ending there, after the calls pool
    // whose strand it holds may be gone.
    for (auto& reader : state_->readers) {
        reader.thread.stop();
    }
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
