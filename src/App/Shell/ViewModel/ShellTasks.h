#pragma once

// Model work the shell starts that outlives the call (a notice's clearing, Disconnect All), one
// task per kind: a second start of the same kind cancels the first, and every task still running
// is cancelled when this goes.
//
//   tasks.run("clear notice", [&](std::stop_token stop) { return shown.clearNoticeSoon(stop); });
//
// Main executor only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Runtime/MainTask.h"

#include <map>
#include <string>

namespace obrisk {

class MainExecutor;

class ShellTasks {
public:
    explicit ShellTasks(MainExecutor& main) : main_(main) { }
    ~ShellTasks();
    ShellTasks(const ShellTasks&) = delete;
    ShellTasks& operator=(const ShellTasks&) = delete;

    void run(const std::string& what, MainTask::Body body);

private:
    MainExecutor& main_;
    std::map<std::string, MainTask> tasks_;
};

} // namespace obrisk
