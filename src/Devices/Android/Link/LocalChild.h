#pragma once

// A local child process whose standard output and error share one pipe, with its end watched by a
// thread of its own, so its exit can be awaited and it can be signalled without ever reaching a
// process that took its id after it was reaped.
//
//   auto [child, output] = LocalChild::spawn("/usr/bin/adb", {"-s", serial, "shell", command});
//   OneShot<AgentExit> exit = child->exit();   // settled once, when the child ends
//   child->signal(SIGTERM);                    // nothing once it has been reaped
//
// The child's input is the null device and its environment the process's own.

#include "Runtime/OneShot.h"
#include "Runtime/OwnedDescriptor.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace obrisk {

// How a local child ended.
struct AgentExit {
    int status = 0; // the exit status, or the number of the signal that ended it
    bool wasSignalled = false; // an uncaught signal ended it
    bool operator==(const AgentExit&) const = default;
};

class LocalChild {
public:
    struct Started;

    // Starts `executable` (an absolute path, also argv[0]) with `arguments`. Throws
    // std::system_error with the error of the call that failed (ENOENT for a missing executable).
    static Started spawn(const std::string& executable, const std::vector<std::string>& arguments);

    ~LocalChild();
    LocalChild(const LocalChild&) = delete;
    LocalChild& operator=(const LocalChild&) = delete;

    pid_t pid() const noexcept;
    // Settled with the child's end; copies share the latch.
    OneShot<AgentExit> exit() const;
    // Sends `signal` to the child unless it has been reaped already.
    void signal(int signal) const noexcept;

private:
    struct State;
    explicit LocalChild(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

struct LocalChild::Started {
    std::shared_ptr<LocalChild> child;
    OwnedDescriptor output; // read end of the pipe holding both outputs
};

} // namespace obrisk
