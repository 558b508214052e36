#pragma once

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Socket/ControlBind.h"

#include "Runtime/Clock.h"
#include "Runtime/Executors.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

// The app's listener on the control socket. Lets in processes of the same user only, at most
// `maxClients` at once. Accepting and each client's registration are coroutines on `calls` (a pool:
// nothing of the server blocks it); every client's reads run on a reading thread of its own, which
// hands request frames to the client's ControlConnection. A call starts on that thread and goes on
// on `calls` once it first waits, so a call that answers without waiting answers from the reading
// thread. The app ends its clients with closeConnections while its main loop still runs (a call
// may finish there), and the destructor does the same for what is left; neither waits without a
// bound. `clock` times the accept back-off, the calls and the closing; it outlives the server.
class ControlServer {
public:
    using StartFailure = ControlServerStartFailure;

    // The core is held by the server and by each connection for as long as its calls may reach it.
    ControlServer(std::string path, std::shared_ptr<ControlCoreInterface> core, std::size_t maxClients,
                  Executor calls, Clock& clock);
    // How long closing waits for the connections to end, once in order and once more after shutting
    // every socket.
    static constexpr std::chrono::seconds closePatience{2};

    // Closes the connections still served (closeConnections).
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Makes the socket and starts accepting. Called once.
    std::optional<StartFailure> start();

    // Stops accepting and removes the socket file; clients already served go on until they leave.
    // Harmless to repeat, and callable anywhere (`calls` included): the accept loop closes the
    // listener as it ends, without being waited for.
    void stop();

    // The app quits: every call from now on, of every client (those that connect later too), is refused
    // as the app quitting, and the calls in flight are cancelled and answered so, so that none holds
    // what the quit takes down; the connections stay open until closeConnections. Any thread; harmless
    // to repeat.
    void refuseCalls();

    // Stops accepting and ends every connection, waiting at most twice `patience`: each call from now on
    // is refused as the app quitting, the calls in flight are cancelled, and each connection closes once
    // its calls have ended, behind the replies already queued. A client that has not taken its replies
    // within `patience` has its socket shut and loses them. Whatever is still running after that is
    // left behind, holding the core it calls, and a message logged; false then, and a later closing
    // (the destructor's) waits no more. Blocks (never on an executor's thread); the main loop must run
    // meanwhile for calls that finish there to end. Harmless to repeat.
    bool closeConnections(Clock::Duration patience = closePatience);

    // Connections currently registered.
    std::size_t clientCount() const;
    // Connections still served: admitted, registered or not, and not yet gone.
    std::size_t connectionCount() const;
    std::size_t maxClients() const;
    const std::string& path() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
