#pragma once

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Socket/ControlFrame.h"

#include "Runtime/Clock.h"
#include "Runtime/Executors.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

namespace obrisk {

// Serves one accepted client of the control socket. The client's reading thread hands it every
// request frame (`take`), the frames of one read with the one time of their receipt; each call runs as a task
// of its own on `calls`, so many calls of one client run at once. A call starts inside `take`, in place when
// `calls` runs work handed to it from the reader's thread there (ExecutorPool::startingHere), so a call that
// never waits has answered when `take` returns. Every reply goes out through one serial write queue, in the
// order the calls end. When the client goes, `finish` cancels and awaits the calls, removes the client from
// the core and closes the socket after the last queued reply. The connection holds the core for as long
// as a call or the finishing may reach it: a call that ignores its cancellation past the server's
// patience is left behind with what it calls, never run into a core already let go.
//
// A client that does not take its replies costs the server only what it has room for: once what the
// connection keeps for it passes `maxWaitingReplyBytes` (every reply the socket has not taken whole,
// with its own keeping, and every call in flight from its hand-over, counted with the pictures the core
// foresees in its reply), the reader hands over no request of this client (`hasRoom`) until the client
// has taken enough of them (`waitForRoom`), and the client's further requests stay in its socket. A call
// whose pictures alone pass the cap thus runs alone, and nothing follows it until its reply is taken.
class ControlConnection {
public:
    static constexpr std::size_t maxCallsInFlight = 64;
    static constexpr std::size_t maxWaitingReplyBytes = 1 << 20;
    // What a call that comes once the server is closing is told.
    static constexpr std::string_view quittingMessage = "Obrisk Devices is quitting.";

    // Takes ownership of the descriptor; it is closed by `finish` (or by the destructor when
    // `finish` never ran). `clock` times the calls and outlives them.
    ControlConnection(int descriptor, std::shared_ptr<ControlCoreInterface> core, Executor calls,
                      Clock& clock);
    ~ControlConnection();
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    // Set by the server before the first frame.
    void setClient(ControlClientID client);
    ControlClientID client() const;

    // Handles the JSON part of one request frame, received at `receipt` on the connection's clock;
    // false when the server must stop reading this client.
    bool take(std::string_view json, Clock::TimePoint receipt);

    // Blocks its caller (blocking work: the server offloads it) until every call has ended and the client is
    // removed from the core, then closes the socket behind the replies already queued. Called once, after the
    // last read.
    void finish();

    // Whether what the connection keeps leaves room for another request; always, once nothing more
    // can be sent or the server is closing. One load: asked before each request is handed over.
    bool hasRoom() const { return !full_->load(std::memory_order_relaxed); }
    // Blocks its caller (the client's reading thread) until the client has taken its waiting replies down
    // to half the cap, or nothing more can be sent, or the server is closing.
    void waitForRoom() const;

    // The app quits: every call from now on is refused (unavailable, `quittingMessage`), and the calls in
    // flight are cancelled and answered so; the connection stays open, its replies still bounded by the
    // cap, until `quit`. Any thread, any number of times.
    void refuseCalls();
    // The server is closing: as `refuseCalls`, and once no call is left the socket's reading side is
    // shut, so that the reading thread takes what the client sent so far, refusing it, and ends. Any
    // thread, any number of times.
    void quit();
    // Shuts the socket in both directions now, unless it is closed already: replies the client has not
    // taken are dropped, and a write waiting for room fails at once. Any thread.
    void abort();

private:
    void endCalls();
    void close();

    struct State;
    std::shared_ptr<State> state_;
    const std::atomic<bool>* full_; // the state's: no room for another request's reply
};

} // namespace obrisk
