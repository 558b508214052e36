#pragma once

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Socket/ControlBind.h"

#include "Runtime/Executors.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class Clock;

// The app's listener on the control socket. Lets in processes of the same user only, at most
// `maxClients` at once, and serves each client on a thread of its own that reads request frames
// and hands them to the client's ControlConnection. Calls run on `calls`.
class ControlServer {
public:
    using StartFailure = ControlServerStartFailure;

    ControlServer(std::string path, ControlCoreInterface& core, std::size_t maxClients, Executor calls,
                  Clock& clock);
    // Stops accepting, disconnects the clients still served and waits for their threads.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Makes the socket and starts the accept thread. Called once.
    std::optional<StartFailure> start();

    // Stops accepting and removes the socket file; clients already served go on until they leave.
    // Harmless to repeat; callable from any thread but the accept thread.
    void stop();

    // Connections currently registered.
    std::size_t clientCount() const;
    // Connections whose threads still run: admitted, registered or not, and not yet gone. A
    // client thread registers through the calls executor, so a caller that drives that executor
    // itself waits for this to reach zero (after stop()) before destroying the server.
    std::size_t connectionCount() const;
    std::size_t maxClients() const;
    const std::string& path() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
