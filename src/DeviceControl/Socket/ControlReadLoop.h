#pragma once

#include "Runtime/Executors.h"
#include "Runtime/HomeThread.h"
#include "Runtime/Worker.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

namespace obrisk {

// One reading thread of the control server: a loop of its own on epoll, edge-triggered, rather than
// an Asio reactor. Each client waits for every reply before it sends again, so a reactor's read,
// which first tries the socket and finds it empty, waits, and reads again, costs three system calls
// per request where a blocking reader costs one; this loop waits, reads what is there, and waits
// again, and a call that answers at once answers from here (startingHere). It only reads: every
// write and every call that waits goes on elsewhere, so its one wake-up is a readable socket or the
// end of the loop.
//
// A reader that reads fewer bytes than it asked for may take the socket as drained: a stream socket
// (without SO_PASSCRED, which the server never sets) hands over everything queued up to the size
// asked, and the next bytes to arrive, or the peer's shutdown, raise the next edge. Only a shutdown
// the edge already reported raises none: then the reader reads on to the end.
class ControlReadLoop {
public:
    class Reader {
    public:
        virtual ~Reader() = default;
        // Its descriptor may have become readable: reads until it is drained (into `scratch`, the
        // loop's, as often as it likes). `hungUp` when the peer has shut its side or the socket
        // failed: no edge comes after that, so the reader reads on to the end instead of stopping
        // at a short read. False once it is done with the descriptor.
        virtual bool readable(std::span<char> scratch, bool hungUp) = 0;
        // The loop watches the descriptor no more (its reader was done, or the loop stopped); the
        // descriptor may be closed from now on. Called once, on any thread.
        virtual void ended() = 0;
    };

    // The epoll instance and the wake-up are made here, so that they exist before any client does.
    // Throws std::system_error when the system has no descriptor for them.
    ControlReadLoop();
    // Stops the loop.
    ~ControlReadLoop();
    ControlReadLoop(const ControlReadLoop&) = delete;
    ControlReadLoop& operator=(const ControlReadLoop&) = delete;

    // Makes `descriptor` non-blocking and reads it through `reader` until the reader is done. False
    // (and `ended` never called) once the loop has stopped or the system refuses to watch it.
    bool watch(int descriptor, std::shared_ptr<Reader> reader);

    // Work that starts on this loop's thread in place and goes on on `rest` (ExecutorPool::startingHere).
    Executor startingHere(Executor rest) const;

    // Ends the loop and waits for it; every reader still watched is ended. Idempotent.
    void stop();

    static constexpr std::size_t scratchSize = 64 * 1024;

private:
    void run();
    // Stops watching `reader` and lets it know.
    void drop(Reader* reader);

    struct Watched {
        int descriptor;
        std::shared_ptr<Reader> reader;
    };

    int epoll_ = -1;
    int wake_ = -1;
    HomeThread home_;
    std::mutex lock_;
    bool stopped_ = false;
    std::unordered_map<Reader*, Watched> watched_;
    Worker thread_;
};

} // namespace obrisk
