#include "DeviceControl/Socket/ControlReadThread.h"

#include "Runtime/BlockingCheck.h"
#include "Runtime/BlockingPool.h"
#include "Runtime/Log.h"

#include <cerrno>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk {

namespace {

const Logger readLog("control");

// Takes `count` bytes that are there to read off the socket; false once it is done (a shutdown of
// the reading side, or a failed socket).
bool takeOff(int descriptor, char* into, std::size_t count) {
    while (count > 0) {
        ssize_t taken = ::read(descriptor, into, count);
        if (taken < 0 && errno == EINTR) {
            continue;
        }
        if (taken <= 0) {
            return false;
        }
        count -= std::size_t(taken);
    }
    return true;
}

void readLoop(int descriptor, ControlReadThread::Reader& reader, HomeThread& home) {
    auto scratch = std::make_unique_for_overwrite<char[]>(ControlReadThread::scratchSize);
    for (;;) {
        pollfd ready{descriptor, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // out of kernel memory, say
        }
        ssize_t got = ::recv(descriptor, scratch.get(), ControlReadThread::scratchSize, MSG_PEEK);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return; // the end of the stream, a shutdown, or a failed socket
        }
        bool more = reader.received(std::string_view(scratch.get(), std::size_t(got)));
        // The ends of calls that answered in place, deferred to this thread (the core's answer
        // among them): their replies leave before the request is taken off the socket.
        home.runDeferred();
        // What the reader had is gone from the socket whether it reads on or not; its buffer is
        // free again.
        if (!takeOff(descriptor, scratch.get(), std::size_t(got)) || !more) {
            return;
        }
        while (reader.paused()) {
            if (!reader.resume()) {
                return;
            }
            home.runDeferred();
        }
    }
}

void readToEnd(int descriptor, ControlReadThread::Reader& reader, HomeThread& home) {
    // Calls start here in place: nothing they do may block this thread, as on an executor's.
    BlockingCheck::Forbidden here("a control reading thread");
    // What the calls of the last read deferred to this thread runs however the reading ends: the
    // core's strand, which the calls entered here, may be waiting on it.
    try {
        readLoop(descriptor, reader, home);
    } catch (...) {
        home.runDeferred();
        throw;
    }
    home.runDeferred();
}

} // namespace

ControlReadThread::ControlReadThread() : home_(std::make_shared<HomeThread>()) { }

void ControlReadThread::start(int descriptor, std::shared_ptr<Reader> reader) {
    BlockingPool::shared().start(
        [descriptor, reader = std::move(reader), home = home_] {
            home->enter();
            try {
                if (reader->begin()) {
                    readToEnd(descriptor, *reader, *home);
                }
            } catch (const std::exception& failure) {
                // Out of memory, say: this client goes.
                readLog.error("reading a control client failed: {}", failure.what());
            }
            home->leave(); // the pool's thread goes on to other work
            reader->ended();
        },
        "control.read");
}

Executor ControlReadThread::startingHere(Executor rest) const {
    return home_->startingHere(std::move(rest));
}

} // namespace obrisk
