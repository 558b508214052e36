#pragma once

#include "Runtime/Executors.h"
#include "Runtime/HomeThread.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace obrisk {

// The reading thread of one control client: it blocks in read on the client's socket, as a bare
// echo server would, and a call that answers at once answers from there (startingHere). Each client
// waits for every reply before it sends again, so a thread that waits in an event loop first and
// reads after pays a second system call for every request, and on a virtual machine, where a
// system call is dear, that alone puts a tenth on the round trip. It only reads: every write and
// every call that waits goes on elsewhere, so its one wake-up is bytes arriving or the end of the
// stream (the peer's, or a shutdown of the socket's reading side by the server).
class ControlReadThread {
public:
    class Reader {
    public:
        virtual ~Reader() = default;
        // Bytes as one read brought them (a view of the thread's buffer, valid for the call). False
        // once the reader is done with the stream.
        virtual bool received(std::string_view bytes) = 0;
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
