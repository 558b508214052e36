#pragma once

// A control core behind the real control socket, on a small pool and the virtual clock, for the
// end-to-end tests that drive it from a client process. The person allows every request at once;
// `asked` keeps what they were shown.
//
//   SocketCore socket;
//   socket.start(host, settings);              // settings.sessions made with socket.pool.executor()
//   auto replies = runClient({socket.server->path(), "sim-a"}, pid);

#include "ControlCoreFixture.h"
#include "DeviceControl/Socket/ControlServer.h"
#include "Runtime/Executors.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace obrisk::testing {

struct SocketCore {
    SocketCore() {
        grants = std::make_shared<ControlGrants>(pool.executor(), false, std::chrono::seconds(120), clock);
        grants->callSync(grants->setPresenter(
            [this, grants = grants.get()](const ControlGrants::Request& request) {
                asked.push_back(request);
                grants->spawn(grants->answer(request.id, ControlGrants::Answer::allow), "answer");
            },
            {}));
    }
    ~SocketCore() {
        if (server) {
            server->stop();
        }
    }

    void start(std::shared_ptr<ControlHost> host, ControlCoreSettings settings) {
        core = ControlCore::create(pool.executor(), std::move(host), grants, clock, std::move(settings));
        server = std::make_unique<ControlServer>(folder / "devices.sock", core, 64, pool.executor(), clock);
        ASSERT_FALSE(server->start());
    }

    ExecutorPool pool{2};
    VirtualClock clock;
    std::shared_ptr<ControlGrants> grants;
    std::vector<ControlGrants::Request> asked;
    std::shared_ptr<ControlCore> core;
    TempFolder folder;
    std::unique_ptr<ControlServer> server;
};

} // namespace obrisk::testing
