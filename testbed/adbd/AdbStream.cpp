#include "AdbStream.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace obrisk::testbed {

bool adbdReadExactly(int fd, std::string& into, std::size_t count) {
    into.resize(count);
    std::size_t have = 0;
    while (have < count) {
        ssize_t got = ::recv(fd, into.data() + have, count - have, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        have += static_cast<std::size_t>(got);
    }
    return true;
}

void adbdBridge(AdbStream& stream, int fd) {
    // Host to socket on this thread, socket to host on another.
    std::thread back([&stream, fd] {
        char buffer[64 * 1024];
        for (;;) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0 || !stream.write(std::string_view(buffer, static_cast<std::size_t>(got)))) {
                break;
            }
        }
        stream.close();
    });
    while (auto data = stream.read()) {
        if (!sendAll(fd, *data)) {
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    back.join();
    ::close(fd);
}

// ---- the connection ----

AdbConnection::AdbConnection(int fd, AdbWorkers& workers, std::function<std::string()> banner, Serve serve)
    : fd_(fd), workers_(workers), banner_(std::move(banner)), serve_(std::move(serve)) { }

AdbConnection::~AdbConnection() {
    ::close(fd_);
}

bool AdbConnection::send(const AdbPacket& packet) {
    std::lock_guard lock(writeMutex_);
    return sendAll(fd_, packet.encode());
}

void AdbConnection::forget(std::uint32_t localID) {
    std::lock_guard lock(streamsMutex_);
    streams_.erase(localID);
}

std::shared_ptr<AdbStream> AdbConnection::open(const std::string& service) {
    std::shared_ptr<AdbStream> stream;
    {
        std::lock_guard lock(streamsMutex_);
        std::uint32_t id = nextID_++;
        stream = std::make_shared<AdbStream>(shared_from_this(), id, 0);
        streams_[id] = stream;
    }
    if (!send({AdbPacket::open, stream->localID(), 0, service + '\0'})) {
        stream->closedByHost();
    }
    return stream;
}

void AdbConnection::run() {
    workers_.watch(fd_);
    std::string header, payload;
    while (adbdReadExactly(fd_, header, AdbPacket::headerSize)) {
        auto length = AdbPacket::payloadLength(header);
        if (!length || !adbdReadExactly(fd_, payload, *length)) {
            break;
        }
        handle(AdbPacket::decode(header, std::move(payload)));
        payload.clear();
    }
    workers_.forget(fd_);
    std::map<std::uint32_t, std::shared_ptr<AdbStream>> streams;
    {
        std::lock_guard lock(streamsMutex_);
        streams.swap(streams_);
    }
    for (auto& [id, stream] : streams) {
        stream->closedByHost();
    }
}

void AdbConnection::handle(AdbPacket packet) {
    switch (packet.command) {
    case AdbPacket::connect:
        maxPayload_ = std::clamp<std::uint32_t>(packet.arg1, 4096, AdbPacket::maxPayload);
        send({AdbPacket::connect, AdbPacket::version, maxPayload_, banner_()});
        break;
    case AdbPacket::open: {
        std::string service = packet.payload;
        while (!service.empty() && service.back() == '\0') {
            service.pop_back();
        }
        std::shared_ptr<AdbStream> stream;
        {
            std::lock_guard lock(streamsMutex_);
            std::uint32_t id = nextID_++;
            stream = std::make_shared<AdbStream>(shared_from_this(), id, packet.arg0);
            streams_[id] = stream;
        }
        std::thread([serve = serve_, stream, service, ticket = workers_.enter()] {
            try {
                serve(stream, service);
            } catch (const std::exception&) {
                stream->close(); // the device is ending under it
            }
        }).detach();
        break;
    }
    case AdbPacket::okay:
        if (auto stream = find(packet.arg1)) {
            stream->acknowledged(packet.arg0);
        }
        break;
    case AdbPacket::write:
        if (auto stream = find(packet.arg1)) {
            send({AdbPacket::okay, packet.arg1, packet.arg0, {}});
            stream->delivered(std::move(packet.payload));
        }
        break;
    case AdbPacket::close:
        if (auto stream = find(packet.arg1)) {
            stream->closedByHost();
            forget(packet.arg1);
        }
        break;
    default:
        break; // no authentication: the device trusts the loopback host
    }
}

std::shared_ptr<AdbStream> AdbConnection::find(std::uint32_t id) {
    std::lock_guard lock(streamsMutex_);
    auto found = streams_.find(id);
    return found == streams_.end() ? nullptr : found->second;
}

// ---- a stream ----

AdbStream::AdbStream(std::shared_ptr<AdbConnection> connection, std::uint32_t localID, std::uint32_t remoteID)
    : connection_(std::move(connection)), localID_(localID), remoteID_(remoteID),
      acknowledged_(remoteID != 0), refusable_(remoteID != 0) { }

bool AdbStream::write(std::string_view data) {
    std::size_t chunk = connection_->maxPayload();
    while (!data.empty()) {
        std::uint32_t remote = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return acknowledged_ || closed_; });
            if (closed_) {
                return false;
            }
            acknowledged_ = false;
            remote = remoteID_;
        }
        std::string_view piece = data.substr(0, chunk);
        if (!connection_->send({AdbPacket::write, localID_, remote, std::string(piece)})) {
            closedByHost();
            return false;
        }
        data.remove_prefix(piece.size());
    }
    return true;
}

void AdbStream::accept() {
    {
        std::lock_guard lock(mutex_);
        refusable_ = false;
    }
    connection_->send({AdbPacket::okay, localID_, remoteID_, {}});
}

std::optional<std::string> AdbStream::read() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !incoming_.empty() || closed_; });
    if (incoming_.empty()) {
        return std::nullopt;
    }
    std::string data = std::move(incoming_.front());
    incoming_.pop_front();
    return data;
}

void AdbStream::close() {
    std::uint32_t remote = 0;
    std::uint32_t local = localID_;
    {
        std::lock_guard lock(mutex_);
        if (closeSent_) {
            return;
        }
        closeSent_ = true;
        closed_ = true;
        remote = remoteID_;
        // A service the host opened and this device never accepted is refused with no local end:
        // the host matches a close naming one only against a stream that was accepted, and would
        // otherwise wait on the refused one for good.
        if (refusable_) {
            local = 0;
        }
    }
    changed_.notify_all();
    connection_->send({AdbPacket::close, local, remote, {}});
    connection_->forget(localID_);
}

bool AdbStream::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void AdbStream::acknowledged(std::uint32_t remoteID) {
    {
        std::lock_guard lock(mutex_);
        acknowledged_ = true;
        if (remoteID_ == 0) {
            remoteID_ = remoteID;
        }
    }
    changed_.notify_all();
}

void AdbStream::delivered(std::string data) {
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(data));
    }
    changed_.notify_all();
}

void AdbStream::closedByHost() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

} // namespace obrisk::testbed
