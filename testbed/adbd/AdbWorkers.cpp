/*
 * Counts the running workers by their tickets and keeps their sockets in a set, all under one
 * mutex, so that drain can end blocked reads and then wait for the count to reach zero.
 */
#include "AdbWorkers.h"

#include <sys/socket.h>

namespace obrisk::testbed {

AdbWorkers::Ticket AdbWorkers::enter() {
    std::lock_guard lock(mutex_);
    ++running_;
    return Ticket(this);
}

void AdbWorkers::leave() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) {
        idle_.notify_all();
    }
}

void AdbWorkers::watch(int fd) {
    std::lock_guard lock(mutex_);
    sockets_.insert(fd);
    // A socket added after drain walked the set is shut down here, or its reader could hold drain
    // up.
    if (draining_) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

void AdbWorkers::forget(int fd) {
    std::lock_guard lock(mutex_);
    sockets_.erase(fd);
}

bool AdbWorkers::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    draining_ = true;
    for (int fd : sockets_) {
        ::shutdown(fd, SHUT_RDWR);
    }
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

} // namespace obrisk::testbed
