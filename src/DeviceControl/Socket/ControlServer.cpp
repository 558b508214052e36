#include "DeviceControl/Socket/ControlServer.h"

#include "DeviceControl/Socket/ControlConnection.h"
#include "Runtime/Actor.h"
#include "Runtime/Clock.h"

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <sys/socket.h>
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

    mutable std::mutex clientsLock;
    std::map<ControlClientID, std::shared_ptr<ControlConnection>> clients;

    // Every socket a client thread serves, registered or not, so that destruction can end them.
    std::mutex threadsLock;
    std::condition_variable threadsEnded;
    std::set<int> serving;
    std::size_t threads = 0;
    bool closing = false;

    std::size_t clientCount() const {
        std::lock_guard lock(clientsLock);
        return clients.size();
    }

    void acceptLoop(int descriptor);
    void serve(int descriptor);
};

namespace {

bool samePeerUser(int descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        return false;
    }
    return peer.uid == ::geteuid();
}

} // namespace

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
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        // A reply that cannot leave within 30 s ends the connection; reads wait for ever, so an
        // idle client may stay connected.
        timeval sendTimeout{30, 0};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        // Another user's process, and any client over the limit, is closed without a byte.
        if (!samePeerUser(client) || clientCount() >= maxClients) {
            ::close(client);
            continue;
        }
        {
            std::lock_guard lock(threadsLock);
            if (closing) {
                ::close(client);
                return;
            }
            serving.insert(client);
            ++threads;
        }
        std::thread([self = shared_from_this(), client] { self->serve(client); }).detach();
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
            std::lock_guard lock(threadsLock);
            serving.erase(descriptor); // closed by finish below; its number may be reused after
        }
        connection->finish();
        {
            std::lock_guard lock(clientsLock);
            clients.erase(*id);
        }
    } else {
        std::lock_guard lock(threadsLock);
        serving.erase(descriptor);
    }
    connection.reset();
    std::lock_guard lock(threadsLock);
    --threads;
    threadsEnded.notify_all();
}

ControlServer::ControlServer(std::string path, ControlCoreInterface& core, std::size_t maxClients,
                             Executor calls, Clock& clock)
    : state_(std::make_shared<State>(std::move(path), core, maxClients, std::move(calls), clock)) { }

ControlServer::~ControlServer() {
    stop();
    std::unique_lock lock(state_->threadsLock);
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

std::size_t ControlServer::maxClients() const {
    return state_->maxClients;
}

const std::string& ControlServer::path() const {
    return state_->path;
}

} // namespace obrisk
