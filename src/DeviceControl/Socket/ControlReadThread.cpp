#include "DeviceControl/Socket/ControlReadThread.h"

#include "Runtime/BlockingCheck.h"
#include "Runtime/BlockingPool.h"
#include "Runtime/Log.h"

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace obrisk {

namespace {

const Logger readLog("control");

void readToEnd(int descriptor, ControlReadThread::Reader& reader, HomeThread& home) {
    // Calls start here in place: nothing they do may block this thread, as on an executor's.
    BlockingCheck::Forbidden here("a control reading thread");
    auto scratch = std::make_unique_for_overwrite<char[]>(ControlReadThread::scratchSize);
    for (;;) {
        ssize_t got = ::read(descriptor, scratch.get(), ControlReadThread::scratchSize);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || !reader.received(std::string_view(scratch.get(), std::size_t(got)))) {
            return; // the end of the stream, a shutdown, a failed socket, or a reader done with it
        }
        // The ends of calls that answered in place, deferred to this thread.
        home.runDeferred();
    }
}

} // namespace

ControlReadThread::ControlReadThread() : home_(std::make_shared<HomeThread>()) { }

void ControlReadThread::start(int descriptor, std::shared_ptr<Reader> reader) {
    BlockingPool::shared().start(
        [descriptor, reader = std::move(reader), home = home_] {
            home->enter();
            try {
                readToEnd(descriptor, *reader, *home);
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
