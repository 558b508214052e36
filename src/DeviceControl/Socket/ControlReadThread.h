#pragma once

#include "Runtime/Executors.h"
#include "Runtime/HomeThread.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace obrisk {

// The reading thread of one control client: it waits on the client's socket alone, as a bare echo
// server would, and a call that answers at once answers from there (startingHere), so a request
// costs no hand-over to another thread before its reply. It only reads: every write and every call
// that waits goes on elsewhere, so its one wake-up is bytes arriving or the end of the stream (the
// peer's, or a shutdown of the socket's reading side by the server).
//
// Each client waits for its reply in read, and on a virtual machine waking a thread that sleeps
// costs the waker microseconds. Taking bytes off a socket tells their writer there is room, which
// wakes whatever waits in read on that writer's socket, for nothing. So the thread waits in poll,
// which only bytes or the end wake, where waiting in read would have every client's read of a
// reply wake it; and it looks at what came (MSG_PEEK) and takes it off the socket only once the
// reader has had it, after a reply that answers at once has left (with the work its calls deferred to
// this thread, such as the answer of an actor that runs on every reading thread: HomeThread's
// startingOnAnyHome): taken at once, the request would wake the client while its reply is still
// being made, and the client would find nothing, sleep again, and be woken a second time by the
// reply. What the calls deferred here runs on every way out of the reading too, before the thread
// goes: such an actor waits on it.
//
// A reader may pause the reading (a client that does not take its replies is read no further until
// it has): the thread then waits in the reader's `resume`, and the client's bytes stay in the socket.
class ControlReadThread {
public:
    class Reader {
    public:
        virtual ~Reader() = default;
        // Called first, on the reading thread, and may wait: false when the reader wants no bytes at
        // all, and the thread then ends without reading.
        virtual bool begin() { return true; }
        // Bytes as one read brought them (a view of the thread's buffer, valid for the call), left on
        // the socket until the call returns and taken off it then. False once the reader is done
        // with the stream.
        virtual bool received(std::string_view bytes) = 0;
        // Whether the reader wants no more bytes for now (it may hold back some of those it had, not
        // yet handed on): the thread then calls `resume` instead of reading on.
        virtual bool paused() const { return false; }
        // Waits until the reader can go on, and hands on what it held back; false once the reader is
        // done with the stream. It may pause again.
        virtual bool resume() { return true; }
        // The thread reads no more: the stream ended or failed, or the reader was done. Called once,
        // on the reading thread, as its last act with the reader.
        virtual void ended() = 0;
    };

    ControlReadThread();
    ControlReadThread(const ControlReadThread&) = delete;
    ControlReadThread& operator=(const ControlReadThread&) = delete;

    // Reads the blocking socket `descriptor` through `reader` on a thread of the blocking pool
    // until the stream ends or the reader is done; shutting down the socket's reading side ends it.
    // The thread holds `reader` and this thread's home until then, and nothing else: it may outlive
    // this object. When the system starts no thread, the reading waits for a pool thread to come free.
    void start(int descriptor, std::shared_ptr<Reader> reader);

    // Work that starts on the reading thread in place and goes on on `rest` (ExecutorPool::startingHere).
    Executor startingHere(Executor rest) const;

    static constexpr std::size_t scratchSize = 64 * 1024;

private:
    std::shared_ptr<HomeThread> home_;
};

} // namespace obrisk
