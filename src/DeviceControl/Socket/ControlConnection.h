#pragma once

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Socket/ControlFrame.h"

#include "Runtime/Clock.h"
#include "Runtime/Executors.h"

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
// the core and closes the socket after the last queued reply.
class ControlConnection {
public:
    static constexpr std::size_t maxCallsInFlight = 64;

    // Takes ownership of the descriptor; it is closed by `finish` (or by the destructor when
    // `finish` never ran). `clock` times the calls.
    ControlConnection(int descriptor, ControlCoreInterface& core, Executor calls, Clock& clock);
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

private:
    void endCalls();
    void close();

    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
