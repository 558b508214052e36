/*
 * Cuts each client's byte stream into messages for the handler and queues what goes back. The
 * daemon's loop calls accept, read and write in turn, while the inbox's thread just collects
 * bytes, so the connection map and its buffers belong to the loop's thread and need no lock. While
 * the loop runs, a failing connection is merely marked broken, and write is the one place that
 * erases it, so the handler's reference stays valid during a read.
 */
#include "DaemonConnections.h"

#include "Platform/Simulator/TestbedWire.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace {

// A connection that lets this much wait unread is broken off: its reader has stopped.
constexpr std::size_t daemonSlowReader = 8u << 20;

} // namespace

DaemonConnections::DaemonConnections(Handle handle)
    : inbox_(std::make_unique<DaemonInbox>()), handle_(std::move(handle)) { }

DaemonConnections::~DaemonConnections() {
    // Joins the reading thread before the descriptors below close, so it can't poll or read a
    // closed one.
    inbox_.reset();
    for (auto& [fd, connection] : connections_) {
        ::close(fd);
    }
    connections_.clear();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socket_.c_str());
    }
}

void DaemonConnections::listen(const std::filesystem::path& socket) {
    socket_ = socket;
    listenFd_ = testbedListen(socket);
    ::fcntl(listenFd_, F_SETFL, ::fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
}

void DaemonConnections::waitFor(std::vector<pollfd>& polled) const {
    for (const auto& [fd, connection] : connections_) {
        if (!connection.out.empty()) {
            polled.push_back({fd, POLLOUT, 0});
        }
    }
}

DaemonInbox::Clock::time_point DaemonConnections::read() {
    DaemonInbox::Taken taken = inbox_->take();
    for (auto& [fd, arrivals] : taken.connections) {
        if (auto found = connections_.find(fd); found != connections_.end()) {
            readFrom(found->second, std::move(arrivals));
        }
    }
    return taken.at;
}

void DaemonConnections::write() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        writeTo(it->second);
        if (it->second.broken) {
            // Must come before the close: the kernel may give the same number to the next accepted
            // connection, and the inbox would still hold the old one's state under it.
            inbox_->remove(it->first);
            ::close(it->first);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void DaemonConnections::broadcast(const std::vector<std::uint8_t>& frame) {
    for (auto& [fd, connection] : connections_) {
        // A subscriber with 1 MiB or more waiting misses the whole message, not a part of it, so
        // its stream still splits correctly.
        if (connection.subscribed && connection.out.size() < (1u << 20)) {
            connection.out.insert(connection.out.end(), frame.begin(), frame.end());
        }
    }
}

void DaemonConnections::flush() {
    for (auto& [fd, connection] : connections_) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        testbedSendAll(fd, connection.out);
    }
}

void DaemonConnections::reply(DaemonConnection& connection, TestbedFrameKind kind,
                              const std::vector<std::uint8_t>& payload) {
    auto frame = TestbedWire::frame(kind, payload);
    connection.out.insert(connection.out.end(), frame.begin(), frame.end());
}

void DaemonConnections::accept() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        // Only the device's own user drives it.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        // write erased the entry when it closed the descriptor, so a reused number starts with
        // empty buffers.
        connections_[fd].fd = fd;
        inbox_->add(fd);
    }
}

void DaemonConnections::readFrom(DaemonConnection& connection, DaemonInbox::Arrivals arrivals) {
    for (auto& piece : arrivals.pieces) {
        connection.in.insert(connection.in.end(), piece.bytes.begin(), piece.bytes.end());
        // Marks are end offsets in `in`: pieces of 10 and 5 bytes on an empty buffer give 10 and
        // 15, and a message ending at 12 takes the second piece's time.
        connection.arrivals.emplace_back(connection.in.size(), piece.arrived);
    }
    // Parsing goes on after an end, so complete messages sent ahead of the close are still
    // handled.
    if (arrivals.ended) {
        connection.broken = true;
    }
    std::size_t offset = 0;
    while (connection.in.size() - offset >= 5) {
        const std::uint8_t* head = connection.in.data() + offset;
        // The length is little-endian and counts the kind byte but not itself: length 3 means 7
        // bytes in all, 2 of them payload.
        std::uint32_t length = head[0] | head[1] << 8 | head[2] << 16 | std::uint32_t(head[3]) << 24;
        if (length == 0 || length > TestbedWire::maxPayload + 1) {
            connection.broken = true;
            return;
        }
        if (connection.in.size() - offset < 4 + std::size_t{length}) {
            break;
        }
        auto kind = static_cast<TestbedFrameKind>(head[4]);
        // Points into `in`, so it holds only during the handler's call; the consumed bytes are
        // erased after the loop for that reason.
        std::span<const std::uint8_t> payload(head + 5, length - 1);
        offset += 4 + length;
        // A message arrived with the piece that held its last byte.
        auto came = std::find_if(connection.arrivals.begin(), connection.arrivals.end(),
                                 [&](const auto& mark) { return mark.first >= offset; });
        handle_(connection, kind, payload, came == connection.arrivals.end() ? Clock::now() : came->second);
    }
    connection.in.erase(connection.in.begin(), connection.in.begin() + static_cast<std::ptrdiff_t>(offset));
    // With 12 bytes consumed, marks 10 and 15 become the single mark 3.
    std::erase_if(connection.arrivals, [&](const auto& mark) { return mark.first <= offset; });
    for (auto& mark : connection.arrivals) {
        mark.first -= offset;
    }
}

void DaemonConnections::writeTo(DaemonConnection& connection) {
    while (!connection.out.empty()) {
        ssize_t sent =
            ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            connection.out.erase(connection.out.begin(), connection.out.begin() + sent);
            continue;
        }
        // What the socket didn't take stays queued, and waitFor has the loop polled for its chance
        // to go out.
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            break;
        }
        connection.broken = true;
        return;
    }
    // Measured after sending, so a large answer counts only by what the socket refused.
    if (connection.out.size() > daemonSlowReader) {
        connection.broken = true;
    }
}
} // namespace obrisk::testbed
