/*
 * Reads the registered descriptors on its own thread and files the bytes, stamped, until the loop
 * takes them. Two event descriptors join the threads: one breaks the reader out of its poll when
 * the set changes or it must stop, the other wakes the loop when something is filed. One mutex
 * guards the shared state and is free during the poll, so the loop never waits there for input.
 */
#include "DaemonInbox.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace {

int inboxEventFD() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        throw std::runtime_error(std::string("The device's input couldn't be set up: ") +
                                 std::strerror(errno));
    }
    return fd;
}

void inboxSignal(int fd) {
    std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

// One read clears the whole count, so several signals make one wake. The descriptor is
// non-blocking because take also drains when nothing was signalled.
void inboxDrain(int fd) {
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}

} // namespace

DaemonInbox::DaemonInbox() : ready_(inboxEventFD()), wake_(inboxEventFD()) {
    thread_ = std::thread([this] { read(); });
}

DaemonInbox::~DaemonInbox() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    ::close(ready_);
    ::close(wake_);
}

void DaemonInbox::wake() {
    inboxSignal(wake_);
}

void DaemonInbox::add(int fd) {
    {
        std::lock_guard lock(mutex_);
        reading_[fd] = Arrivals{};
    }
    wake();
}

void DaemonInbox::remove(int fd) {
    {
        // The thread receives only under this lock, so once it is held no read of the descriptor
        // is under way. Pieces not yet taken are dropped.
        std::lock_guard lock(mutex_);
        reading_.erase(fd);
    }
    // The thread may be waiting on the descriptor; it builds its set again before reading anything.
    wake();
}

DaemonInbox::Taken DaemonInbox::take() {
    std::lock_guard lock(mutex_);
    Taken taken;
    // Read under the lock the thread stamps under: whatever it stamps after this is later.
    taken.at = Clock::now();
    // Drained under the lock the thread signals under; otherwise a signal could be wiped while its
    // pieces stayed behind.
    inboxDrain(ready_);
    for (auto& [fd, arrivals] : reading_) {
        // An end isn't cleared by taking it: the connection is reported each time until it is
        // removed.
        if (!arrivals.pieces.empty() || arrivals.ended) {
            Arrivals& out = taken.connections[fd];
            out.pieces = std::move(arrivals.pieces);
            arrivals.pieces.clear();
            out.ended = arrivals.ended;
        }
    }
    return taken;
}

void DaemonInbox::read() {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        std::vector<pollfd> polled{{wake_, POLLIN, 0}};
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            for (const auto& [fd, arrivals] : reading_) {
                // An ended descriptor would report its hang-up at once on every poll and keep the
                // thread spinning.
                if (!arrivals.ended) {
                    polled.push_back({fd, POLLIN, 0});
                }
            }
        }
        if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if (polled[0].revents & POLLIN) {
            inboxDrain(wake_);
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        Clock::time_point now = Clock::now();
        bool arrived = false;
        for (std::size_t i = 1; i < polled.size(); ++i) {
            if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            // A descriptor removed (and perhaps reused) while the thread waited is read only if it
            // is registered now, and then on behalf of its current connection.
            auto found = reading_.find(polled[i].fd);
            if (found == reading_.end() || found->second.ended) {
                continue;
            }
            Arrivals& arrivals = found->second;
            Piece piece{{}, now};
            // Reads until the socket is empty, so 100,000 waiting bytes become one piece with one
            // stamp, though the buffer holds 65,536.
            for (;;) {
                ssize_t got = ::recv(polled[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got > 0) {
                    piece.bytes.insert(piece.bytes.end(), buffer.begin(), buffer.begin() + got);
                    continue;
                }
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                // Zero means the peer closed, and errno counts only for a negative result. Bytes
                // read before the end are still filed below.
                if (got == 0 || errno != EAGAIN) {
                    arrivals.ended = true;
                    arrived = true;
                }
                break;
            }
            if (!piece.bytes.empty()) {
                arrivals.pieces.push_back(std::move(piece));
                arrived = true;
            }
        }
        if (arrived) {
            inboxSignal(ready_);
        }
    }
}

} // namespace obrisk::testbed
