#pragma once

// Work the model starts without waiting for it (disconnects, trims, quiet releases, commands to
// the device), kept until it ends so the model can tell whether any of it still runs.
//
//   background.start([this, id](std::stop_token) { return disconnect(id); }, "disconnect " + id);
//   bool running = background.isRunning();
//
// Main executor only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Runtime/MainTask.h"

#include <string>
#include <vector>

namespace obrisk {

class MainExecutor;

class BackgroundWork {
public:
    explicit BackgroundWork(MainExecutor& main) : main_(main) { }
    // Cancels what still runs: a body that outlives its model sees its stop requested.
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    void start(const MainTask::Body& body, std::string what);
    bool isRunning() const;

private:
    MainExecutor& main_;
    std::vector<MainTask> tasks_;
};

} // namespace obrisk
