#include "DeviceControl/Socket/ControlServer.h"

#include "DeviceControl/Socket/ControlConnection.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/Log.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace obrisk {

struct ControlServer::State : std::enable_shared_from_this<State> {
    State(std::string path, ControlCoreInterface& core, std::size_t maxClients, Executor calls, Clock& clock)
        : path(std::move(path)), core(core), maxClients(maxClients), calls(std::move(calls)), clock(clock) { }

    const std::string path;
    ControlCoreInterface& core;
    const std::size_t maxClients;
    const Executor calls;
    Clock& clock;

    std::mutex listenerLock;
    int listener = -1;
    std::thread acceptThread;
    std::stop_source stopping; // ends the accept thread's back-off

    // One lock admits connections and counts them, so a burst of connections cannot pass the
    // limit while earlier ones are still being registered.
    mutable std::mutex clientsLock;
    std::condition_variable threadsEnded;
    std::map<ControlClientID, std::shared_ptr<ControlConnection>> clients;
    std::size_t admitted = 0; // connections let in and not yet gone, registered or not
    // Every socket a client thread serves, registered or not, so that destruction can end them.
    std::set<int> serving;
    std::size_t threads = 0;
    bool closing = false;

    std::size_t clientCount() const {
        std::lock_guard lock(clientsLock);
        return clients.size();
    }

    // false when the server is closing.
    bool admit(int client);
    void acceptLoop(int descriptor);
    void serve(int descriptor);
    void leave(int descriptor, std::optional<ControlClientID> id);
};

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

} // namespace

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
        ++threads;
        serving.insert(client);
    }
    try {
        std::thread([self = shared_from_this(), client] { self->serve(client); }).detach();
    } catch (const std::system_error& error) {
        // No thread to serve it: the client goes as if it had never come.
        acceptLog.error("could not start a thread for a control client: {}", error.what());
        std::lock_guard lock(clientsLock);
        --admitted;
        --threads;
        serving.erase(client);
        ::close(client);
        threadsEnded.notify_all();
    }
    return true;
}

void ControlServer::State::acceptLoop(int descriptor) {
    for (;;) {
        {
            std::lock_guard lock(listenerLock);
            if (listener != descriptor) {
                return;
            }
        }
        int client = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            int error = errno;
            if (error == EINTR || error == ECONNABORTED) {
                continue;
            }
            {
                std::lock_guard lock(listenerLock);
                if (listener != descriptor) {
                    return; // stopped: the listener was shut down
                }
            }
            // Out of descriptors or memory for now (EMFILE, ENFILE, ENOBUFS, ENOMEM): the waiting
            // clients stay queued, and accepting resumes once a little time has passed.
            acceptLog.error("accepting control clients failed: {}; trying again shortly",
                            std::strerror(error));
            try {
                clock.sleepFor(acceptBackOff, stopping.get_token());
            } catch (const Cancelled&) {
                return;
            }
            continue;
        }
        // A reply that cannot leave within 30 s ends the connection; reads wait for ever, so an
        // idle client may stay connected.
        timeval sendTimeout{30, 0};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        if (!admit(client)) {
            return;
        }
    }
}

void ControlServer::State::serve(int descriptor) {
    auto connection = std::make_shared<ControlConnection>(descriptor, core, calls, clock);
    std::optional<ControlClientID> id;
    try {
        id = submitTo(calls, core.addClient(ControlPeer::of(descriptor))).get();
    } catch (...) { }
    if (id) {
        connection->setClient(*id);
        {
            std::lock_guard lock(clientsLock);
            clients.emplace(*id, connection);
        }
        for (;;) {
            auto read = ControlFrame::read(descriptor, ControlFrame::Limits::request);
            auto* frame = std::get_if<ControlFrame>(&read);
            if (!frame || !connection->take(std::move(*frame))) {
                break;
            }
        }
        ::shutdown(descriptor, SHUT_RD);
        {
            std::lock_guard lock(clientsLock);
            serving.erase(descriptor); // closed by finish below; its number may be reused after
        }
        connection->finish();
    }
    leave(descriptor, id);
    connection.reset();
    std::lock_guard lock(clientsLock);
    --threads;
    threadsEnded.notify_all();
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
    state_->threadsEnded.wait(lock, [&] { return state_->threads == 0; });
}

std::optional<ControlServer::StartFailure> ControlServer::start() {
    auto made = ControlBind::listen(state_->path);
    if (auto* failure = std::get_if<StartFailure>(&made)) {
        return *failure;
    }
    int descriptor = std::get<int>(made);
    std::lock_guard lock(state_->listenerLock);
    state_->listener = descriptor;
    state_->acceptThread = std::thread([state = state_, descriptor] { state->acceptLoop(descriptor); });
    return std::nullopt;
}

void ControlServer::stop() {
    int descriptor;
    std::thread acceptThread;
    {
        std::lock_guard lock(state_->listenerLock);
        descriptor = state_->listener;
        state_->listener = -1;
        acceptThread = std::move(state_->acceptThread);
    }
    if (descriptor < 0) {
        return;
    }
    state_->stopping.request_stop();
    // Shutting the listener down wakes the blocked accept; the descriptor is closed only once the
    // accept thread is gone, so it can never accept on a reused number.
    ::shutdown(descriptor, SHUT_RDWR);
    ::unlink(state_->path.c_str());
    if (acceptThread.joinable()) {
        acceptThread.join();
    }
    ::close(descriptor);
}

std::size_t ControlServer::clientCount() const {
    return state_->clientCount();
}

std::size_t ControlServer::connectionCount() const {
    std::lock_guard lock(state_->clientsLock);
    return state_->threads;
}

std::size_t ControlServer::maxClients() const {
    return state_->maxClients;
}

const std::string& ControlServer::path() const {
    return state_->path;
}

} // namespace obrisk
